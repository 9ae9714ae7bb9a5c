#pragma once

#include "domain/ui/interface_enums.h"
#include "features/security/lock_screen_parts.h"
#include "foundation/async/subscription.h"
#include "ui/navigation/navigator.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace orvo {

// One screen for the PIN tasks: creating and confirming a PIN, and unlocking with
// it. It never holds the stored PIN, only its hash through the local security
// holder. Wrong unlock PINs are counted in the local record; at the policy's maximum
// PIN entry locks for the policy's minutes, so a restart keeps count and lockout.
class LockPinCode : public QWidget {
    Q_OBJECT
public:
    // The route it is pushed under; the lock looks for it before covering the home.
    static constexpr RouteName kRoute{"LockPinCode"};

    LockPinCode(LockScreenHolders holders, LockPinIntent intent, std::optional<QString> newPin = std::nullopt,
                QWidget* parent = nullptr);
    ~LockPinCode() override;

    QLineEdit* pinField() const { return m_field; }
    QString errorLine() const;
    int pinLength() const { return m_pinLength; }
    int failedAttempts() const { return m_failedAttempts; }
    bool isPinLoginLocked() const { return m_isPinLoginLocked; }
    // Whether the user was found clocked in to a visit (false until read).
    bool isClockedIn() const { return m_isClockedIn; }
    // The name headline of the unlock and first-run intents.
    LockUserHeadline* headline() const { return m_headline; }
    // The control beside the title ("skip" or "switch user"; absent for intents
    // without one) and the password control at the bottom of the unlock intents.
    QPushButton* extraButton() const { return m_extra; }
    QPushButton* passwordButton() const { return m_password; }
    // Pops the screen (the confirmations and the steps the user chose); absent otherwise.
    QPushButton* backButton() const { return m_back; }

    // Runs after a step that ends this screen (tests, wiring).
    std::function<void()> onDone;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void onTextChanged(const QString& text);
    Task<> validate(QString pin);
    void next(const QString& pin);
    void wrongUnlockPin(const PinUnlockAnswer& answer);
    void showError(const QString& key, const QMap<QString, QString>& params = {});
    void refresh();
    void extraPressed();
    void passwordPressed();
    // Reads once whether the user is clocked in to a visit: switching user is refused then.
    void readClockIn();
    // This screen's route; absent when it is not a route (the start-up's root).
    RoutePtr ownRoute() const;

    LockScreenHolders m_holders;
    LockPinIntent m_intent;
    std::optional<QString> m_newPin;
    qint64 m_orvoId = -1;
    int m_pinLength = 4;
    int m_failedAttempts = 0;
    bool m_isPinLoginLocked = false;
    bool m_processing = false;
    bool m_restored = false;
    bool m_isClockedIn = false;
    QString m_lastSubmittedPin;
    std::optional<QString> m_errorText;
    QLineEdit* m_field = nullptr;
    QLabel* m_error = nullptr;
    LockUserHeadline* m_headline = nullptr;
    QPushButton* m_extra = nullptr;
    QPushButton* m_password = nullptr;
    QPushButton* m_back = nullptr;
    Subscription m_logout;
    LockoutCountdown m_lockout;
};

} // namespace orvo
