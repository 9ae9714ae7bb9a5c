#pragma once

#include "domain/ui/interface_enums.h"
#include "features/security/lock_password_cubit.h"
#include "features/security/lock_screen_parts.h"
#include "ui/navigation/navigator.h"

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
// at start), or confirms the password before a PIN reset or deletion. Renders its
// holder, which checks and counts the passwords and keeps the lock-out; the screen
// only leaves once the holder accepts a password. The password never leaves the
// field except for the holder's comparison and sign-in call.
class LockPassword : public QWidget {
    Q_OBJECT
public:
    static constexpr RouteName kRoute{"LockPassword"};
    explicit LockPassword(std::unique_ptr<LockPasswordCubit> holder, std::function<void()> onBackPressed = {},
                          QWidget* parent = nullptr);
    ~LockPassword() override;

    LockPasswordCubit* holder() const { return m_holder.get(); }
    RegularPasswordInput* passwordInput() const { return m_input; }
    CircleButton* submitButton() const { return m_submit; }
    QString errorText() const { return m_holder->state().error.value_or(QString()); }
    int failedAttempts() const { return m_holder->state().failedAttempts; }
    bool isLockedOut() const { return m_holder->isLockedOut(); }
    // A password is being checked or counted: the field takes none meanwhile.
    bool isProcessing() const { return m_holder->state().processing; }
    // Shown while the field is not editable; asks the server whether an
    // administrator unlocked the device.
    QToolButton* refreshButton() const { return m_refresh; }
    // "Forgot password" (the unlock intents only): opens the password reset.
    QToolButton* forgotButton() const { return m_forgot; }
    bool isRefreshing() const { return m_holder->state().refreshing; }
    // The name headline (absent for the PIN confirmations).
    LockUserHeadline* headline() const { return m_headline; }

    // Called after a correct password, with the intent's answer done (tests, wiring).
    std::function<void()> onProceeded;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void render();
    void proceed();
    void openReset();

    std::unique_ptr<LockPasswordCubit> m_holder;
    std::function<void()> m_onBackPressed;
    RegularPasswordInput* m_input = nullptr;
    CircleButton* m_submit = nullptr;
    QPushButton* m_switchUser = nullptr;
    LockUserHeadline* m_headline = nullptr;
    QToolButton* m_refresh = nullptr;
    QToolButton* m_forgot = nullptr;
    QString m_lastText;
    int m_seenAccepted = 0;
    int m_seenCleared = 0;
    int m_seenResetReady = 0;
    int m_seenRemoteAlert = 0;
    int m_seenClockedInAlert = 0;
    bool m_restored = false;
    Subscription m_state;
    Subscription m_logout;
};

} // namespace orvo
