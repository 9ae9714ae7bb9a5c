/*
 * Lets the user pick the phone number or the e-mail address as the destination of a reset code and
 * hands the choice to the verification screen. A tap runs the card's callback, which changes the
 * screen's chosen option and rebuilds the cards from it; a card never changes its own selection.
 * The option is empty, 0 for phone or 1 for e-mail, and the next button is visible only while it
 * holds a value. Cards show masked text, while the verification screen receives the full value.
 */
#include "features/security/sign_in_reset_password_screen.h"

#include "features/security/sign_up_email_phone_verify_screen.h"
#include "features/security/welcome_container.h"
#include "foundation/utils/regexp_utils.h"
#include "foundation/utils/string_utils.h"
#include "ui/navigation/navigator.h"
#include "ui/theme/app_icons.h"
#include "ui/widgets/kit_buttons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace orvo {

QString maskedDestination(const QString& value) {
    // Whatever does not match the e-mail pattern, an empty string included, is masked as a phone
    // number.
    return emailAddressRegex().hasMatch(value) ? StringUtils::maskEmail(value)
                                               : StringUtils::maskPhoneNumber(value);
}

RecoveryOptionCard::RecoveryOptionCard(const QString& icon, const QString& title, const QString& value,
                                       bool selected, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent)
    , m_selected(selected)
    , m_value(new QLabel(maskedDestination(value)))
    , m_onTap(std::move(onTap)) {
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(72);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 12);
    auto* iconLabel = new QLabel(icon);
    QFont big = AppIcons::font(24);
    iconLabel->setFont(big);
    auto* column = new QVBoxLayout;
    auto* titleLabel = new QLabel(title);
    QFont bold = titleLabel->font();
    bold.setBold(true);
    titleLabel->setFont(bold);
    m_value->setTextFormat(Qt::PlainText);
    column->addWidget(titleLabel);
    column->addWidget(m_value);
    row->addWidget(iconLabel);
    row->addLayout(column, 1);
    // Must run after addLayout: the title and value labels become children of the card only when
    // their column joins the row, and findChildren would miss them before that. With the labels
    // transparent to the mouse, the card itself gets the events, in its own coordinates.
    for (QWidget* child : findChildren<QWidget*>()) {
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
}

QString RecoveryOptionCard::shownValue() const {
    return m_value->text();
}

void RecoveryOptionCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor primary = QColor::fromRgba(0xFF0069A6);
    painter.setPen(QPen(m_selected ? primary : palette().mid().color(), 1));
    QColor tint = primary;
    tint.setAlpha(m_selected ? 30 : 0);
    painter.setBrush(tint);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    if (m_selected) {
        // Traced for a card 300 wide: the badge spans x 274 to 294 and y 6 to 26, and the tick
        // runs from (279, 16) down to (283, 20) and up to (289, 12).
        const QRectF badge(width() - 26, 6, 20, 20);
        painter.setPen(Qt::NoPen);
        painter.setBrush(primary);
        painter.drawEllipse(badge);
        painter.setPen(QPen(Qt::white, 2));
        painter.drawLine(QPointF(badge.left() + 5, badge.center().y()),
                         QPointF(badge.center().x() - 1, badge.bottom() - 6));
        painter.drawLine(QPointF(badge.center().x() - 1, badge.bottom() - 6),
                         QPointF(badge.right() - 5, badge.top() + 6));
    }
}

void RecoveryOptionCard::mouseReleaseEvent(QMouseEvent* event) {
    // Qt delivers the release to the widget that took the press, even when the pointer has left
    // it, so the rect test lets the user cancel by dragging off the card.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap) {
        m_onTap();
    }
}

