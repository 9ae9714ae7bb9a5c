#pragma once

#include "api/http/http_error.h"
#include "api/screen/toaster.h"
#include "foundation/async/broadcast.h"
#include "foundation/async/task.h"

#include <QString>

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>

namespace orvo {

// The text of an error toast: a translation key, or a text shown as it is.
struct ErrorToastText {
    QString text;
    bool translate = true;
    bool operator==(const ErrorToastText&) const = default;
};

// Carried by the state of every screen that starts a REST request from a
// button: an observable processing flag, and wrappers that run a request, log
// its failure and hand it to the screen or turn it into an error toast.
class NetworkStateMixin {
public:
    // `isShown` answers whether the screen is still on view; toasts are shown
    // only then.
    NetworkStateMixin(Toaster* toaster, std::function<bool()> isShown);
    virtual ~NetworkStateMixin();

    ReplayBroadcast<bool>& isProcessing() { return m_isProcessing; }
    bool processing() const { return m_isProcessing.value().value_or(false); }
    void startProcessing();
    void stopProcessing();

    void recordNetworkError(const HttpError& error, const QString& stackTrace = {});
    void recordException(const std::exception_ptr& error, const QString& stackTrace = {});

    // Completes with the request's result, or with nothing after a failure,
    // which is logged and given to `onError`. Only a failure of `onError`
    // itself propagates.
    template <typename T>
    Task<std::optional<T>> safeRequest(std::function<Task<T>()> request,
                                       std::function<void(const std::exception_ptr&)> onError,
                                       bool keepProcessing = false);

    // safeRequest with an error toast for a failure and, when asked, a success
    // toast (`successMessage` is already translated) unless the result is false.
    template <typename T>
    Task<std::optional<T>> safeHandledRequest(std::function<Task<T>()> request,
                                              bool showSuccessMessage = true,
                                              std::optional<QString> successMessage = std::nullopt);

    // What the error toast says for a failure.
    static ErrorToastText errorToastText(const std::exception_ptr& error);
    // The user's message from an error body: "error"."message", or that of the
    // first element of "errors".
    static std::optional<QString> serverMessage(const HttpResponse& response);

    void dispose();

private:
    void handleError(const std::exception_ptr& error);
    template <typename T>
    void maybeShowSuccess(const T& result, bool showSuccessMessage,
                          const std::optional<QString>& successMessage);

    Toaster* m_toaster;
    std::function<bool()> m_isShown;
    ReplayBroadcast<bool> m_isProcessing{false};
};

template <typename T>
Task<std::optional<T>> NetworkStateMixin::safeRequest(std::function<Task<T>()> request,
                                                      std::function<void(const std::exception_ptr&)> onError,
                                                      bool keepProcessing) {
    startProcessing();
    std::exception_ptr failure;
    try {
        T result = co_await request();
        if (!keepProcessing) {
            stopProcessing();
        }
        co_return std::optional<T>(std::move(result));
    } catch (...) {
        failure = std::current_exception();
    }
    stopProcessing();
    try {
        std::rethrow_exception(failure);
    } catch (const HttpError& error) {
        recordNetworkError(error);
    } catch (...) {
        recordException(failure);
    }
    if (onError) {
        try {
            onError(failure);
        } catch (...) {
            stopProcessing();
            throw;
        }
    }
    co_return std::nullopt;
}

template <typename T>
void NetworkStateMixin::maybeShowSuccess(const T& result, bool showSuccessMessage,
                                         const std::optional<QString>& successMessage) {
    if constexpr (std::is_same_v<T, bool>) {
        if (!result) {
            return;
        }
    }
    if (showSuccessMessage && successMessage && !successMessage->isEmpty() && m_toaster && m_isShown &&
        m_isShown()) {
        ToastOptions options;
        options.useTranslate = false;
        m_toaster->showFlushbarToast(FlushbarType::success, *successMessage, options);
    }
}

template <typename T>
Task<std::optional<T>> NetworkStateMixin::safeHandledRequest(std::function<Task<T>()> request,
                                                             bool showSuccessMessage,
                                                             std::optional<QString> successMessage) {
    std::optional<T> result = co_await safeRequest<T>(
        std::move(request), [this](const std::exception_ptr& error) { handleError(error); });
    if (result) {
        maybeShowSuccess(*result, showSuccessMessage, successMessage);
    }
    co_return result;
}

} // namespace orvo
