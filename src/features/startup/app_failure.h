#pragma once

#include "foundation/async/subscription.h"
#include "foundation/async/task.h"
#include "foundation/time/clock.h"
#include "ui/navigation/navigator.h"
#include "ui/sheets/choice_sheets.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class QAbstractButton;
class QStackedWidget;

namespace orvo {

// The authentication state as the view-failure screen reads it.
enum class AppFailureAuth { initial, authorized, other };

// What the view-failure screen uses of the holders above this layer (the auth state
// machine, the inactivity lock, the notification blocker, the error report); the
// composition root fills them in.
struct AppFailureHooks {
    std::function<AppFailureAuth()> authState;
    // Calls the listener on every new authentication state.
    std::function<Subscription(std::function<void()>)> listenAuth;
    // Restarts the authentication state machine: a sign-out to every listener, then
    // the start again.
    std::function<void()> restartApp;
    // The inactivity lock, switched off while the screen is shown.
    std::function<void()> deactivateLockout;
    std::function<void()> activateLockout;
    // Blocks in-app message notifications for as long as `screen` exists.
    std::function<void(QWidget* screen)> blockNotifications;
    // The accounts kept on this device.
    std::function<QList<SheetUser>()> knownUsers;
    // The modal error report for one of them; true once it was sent or saved.
    std::function<Task<std::optional<bool>>(Navigator&, qint64 userId)> openReport;
};

// Shown in place of a view whose building failed: a progress indicator for two
// seconds (a failure the next frame repairs only flashes it) and while the
// authentication state is not yet known, then the failure with Report and Restart.
// While it is shown the inactivity lock is off and in-app notifications are blocked.
class AppFailure : public QWidget {
    Q_OBJECT
public:
    static inline const QString kName = QStringLiteral("AppFailure");
    static constexpr std::chrono::milliseconds kShowFailureAfter{2000};

    AppFailure(const ViewFailure& failure, AppFailureHooks hooks, Navigator& navigator,
               QWidget* parent = nullptr);
    ~AppFailure() override;

    bool showsFailure() const;
    QWidget* progress() const { return m_progress; }
    QAbstractButton* reportButton() const { return m_report; }
    QAbstractButton* restartButton() const { return m_restart; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void render();
    void restart();
    static Task<> report(QPointer<AppFailure> self, QPointer<Navigator> navigator, AppFailureHooks hooks);

    AppFailureHooks m_hooks;
    QPointer<Navigator> m_navigator;
    QStackedWidget* m_pages = nullptr;
    QWidget* m_progress = nullptr;
    QWidget* m_failure = nullptr;
    QAbstractButton* m_report = nullptr;
    QAbstractButton* m_restart = nullptr;
    Timer m_timer;
    Subscription m_auth;
    bool m_timerFired = false;
    bool m_lockoutHandled = false;
    bool m_lockoutSuspended = false;
};

} // namespace orvo
