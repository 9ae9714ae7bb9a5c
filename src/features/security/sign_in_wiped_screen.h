#pragma once

#include "features/security/sign_in_support.h"
#include "foundation/async/subscription.h"

#include <QWidget>

class QVariantAnimation;

namespace orvo {

class CircleButton;
class WelcomeSwitchUserBar;

// A phone whose data fades out while a tassel sweeps down, looping while shown.
class WipedMobile : public QWidget {
    Q_OBJECT
public:
    explicit WipedMobile(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {80, 120}; }
    QVariantAnimation* animation() const { return m_animation; }
    double opacity() const;
    double alignment() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVariantAnimation* m_animation;
};

// "SignInWiped": the root screen after a remote wipe: sign in again, or switch to
// the kept accounts.
class SignInWiped : public QWidget {
    Q_OBJECT
public:
    explicit SignInWiped(SignInContext context, QWidget* parent = nullptr);
    static QString routeName() { return QStringLiteral("SignInWiped"); }

    WelcomeSwitchUserBar* switchBar() const { return m_bar; }
    CircleButton* nextButton() const { return m_next; }
    WipedMobile* mobile() const { return m_mobile; }

private:
    SignInContext m_context;
    WelcomeSwitchUserBar* m_bar = nullptr;
    CircleButton* m_next = nullptr;
    WipedMobile* m_mobile = nullptr;
    Subscription m_auth;
};

} // namespace orvo
