/*
 * Draws the looping phone picture and lays out the page that holds it after a wipe. A single
 * animation value t, running between 0 and 1, drives the picture: each change asks for a repaint,
 * and painting derives both the fade of the inner panel and the place of the red bar from that t.
 * The page takes the signed-out user from the auth bloc once, then listens to the bloc to show or
 * hide the switch button. Its next button pushes the username screen, marked as following a wipe.
 */
#include "features/security/sign_in_wiped_screen.h"

#include "auth/auth_bloc.h"
#include "features/security/sign_in_username_screen.h"
#include "features/security/welcome_container.h"
#include "ui/navigation/navigator.h"
#include "ui/theme/app_icons.h"
#include "ui/widgets/kit_buttons.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace orvo {
namespace {

constexpr int kForwardMs = 1500;
constexpr int kBackwardMs = 300;

// The eased progress of an interval [0, end] of the forward run at `t` (0..1).
double intervalProgress(double t, double end) {
    // The quotient reaches 1 before t does and is capped there, so the value rests at 1 for the
    // rest of a forward run. With end = 0.7, t = 0.35 gives 0.5, which the symmetric curve leaves
    // at 0.5, while t = 0.9 is capped to 1.
    return QEasingCurve(QEasingCurve::InOutCubic).valueForProgress(std::min(1.0, t / end));
}

} // namespace

WipedMobile::WipedMobile(QWidget* parent)
    : QWidget(parent)
    , m_animation(new QVariantAnimation(this)) {
    setMinimumSize(80, 120);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setDuration(kForwardMs);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this] { update(); });
    connect(m_animation, &QVariantAnimation::finished, this, [this] {
        // Forward in 1.5 s, back in 0.3 s, for as long as the view is shown.
        const bool wasForward = m_animation->direction() == QAbstractAnimation::Forward;
        // Each run starts from the end where the last one stopped, so t never jumps: forward ends
        // at 1 and backward begins there.
        m_animation->setDirection(wasForward ? QAbstractAnimation::Backward : QAbstractAnimation::Forward);
        m_animation->setDuration(wasForward ? kBackwardMs : kForwardMs);
        m_animation->start();
    });
    m_animation->start();
}

// Reaches 0 at t = 0.7, before the bar arrives at 0.8, and returns as t runs back down.
double WipedMobile::opacity() const {
    return 1.0 - intervalProgress(m_animation->currentValue().toDouble(), 0.7);
}

double WipedMobile::alignment() const {
    return intervalProgress(m_animation->currentValue().toDouble(), 0.8);
}

void WipedMobile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF phone = QRectF(rect()).adjusted(10, 4, -10, -4);
    painter.setPen(QPen(QColor::fromRgba(0xFF0069A6), 3));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(phone, 8, 8);
    painter.setOpacity(opacity());
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(0xFFDDF0FF));
    painter.drawRoundedRect(phone.adjusted(6, 10, -6, -10), 4, 4);
    // The fade belongs to the panel alone; without this reset the bar would fade with it.
    painter.setOpacity(1.0);
    // The bar is 8 high, so it travels the phone's height less 8. In a 120 high widget the phone
    // spans 4 to 116, and y runs from 4 to 108.
    const double y = phone.top() + alignment() * (phone.height() - 8);
    painter.setBrush(QColor::fromRgba(0xFFED4B44));
    painter.drawRect(QRectF(phone.left() + 4, y, phone.width() - 8, 8));
}

SignInWiped::SignInWiped(SignInContext context, QWidget* parent)
    : QWidget(parent)
    , m_context(std::move(context)) {
    // Read once: later auth states change the switch button, not the user shown in the bar.
    const std::optional<AppUserEntity> user =
        m_context.authBloc ? m_context.authBloc->state().signedOutUser : std::nullopt;
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    m_bar = new WelcomeSwitchUserBar(user, [this] {
        if (m_context.authBloc) {
            m_context.authBloc->add(AuthEventUnauthorizedUser{});
        }
    });
    auto* pictures = new QHBoxLayout;
    // One label per glyph: the icon font has no space, so a gap typed between them
    // would draw as missing-glyph boxes.
    auto* cloud = new QLabel(AppIcons::text(MaterialIcon::cloud));
    auto* arrow = new QLabel(AppIcons::text(MaterialIcon::arrowForward));
    cloud->setFont(AppIcons::font(36));
    arrow->setFont(AppIcons::font(36));
    m_mobile = new WipedMobile;
    pictures->addStretch(1);
    pictures->addWidget(cloud);
    pictures->addSpacing(12);
    pictures->addWidget(arrow);
    pictures->addWidget(m_mobile);
    pictures->addStretch(1);
    auto* text = new QLabel(signInText(QStringLiteral("cta.wiped_data")));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    QFont large = text->font();
    large.setPixelSize(22);
    text->setFont(large);
    m_next = new CircleButton;
    m_next->setObjectName(QStringLiteral("next"));
    m_next->setOnPressed([this] {
        // Looked up at the press, because the page is not yet in a navigator while it is being
        // built.
        if (Navigator* navigator = Navigator::of(this)) {
            SignInUsernameScreen::push(*navigator, m_context, true);
        }
    });
    column->addWidget(m_bar);
    column->addLayout(pictures);
    column->addWidget(text);
    column->addStretch(1);
    column->addWidget(m_next, 0, Qt::AlignHCenter);
    column->addStretch(1);

    WelcomeContainer::Options options;
    options.backDisabled = true;
    options.onVersionGesture = m_context.onVersionGesture;
    options.brandLogoUrl = m_context.brandLogoUrl ? m_context.brandLogoUrl() : std::nullopt;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new WelcomeContainer(body, options));

    const auto refresh = [this](const AuthState& state) {
        m_bar->setSwitchVisible(!state.signedInUsers.empty());
    };
    if (m_context.authBloc) {
        // Applied by hand first, so the button is right before any change is delivered.
        refresh(m_context.authBloc->state());
        m_auth = m_context.authBloc->listen(refresh);
    } else {
        // With no bloc, the switch action would do nothing, so its button is hidden.
        m_bar->setSwitchVisible(false);
    }
}

} // namespace orvo
