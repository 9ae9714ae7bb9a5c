#pragma once

#include "foundation/async/task.h"

#include <functional>
#include <memory>

class QWidget;

namespace orvo {

class Home;
class InAppNotificationsBlockerCubit;
class Navigator;
class WindowStateStore;
struct ViewFailure;

// What the window shows and asks of the composition root a successful start-up builds:
// its root view, the window rectangle's store, the unread total and the close that puts
// the session away. The window is handed a factory for it and knows nothing more.
class AppRoot {
public:
    AppRoot() = default;
    AppRoot(const AppRoot&) = delete;
    AppRoot& operator=(const AppRoot&) = delete;
    virtual ~AppRoot() = default;

    // The root view; the caller places it (the navigator's first page).
    virtual QWidget* takeRootView() = 0;
    virtual WindowStateStore& windowState() const = 0;
    // The signed-in main window, else null.
    virtual Home* home() const = 0;
    virtual InAppNotificationsBlockerCubit& notificationsBlocker() const = 0;
    // Whether one of the application's windows has the focus.
    virtual bool windowFocused() const = 0;
    virtual void setUnreadCount(int count) = 0;
    // Receives the unread total whenever it changes.
    virtual void setUnreadSink(std::function<void(int)> sink) = 0;
    // The screen shown in place of a route whose view failed to build.
    virtual QWidget* failurePage(const ViewFailure& failure, Navigator& navigator) = 0;
    // Tears the session down; awaited before the process ends.
    virtual Task<> close() = 0;
    // Runs `run` once, on the turn after the first screen past the loader (the sign-in
    // screen, the lock or the main window) has been painted: work the window can do
    // without goes after what a person first sees.
    virtual void afterFirstScreen(std::function<void()> run) = 0;
};

// Builds the composition root over the window's navigator.
using AppRootFactory = std::function<std::unique_ptr<AppRoot>(Navigator&)>;

} // namespace orvo
