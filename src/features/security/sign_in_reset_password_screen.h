#pragma once

#include "features/security/sign_in_support.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace orvo {

class CircleButton;

// One destination of the verification code: an icon, a title and the masked value.
class RecoveryOptionCard : public QWidget {
    Q_OBJECT
public:
    RecoveryOptionCard(const QString& icon, const QString& title, const QString& value, bool selected,
                       std::function<void()> onTap, QWidget* parent = nullptr);
    bool isSelected() const { return m_selected; }
    QString shownValue() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool m_selected;
    QLabel* m_value;
    std::function<void()> m_onTap;
};

// Masks a code destination as the reset screens show it: an e-mail address keeps
// its last two characters before "@" and its domain; a number hides its first four.
QString maskedDestination(const QString& value);

// "SignInResetPassword": where the code goes, the mobile number or the e-mail.
class SignInResetPassword : public QWidget {
    Q_OBJECT
public:
    SignInResetPassword(SignInContext context, IdentifierInfoResponse identifierInfo,
                        std::shared_ptr<Networking> networking, std::optional<QString> initialRouteName,
                        QWidget* parent = nullptr);
    static QString routeName() { return QStringLiteral("SignInResetPassword"); }
    static void push(Navigator& navigator, SignInContext context,
                     const IdentifierInfoResponse& identifierInfo, std::shared_ptr<Networking> networking,
                     std::optional<QString> initialRouteName);

    QList<RecoveryOptionCard*> cards() const;
    CircleButton* nextButton() const { return m_next; }
    std::optional<int> option() const { return m_option; }
    void nextPressed();

private:
    void rebuild();

    SignInContext m_context;
    IdentifierInfoResponse m_info;
    std::shared_ptr<Networking> m_networking;
    std::optional<QString> m_initialRouteName;
    std::optional<int> m_option;
    QWidget* m_cards = nullptr;
    CircleButton* m_next = nullptr;
};

} // namespace orvo