SignInResetPassword::SignInResetPassword(SignInContext context, IdentifierInfoResponse identifierInfo,
                                         std::shared_ptr<Networking> networking,
                                         std::optional<QString> initialRouteName, QWidget* parent)
    : QWidget(parent)
    , m_context(std::move(context))
    , m_info(std::move(identifierInfo))
    , m_networking(std::move(networking))
    , m_initialRouteName(std::move(initialRouteName)) {
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    auto* text =
        new QLabel(signInText(QStringLiteral("cta.choose_an_option_to_receive_your_confirmation_code")));
    text->setWordWrap(true);
    m_cards = new QWidget;
    new QVBoxLayout(m_cards);
    m_cards->layout()->setContentsMargins(0, 0, 0, 0);
    m_next = new CircleButton;
    m_next->setObjectName(QStringLiteral("next"));
    m_next->setOnPressed([this] { nextPressed(); });
    column->addWidget(text);
    column->addWidget(m_cards);
    column->addSpacing(16);
    column->addWidget(m_next, 0, Qt::AlignHCenter);
    column->addStretch(1);
    WelcomeContainer::Options options;
    options.title = signInText(QStringLiteral("label.head.signIn_resetPassword"));
    options.onVersionGesture = m_context.onVersionGesture;
    // Calling an empty std::function throws, so the callback is tested first.
    options.brandLogoUrl = m_context.brandLogoUrl ? m_context.brandLogoUrl() : std::nullopt;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new WelcomeContainer(body, options));
    // Comes last because it fills m_cards and sets the visibility of m_next; with no option chosen
    // yet, the screen opens with the button hidden.
    rebuild();
}

void SignInResetPassword::push(Navigator& navigator, SignInContext context,
                               const IdentifierInfoResponse& identifierInfo,
                               std::shared_ptr<Networking> networking,
                               std::optional<QString> initialRouteName) {
    Json arguments{
        {"identifierInfo", identifierInfo.toMap()},
        {"initialRouteName", initialRouteName ? Json(initialRouteName->toStdString()) : Json(nullptr)}};
    // The arguments are built before this call because the builder moves initialRouteName away. It
    // captures by reference and moves what it captures, so it is good for one run, while push is
    // still executing.
    navigator.push(RouteSettings{routeName(), arguments}, [&] {
        return new SignInResetPassword(std::move(context), identifierInfo, std::move(networking),
                                       std::move(initialRouteName));
    });
}

QList<RecoveryOptionCard*> SignInResetPassword::cards() const {
    return m_cards->findChildren<RecoveryOptionCard*>(Qt::FindDirectChildrenOnly);
}

void SignInResetPassword::rebuild() {
    for (RecoveryOptionCard* card : cards()) {
        // A rebuild is usually started by a tap, while that card's mouseReleaseEvent and callback
        // are still on the stack, so deleting the card directly would destroy running code.
        // Clearing the parent takes it out of cards() and the layout at once; deletion waits for
        // the event loop.
        card->deleteLater();
        card->setParent(nullptr);
    }
    const auto toggle = [this](int option) {
        // Tapping the chosen card again clears the choice: with option 1, toggle(1) leaves it
        // empty and hides the next button, while toggle(0) switches to the phone.
        m_option = m_option == option ? std::nullopt : std::optional<int>(option);
        rebuild();
    };
    if (m_info.mobileNumber && !m_info.mobileNumber->isEmpty()) {
        m_cards->layout()->addWidget(new RecoveryOptionCard(
            AppIcons::text(MaterialIcon::phone), signInText(QStringLiteral("cta.via_phone")),
            *m_info.mobileNumber, m_option == 0, [toggle] { toggle(0); }, m_cards));
    }
    m_cards->layout()->addWidget(new RecoveryOptionCard(
        AppIcons::text(MaterialIcon::email), signInText(QStringLiteral("cta.via_email")), m_info.email,
        m_option == 1, [toggle] { toggle(1); }, m_cards));
    m_next->setVisible(m_option.has_value());
}

void SignInResetPassword::nextPressed() {
    if (!m_option) {
        return;
    }
    if (Navigator* navigator = Navigator::of(this)) {
        const QString destination = *m_option == 0 ? m_info.mobileNumber.value_or(QString()) : m_info.email;
        SignUpEmailPhoneVerify::push(*navigator, m_context, m_info, destination, m_networking,
                                     m_initialRouteName);
    }
}

} // namespace orvo
