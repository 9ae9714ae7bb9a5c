#pragma once

#include "features/security/lock_screen_parts.h"
#include "foundation/async/subscription.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;

namespace orvo {

class Navigator;
class PrimaryButton;

// The inactivity lock's card: the symbol row, the title and message (the PIN texts
// while the lock decision asks for a PIN, the idle texts otherwise, with the policy's
// minutes) and the Unlock button. The message follows the policy while it is shown.
class InAppLockoutDialog : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 630;

    InAppLockoutDialog(LockScreenHolders holders, std::function<void()> onUnlock, QWidget* parent = nullptr);

    QString title() const;
    QString message() const;
    PrimaryButton* unlockButton() const { return m_unlock; }

private:
    void refreshTexts();

    LockScreenHolders m_holders;
    QLabel* m_title = nullptr;
    QLabel* m_message = nullptr;
    PrimaryButton* m_unlock = nullptr;
    Subscription m_lockout;
    Subscription m_lock;
};

// The home window's reaction to the inactivity lock: when it locks, the window title
// becomes the idle-lock title and the lock dialog covers the window behind an opaque
// barrier that nothing dismisses; its Unlock goes back to the first route and opens the
// password lock screen. When the countdown runs again the title comes back.
class InAppHomeLockoutHandler : public QObject {
    Q_OBJECT
public:
    static QString routeName() { return QStringLiteral("InAppLockout"); }
    // The barrier's colour: opaque, so nothing of the window shows through.
    static constexpr unsigned kBarrierRgba = 0xFF003553;

    InAppHomeLockoutHandler(QWidget* home, Navigator& navigator, LockScreenHolders holders);
    ~InAppHomeLockoutHandler() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onLockout(InAppLockoutStatus status);
    void showLock();
    void unlock();

    QPointer<QWidget> m_home;
    Navigator& m_navigator;
    QPointer<Navigator> m_navigatorAlive;
    QPointer<InAppLockoutDialog> m_dialog;
    LockScreenHolders m_holders;
    Subscription m_subscription;
    std::optional<QString> m_savedTitle;
};

} // namespace orvo
