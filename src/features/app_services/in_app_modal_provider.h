#pragma once

#include "foundation/async/task.h"
#include "foundation/errors/exception.h"
#include "ui/navigation/navigator.h"

#include <QPointer>

#include <functional>

namespace orvo {

// A dialog was asked for before any modal context existed (or after it went).
class NoModalContextError : public Exception {
public:
    QString toString() const override {
        return QStringLiteral("No modal context: the dialog cannot be shown");
    }
};

// Lets code outside the screens (services, state holders, the start-up) show a
// dialog and await its answer. The modal context is the navigator remembered
// last: the start-up view's during start-up, the main window's afterwards.
class InAppModalProvider {
public:
    // Makes `navigator` the modal context; a later call replaces it.
    static void remember(Navigator& navigator);
    // Forgets `navigator` when it is the current context (the other one stays).
    static void forget(const Navigator& navigator);
    // The current context, or null.
    static Navigator* context();

    // Runs `builder` with the modal context and returns its result. Throws
    // NoModalContextError (and logs it) when there is none.
    template <typename T> static Task<T> show(std::function<Task<T>(Navigator&)> builder) {
        Navigator& navigator = requireContext();
        co_return co_await builder(navigator);
    }

private:
    static Navigator& requireContext();
};

} // namespace orvo
