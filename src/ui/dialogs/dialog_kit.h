#pragma once

#include "domain/ui/interface_enums.h"
#include "foundation/async/task.h"
#include "ui/dialogs/alert_dialog.h"
#include "ui/navigation/navigator.h"

#include <QIcon>
#include <QMap>
#include <QRect>
#include <QSize>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>

namespace orvo {

// The box of a framed dialog in a window: 630 wide (960 extended), 24 from the
// window's sides, at most height / 1.75 high (extended: at most 630), centred.
QRect framedDialogBox(QSize window, bool extended);
// The same box centred in the page of a modal page route of the given form.
QRect framedDialogBox(QSize window, bool fullscreenDialog, bool extended);
// The page of a modal page route: sheet form keeps a 28 top margin (16 at the
// sides when extended); width boxes 630, 960 or the whole window.
QRect modalPageGeometry(QSize window, bool fullscreenDialog, bool extended);
// Sets a route up as a modal page of the kit's width over the shaded barrier, closed by
// a press on the barrier.
void dismissibleModalPage(Route& route);

struct ModalDialog {
    struct Options {
        bool barrierDismissible = false;
        bool extended = false;
        // Off: the sheet form, whose page keeps the modal page's margins and centres the box
        // in it. Not given: the full-screen form.
        std::optional<bool> fullscreenDialog;
        RouteSettings settings;
        std::optional<QString> subtitle;
    };
    // Pushes the framed dialog (header with title, optional subtitle and close
    // button over `content`) and yields what it was closed with (invalid when
    // closed by its close button or a barrier tap).
    static Task<QVariant> show(Navigator& navigator, QWidget* content, QString title, Options options);
    // The same, with the content built through the navigator: a content that cannot be
    // built gets the failure page in the dialog's place.
    static Task<QVariant> show(Navigator& navigator, ViewBuilder content, QString title, Options options);
};

struct AlertModal {
    struct Options {
        std::optional<QString> actionText;
        // Drawn at 64 above the title.
        std::optional<QIcon> icon;
        std::optional<QString> message;
        std::optional<QMap<QString, QString>> tParams;
        bool useTranslate = false;
    };
    static Task<> show(Navigator& navigator, QString title, Options options);
    static RoutePtr pushNoInternet(Navigator& navigator);
};

struct ProcessingDialog {
    static constexpr RouteName kRoute = kProcessingDialogRoute;
    // Pushes the blocking progress dialog and returns its route at once; the
    // caller removes it on every path. Pops are refused.
    static RoutePtr show(Navigator& navigator, QString title, std::function<void()> onCancel = {});
};

struct ProcessingModal {
    static constexpr RouteName kRoute{"ProcessingModal"};
    // Shows the progress modal, runs the action and removes the modal; a failing
    // action removes it too and its error reaches the caller unchanged.
    template <typename T>
    static Task<T> showModal(Navigator& navigator, std::function<Task<T>()> action,
                             std::optional<QString> title = std::nullopt) {
        RoutePtr route = push(navigator, title);
        std::exception_ptr failure;
        std::optional<T> value;
        try {
            T result = co_await action();
            value.emplace(std::move(result));
        } catch (...) {
            failure = std::current_exception();
        }
        if (route->isActive()) {
            navigator.removeRoute(route);
        }
        if (failure) {
            std::rethrow_exception(failure);
        }
        co_return std::move(*value);
    }

private:
    static RoutePtr push(Navigator& navigator, const std::optional<QString>& title);
};

QColor flushbarColor(FlushbarType type);

// The route of every toast, named by its bar as other routes are by their view, so the
// navigation log shows where a toast came and went.
inline constexpr RouteName kFlushbarRoute{"Flushbar"};

struct FlushbarOptions {
    std::chrono::milliseconds duration = std::chrono::seconds(3);
    std::optional<QString> title;
    QMap<QString, QString> translationParams;
    bool useTranslate = true;
};
// A full-width bar at the top of the window; completes when it has gone.
Task<> showFlushbarToast(Navigator& navigator, FlushbarType type, QString message, FlushbarOptions options);
// The same bar with texts shown as they are, returned at once: its route can be removed
// before the time is up.
RoutePtr pushFlushbarToast(Navigator& navigator, FlushbarType type, const QString& title, const QString& text,
                           std::chrono::milliseconds duration);
Task<> showFlushbarMessageUpdate(Navigator& navigator, QString text);
Task<> showFlushbarVideoCallStatus(Navigator& navigator, QString text);

} // namespace orvo
