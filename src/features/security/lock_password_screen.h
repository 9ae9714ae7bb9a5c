#pragma once

#include "domain/ui/interface_enums.h"
#include "features/security/lock_screen_parts.h"

#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QPushButton;
class QToolButton;

namespace orvo {

class CircleButton;
class RegularPasswordInput;

// Unlocks the application with the account password (after the inactivity lock, or
// at start), or confirms the password before a PIN reset or deletion. Wrong
// passwords are counted; at the policy's maximum the entry locks for the policy's
// minutes, the lock-out kept in the local record so it survives a restart. The
// password never leaves the field except for the comparison and the sign-in call.
class LockPassword : public QWidget {
    Q_OBJECT
public:
    LockPassword(LockScreenHolders holders, LockPasswordIntent intent,
                 std::function<void()> onBackPressed = {}, QWidget* parent = nullptr);
    ~LockPassword() override;

    RegularPasswordInput* passwordInput() const { return m_input; }
    CircleButton* submitButton() const { return m_submit; }
    QString errorText() const { return m_errorText.value_or(QString()); }
    int failedAttempts() const { return m_failedAttempts; }
    bool isLockedOut() const;
    // Shown while the field is not editable; asks the server whether an
    // administrator unlocked the device.
    QToolButton* refreshButton() const { return m_refresh; }
    bool isRefreshing() const { return m_refreshing; }
    // The name headline (absent for the PIN confirmations).
    LockUserHeadline* headline() const { return m_headline; }

    // Called after a correct password, with the intent's answer done (tests, wiring).
    std::function<void()> onProceeded;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void handleSubmitted();
    void handleLoginProceed(const QString& password);
    QCoro::Task<> handleUnlockApp(QString password);
    void proceedLockout(const QDateTime& until);
    void onLockoutTimeout();
    QCoro::Task<> refreshStatus();
    void setError(std::optional<QString> text);
    void refreshEnabled();

    LockScreenHolders m_holders;
    LockPasswordIntent m_intent;
    std::function<void()> m_onBackPressed;
    qint64 m_orvoId = -1;
    RegularPasswordInput* m_input = nullptr;
    CircleButton* m_submit = nullptr;
    QPushButton* m_switchUser = nullptr;
    LockUserHeadline* m_headline = nullptr;
    QToolButton* m_refresh = nullptr;
    bool m_refreshing = false;
    std::optional<QString> m_errorText;
    QString m_lastText;
    int m_failedAttempts = 0;
    bool m_processing = false;
    bool m_restored = false;
    LockoutCountdown m_lockout;
    Subscription m_logout;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace orvo
