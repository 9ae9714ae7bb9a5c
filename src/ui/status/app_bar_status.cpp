/*
 * Shows the app bar's live state: the user's avatar with catch-up rings and a sync badge, the
 * connection and count buttons, and the connection banner. AppUserAvatarWithCatchUpState and
 * AppBarAppStatus listen to CatchUpFeed::changed; their refresh() reads the feed anew and hands
 * the values to child widgets, which keep a copy and repaint. A click on the connection button
 * goes the other way, to pauseSip() or resumeSip(), and shows only once the feed reports a new
 * status. Both views hold the feed by reference, so it must outlive them. Name, presence and
 * counts come from the owner through setters.
 */
#include "ui/status/app_bar_status.h"

#include "foundation/async/detached.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/navigation/navigator.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/color_extension.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/interaction.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVariantAnimation>

#include <QCoro/QCoroTask>

namespace orvo {

namespace {

// Opaque colours as 0xAARRGGBB. The badge, the count pill, the connection button and the banner
// share them, so a change here shows in all four.
constexpr QRgb kRed = 0xFFED4B44;
constexpr QRgb kOrange = 0xFFEE7623;
constexpr QRgb kGreen = 0xFF29B100;

// The cloud of each connection state.
char16_t cloudIcon(KitConnectionStatus status) {
    // Without a default label a compiler can warn when a new state is not handled. The return
    // after the switch serves only a value outside the enum.
    switch (status) {
    case KitConnectionStatus::disconnected:
        return MaterialIcon::cloudOff;
    case KitConnectionStatus::connecting:
        return MaterialIcon::cloudQueue;
    case KitConnectionStatus::connected:
        return MaterialIcon::cloudDone;
    }
    return MaterialIcon::cloudOff;
}

// The end of the key comes from toName(), so changing those strings breaks the lookup. The
// banner's pill shows this same text.
QString connectionTooltip(KitConnectionStatus status) {
    // Text keys: label.connection_state_banner.{disconnected,connecting,connected}
    return uiText(QStringLiteral("label.connection_state_banner.") + toName(status));
}

} // namespace

// A tick only asks for a repaint; the angle comes from the clock in rotation(), so late or dropped
// ticks make the turn coarser but not slower. The timer normally starts in showEvent(), since a
// new widget is not visible yet.
AnimatedSyncIcon::AnimatedSyncIcon(SyncStatus status, QWidget* parent)
    : QWidget(parent)
    , m_status(status)
    , m_tick(new QTimer(this))
    , m_started(QDateTime::currentMSecsSinceEpoch()) {
    setFixedSize(12, 12);
    // About 30 redraws a second, so one turn of 2 s has some 60 steps of about 6 degrees.
    m_tick->setInterval(33);
    connect(m_tick, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    setStatus(status);
}

void AnimatedSyncIcon::setStatus(SyncStatus status) {
    m_status = status;
    followVisibility();
    update();
}

void AnimatedSyncIcon::followVisibility() {
    // The turn is redrawn only while someone can see it: a badge hidden after the catch-up
    // (still "syncing" while connected) would otherwise repaint thirty times a second for nothing.
    if (m_status == SyncStatus::syncing && isVisible()) {
        // On a running timer start() begins the interval again. That costs no frame when the feed
        // reports often, because setStatus() repaints by itself.
        m_tick->start();
    } else {
        m_tick->stop();
    }
}

void AnimatedSyncIcon::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Qt has already marked the widget visible when this event arrives, so followVisibility() sees
    // the new state and can start the timer. This also covers a parent being shown.
    followVisibility();
}

void AnimatedSyncIcon::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // After a hide, isVisible() is already false here, which stops the timer whatever the status
    // is.
    followVisibility();
}

QColor AnimatedSyncIcon::discColor() const {
    // The theme is read at each paint, so a new primary colour appears with the next repaint and
    // needs no copy here.
    return m_status == SyncStatus::interrupted ? QColor::fromRgba(kRed) : currentTheme().primaryColor;
}

bool AnimatedSyncIcon::isAnimating() const {
    return m_tick->isActive();
}

double AnimatedSyncIcon::rotation() const {
    if (m_status != SyncStatus::syncing) {
        return 0;
    }
    // One turn per 2 s period, counted from creation, turning backwards (1 → 0).
    const qint64 phase = (QDateTime::currentMSecsSinceEpoch() - m_started) % 2000;
    // 500 ms after creation the phase is 500 and the angle -90; at 2300 ms the phase is 300 and
    // the angle -54. QPainter turns anticlockwise for negative angles.
    return -360.0 * static_cast<double>(phase) / 2000.0;
}

void AnimatedSyncIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(discColor());
    painter.drawEllipse(QRectF(rect()));
    // Moves the origin to the centre of the 12 px square, turns, and moves it back, so the glyph
    // spins in place. Without the two shifts it would swing round the top-left corner.
    painter.translate(6, 6);
    painter.rotate(rotation());
    painter.translate(-6, -6);
    painter.setPen(Qt::white);
    painter.setFont(AppIcons::font(12));
    painter.drawText(QRectF(rect()), Qt::AlignCenter, AppIcons::text(glyph()));
}

char16_t AnimatedSyncIcon::glyph() const {
    // Material icons downloading, sync and sync_problem, numbered as the installed icon font
    // numbers them (0xF090 there is "download", a plain arrow).
    switch (m_status) {
    case SyncStatus::fetching:
        return 0xF001;
    case SyncStatus::syncing:
        return MaterialIcon::sync;
    case SyncStatus::interrupted:
        break;
    }
    return 0xE629;
}

CatchUpCircularIndicator::CatchUpCircularIndicator(QWidget* parent)
    : QWidget(parent) {
    // The rings lie over part of the avatar widget's tap area; letting the mouse through keeps
    // their edge tappable for the drawer.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void CatchUpCircularIndicator::setFractions(double messages, double statuses) {
    // Keeps an arc within one full turn even if more was downloaded than the total announced.
    m_messages = std::clamp(messages, 0.0, 1.0);
    m_statuses = std::clamp(statuses, 0.0, 1.0);
    update();
}

void CatchUpCircularIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor primary = currentTheme().primaryColor;
    const QColor second = ColorExtension::lighten(ColorExtension::nextHue(primary), 0.1);
    // The 4 px stroke lies just outside the avatar's circle: the widget is 8 px larger.
    const QRectF ring = QRectF(rect()).adjusted(2, 2, -2, -2);
    auto arc = [&](double fraction, const QColor& color) {
        if (fraction <= 0) {
            return;
        }
        painter.setPen(QPen(color, 4, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree, from three o'clock and anticlockwise. 90
        // * 16 is therefore the top, and the minus sign makes the arc grow clockwise: a fraction
        // of 0.25 spans -1440 and ends at three o'clock.
        painter.drawArc(ring, 90 * 16, -static_cast<int>(fraction * 360 * 16));
    };
    arc(m_messages, primary);
    arc(m_statuses, second);
}

AppUserAvatarWithCatchUpState::AppUserAvatarWithCatchUpState(CatchUpFeed& feed, QWidget* parent)
    : QWidget(parent)
    , m_feed(feed)
    , m_avatar(new AppLabeledAvatar(40, this))
    , m_rings(new CatchUpCircularIndicator(this))
    , m_badge(new AnimatedSyncIcon(SyncStatus::fetching, this)) {
    setFixedSize(56, 56);
    setCursor(Qt::PointingHandCursor);
    m_avatar->setName(QStringLiteral("UN"));
    m_avatar->setPresence(std::nullopt, true);
    connect(&feed, &CatchUpFeed::changed, this, &AppUserAvatarWithCatchUpState::refresh);
    // The signal tells only of later changes, so the state at creation has to be read here.
    refresh();
}

void AppUserAvatarWithCatchUpState::setUserName(const std::optional<QString>& name) {
    m_avatar->setName(name.value_or(QStringLiteral("UN")));
}

void AppUserAvatarWithCatchUpState::setPresence(std::optional<PresenceStatus> presence) {
    m_avatar->setPresence(presence, true);
}

void AppUserAvatarWithCatchUpState::refresh() {
    const CatchUpProgressView progress = m_feed.hasEngine() ? m_feed.progress() : CatchUpProgressView{};
    // Any status but connected counts as an interruption while work is left. With all fetched but
    // not all processed, a connected feed gives the turning sync badge, and a connecting one the
    // red badge; the rings are hidden in both cases.
    const bool interrupted = m_feed.status() != KitConnectionStatus::connected && !progress.isFinished();
    const bool fetchDone = progress.isFetchDone();
    m_rings->setVisible(!fetchDone);
    m_rings->setFractions(progress.messagesFraction(), progress.statusesFraction());
    m_badge->setVisible(!progress.isFinished());
    // The interruption is tested first, so it wins over both the fetching and the syncing look.
    m_badge->setStatus(interrupted ? SyncStatus::interrupted
                       : fetchDone ? SyncStatus::syncing
                                   : SyncStatus::fetching);
}

void AppUserAvatarWithCatchUpState::resizeEvent(QResizeEvent*) {
    // 8 px padding round the 40 px avatar; the rings just outside it; the badge on its upper-right edge.
    // The avatar's view is wider than its disc (it draws the disc centred at its top): centre the
    // view, so the disc lies at 8..48 inside the rings.
    const QSize avatarSize = m_avatar->sizeHint();
    m_avatar->setGeometry((width() - avatarSize.width()) / 2, 8, avatarSize.width(), avatarSize.height());
    // The ring's centre line runs 2 px inside this box, at 6..50 of this widget. Its 4 px pen thus
    // covers 4..8 on the left and ends where the avatar's disc begins.
    m_rings->setGeometry(4, 4, 48, 48);
    // The raises set the stacking: avatar above the rings, then the badge above both.
    m_avatar->raise();
    // x is 36, so the badge covers 36..48 across and 8..20 down, flush with the top and right
    // edges of the square round the disc.
    m_badge->move(8 + 40 - 12, 8);
    m_badge->raise();
}

void AppUserAvatarWithCatchUpState::mouseReleaseEvent(QMouseEvent* event) {
    // After a drag the release can arrive with the pointer outside, which then cancels the tap. An
    // unset callback is skipped, as calling an empty std::function throws.
    if (onOpenDrawer && rect().contains(event->position().toPoint())) {
        onOpenDrawer();
    }
}

CountIconButton::CountIconButton(const QString& iconName, const QString& glyph, QWidget* parent)
    : QToolButton(parent)
    , m_iconName(iconName) {
    // The glyph is kept as the button's text, and paintEvent() reads it back through text(). A
    // later setText() would therefore replace the icon.
    setText(glyph);
    setAutoRaise(true);
    setFixedSize(44, 44);
    setCount(0);
}

void CountIconButton::setCount(int count) {
    m_count = std::max(0, count);
    // A disabled button emits no clicked signal, so the row's open callbacks cannot run from a
    // click while the count is 0. Negative counts are treated as 0.
    setEnabled(m_count > 0);
    update();
}

QString CountIconButton::badgeText() const {
    return m_count > 0 ? appBarCountText(m_count) : QString();
}

void CountIconButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor iconColor = currentTheme().appBarActionIcon;
    // Grey while there is nothing to open, in either theme.
    painter.setPen(isEnabled() ? iconColor : QColor::fromRgba(0xFF6E6E6E));
    painter.setFont(AppIcons::font(24));
    painter.drawText(rect(), Qt::AlignCenter, text());
    const QString badge = badgeText();
    if (!badge.isEmpty()) {
        QFont small = font();
        // The status row's texts keep their size at any desktop text scale: the pill is 16 high.
        setFixedLogicalPixelSize(small, 10);
        small.setWeight(QFont::DemiBold);
        // At least as wide as high: 5 px of text still gives 16 and so a circle, while 12 px gives
        // 20. In the 44 px button that wider pill lies at 23..43, leaving 1 px to the right edge.
        const int w = std::max(16, QFontMetrics(small).horizontalAdvance(badge) + 8);
        const QRectF pill(width() - w - 1, 3, w, 16);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(kRed));
        painter.drawRoundedRect(pill, 8, 8);
        painter.setPen(Qt::white);
        painter.setFont(small);
        painter.drawText(pill, Qt::AlignCenter, badge);
    }
}

ConnectionButton::ConnectionButton(QWidget* parent)
    : QToolButton(parent) {
    setAutoRaise(true);
    setFixedSize(44, 44);
    setCursor(Qt::PointingHandCursor);
    // The member already starts as disconnected; this call is what sets the first tooltip.
    setStatus(KitConnectionStatus::disconnected);
}

void ConnectionButton::setStatus(KitConnectionStatus status) {
    m_status = status;
    setToolTip(connectionTooltip(status));
    update();
}

QString ConnectionButton::iconName() const {
    switch (m_status) {
    case KitConnectionStatus::disconnected:
        return QStringLiteral("cloud_off");
    case KitConnectionStatus::connecting:
        return QStringLiteral("cloud_outlined");
    case KitConnectionStatus::connected:
        return QStringLiteral("cloud_done");
    }
    return {};
}

QColor ConnectionButton::color() const {
    switch (m_status) {
    case KitConnectionStatus::disconnected:
        return QColor::fromRgba(kRed);
    case KitConnectionStatus::connecting:
        return QColor::fromRgba(kOrange);
    case KitConnectionStatus::connected:
        return QColor::fromRgba(kGreen);
    }
    return {};
}

void ConnectionButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(color());
    painter.setFont(AppIcons::font(24));
    painter.drawText(rect(), Qt::AlignCenter, AppIcons::text(cloudIcon(m_status)));
}

// Only one form's children are created, and the other form's pointers stay null. The setters and
// refresh() test those pointers, so they can be called in either form.
AppBarAppStatus::AppBarAppStatus(CatchUpFeed& feed, Navigator* navigator, bool bannerForm, QWidget* parent)
    : QWidget(parent)
    , m_feed(feed)
    , m_navigator(navigator)
    , m_banner(bannerForm) {
    if (!bannerForm) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 6, 0, 6);
        row->setSpacing(4);
        m_connection = new ConnectionButton(this);
        m_urgent = new CountIconButton(QStringLiteral("notification_important"),
                                       AppIcons::text(MaterialIcon::notificationImportant), this);
        m_invitations =
            new CountIconButton(QStringLiteral("contacts"), AppIcons::text(MaterialIcon::contacts), this);
        row->addWidget(m_connection);
        row->addWidget(m_urgent);
        row->addWidget(m_invitations);
        row->addStretch(1);
        // Room for the 44 px buttons between the 6 px margins above and below.
        setFixedHeight(56);
        connect(m_connection, &QToolButton::clicked, this, &AppBarAppStatus::toggleConnection);
        // The callback is looked up at the click, so the owner may set or replace it after
        // construction.
        connect(m_urgent, &QToolButton::clicked, this, [this] {
            if (onOpenUrgent) {
                onOpenUrgent();
            }
        });
        connect(m_invitations, &QToolButton::clicked, this, [this] {
            if (onOpenInvitations) {
                onOpenInvitations();
            }
        });
        // The buttons already start at 0; these calls give them their first tooltips.
        setUrgentCount(0);
        setInvitationsCount(0);
    } else {
        setFixedHeight(32);
        // Both start from the present status, so the refresh() below finds no change and the
        // banner appears at full strength, without a fade.
        m_shownStatus = m_fadingFrom = feed.status();
        m_fadeAnimation = new QVariantAnimation(this);
        m_fadeAnimation->setObjectName(QStringLiteral("bannerFade"));
        m_fadeAnimation->setStartValue(0.0);
        m_fadeAnimation->setEndValue(1.0);
        m_fadeAnimation->setDuration(kBannerFadeMs);
        connect(m_fadeAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& t) {
            m_fade = t.toDouble();
            update();
        });
    }
    connect(&feed, &CatchUpFeed::changed, this, &AppBarAppStatus::refresh);
    refresh();
}

void AppBarAppStatus::setUrgentCount(int count) {
    // The banner form has no such button and ignores the count.
    if (m_urgent != nullptr) {
        m_urgent->setCount(count);
        m_urgent->setToolTip(uiPlural(QStringLiteral("cta.urgent_messages"), count));
    }
}

void AppBarAppStatus::setInvitationsCount(int count) {
    if (m_invitations != nullptr) {
        m_invitations->setCount(count);
        m_invitations->setToolTip(uiPlural(QStringLiteral("label.received_and_sent_invitations"), count));
    }
}

std::optional<QColor> AppBarAppStatus::bannerColor() const {
    // Reads the feed itself and not m_shownStatus.
    switch (m_feed.status()) {
    case KitConnectionStatus::disconnected:
        return QColor::fromRgba(kRed);
    case KitConnectionStatus::connecting:
        return QColor::fromRgba(kOrange);
    case KitConnectionStatus::connected:
        break;
    }
    return std::nullopt;
}

QString AppBarAppStatus::bannerText() const {
    // Tied to bannerColor(), so there is text exactly when there is a colour.
    return bannerColor() ? connectionTooltip(m_feed.status()) : QString();
}

void AppBarAppStatus::refresh() {
    if (m_connection != nullptr) {
        m_connection->setStatus(m_feed.status());
    }
    if (m_fadeAnimation != nullptr && m_feed.status() != m_shownStatus) {
        // A change during a fade starts from the pill that is most visible now.
        m_fadingFrom = m_fade >= 0.5 ? m_shownStatus : m_fadingFrom;
        // m_fadingFrom had to be settled first, from the old values of m_shownStatus and m_fade.
        // If connected arrives when a fade from disconnected to connecting stands at 0.3, the red
        // pill is still the stronger one and is the one that fades out.
        m_shownStatus = m_feed.status();
        m_fade = 0;
        // start() does nothing on a running animation, so without the stop a change in mid-fade
        // would go on from the old position.
        m_fadeAnimation->stop();
        m_fadeAnimation->start();
    }
    update();
}

void AppBarAppStatus::toggleConnection() {
    if (!m_feed.hasEngine()) {
        // The navigator is a QPointer and turns null when it is destroyed; the click then has no
        // effect.
        if (m_navigator) {
            runDetached(
                AlertModal::show(*m_navigator, QStringLiteral("message.sip_client.sip_not_initialized.title"),
                                 {.message = QStringLiteral("message.sip_client.sip_not_initialized.message"),
                                  .useTranslate = true}),
                QStringLiteral("Showing the calls-not-ready alert failed"));
        }
        return;
    }
    // Connecting is handled like disconnected: a click asks to resume, not to pause.
    if (m_feed.status() == KitConnectionStatus::connected) {
        m_feed.pauseSip();
    } else {
        m_feed.resumeSip();
    }
}

bool AppBarAppStatus::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    if (!m_banner) {
        // These events can change the buttons' places or this widget's rank among its siblings, so
        // mask and order are checked again after each.
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Resize:
        case QEvent::LayoutRequest:
        case QEvent::ZOrderChange:
            liftAboveSiblings();
            break;
        default:
            break;
        }
    }
    return handled;
}

void AppBarAppStatus::liftAboveSiblings() {
    QRegion buttons;
    for (QWidget* button : {static_cast<QWidget*>(m_connection), static_cast<QWidget*>(m_urgent),
                            static_cast<QWidget*>(m_invitations)}) {
        // isHidden() asks whether the button itself was hidden. isVisible() would also be false
        // while a parent is not shown yet and would leave the mask empty.
        if (button != nullptr && !button->isHidden()) {
            buttons += button->geometry();
        }
    }
    if (buttons != mask()) {
        // An empty region would remove the mask in Qt and let the whole row catch presses, so a
        // single pixel stands for "no buttons".
        setMask(buttons.isEmpty() ? QRegion(0, 0, 1, 1) : buttons);
    }
    // A z-order change of our own raise comes back here once; raising again is a no-op.
    if (parentWidget() != nullptr && parentWidget()->children().last() != this) {
        // Qt keeps sibling widgets in stacking order, so this moves the row to the end of the
        // parent's list.
        raise();
    }
}

void AppBarAppStatus::paintEvent(QPaintEvent*) {
    if (!m_banner) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // At m_fade 0.25 the old pill is drawn at 0.75 and the new one at 0.25. Once the fade reaches
    // 1 only the new one is left.
    if (m_fade < 1 && m_fadingFrom != m_shownStatus) {
        paintPill(painter, m_fadingFrom, 1 - m_fade);
    }
    paintPill(painter, m_shownStatus, m_fade);
}

// Takes the status as an argument because a cross-fade draws two different ones. Connected has no
// colour and returns early, so a fade to it only dims the old pill.
void AppBarAppStatus::paintPill(QPainter& painter, KitConnectionStatus status, double opacity) const {
    std::optional<QColor> color;
    switch (status) {
    case KitConnectionStatus::disconnected:
        color = QColor::fromRgba(kRed);
        break;
    case KitConnectionStatus::connecting:
        color = QColor::fromRgba(kOrange);
        break;
    case KitConnectionStatus::connected:
        break;
    }
    if (!color || opacity <= 0) {
        return;
    }
    // The saved state keeps one pill's opacity and font from leaking into the next.
    painter.save();
    painter.setOpacity(opacity);
    QFont font(QStringLiteral("Metropolis"));
    setLogicalPixelSize(font, 14);
    font.setWeight(QFont::DemiBold);
    const QString text = connectionTooltip(status);
    // Padding, icon, gap, text, padding. A text of 100 px makes a pill of 140, which starts at 130
    // in a banner 400 px wide.
    const int w = 8 + 16 + 8 + QFontMetrics(font).horizontalAdvance(text) + 8;
    const QRectF pill((width() - w) / 2.0, 2, w, height() - 4);
    painter.setPen(Qt::NoPen);
    painter.setBrush(*color);
    painter.drawRoundedRect(pill, 4, 4);
    const QRectF icon(pill.left() + 8, pill.center().y() - 8, 16, 16);
    painter.setPen(Qt::white);
    painter.setFont(AppIcons::font(16));
    painter.drawText(icon, Qt::AlignCenter, AppIcons::text(cloudIcon(status)));
    painter.setFont(font);
    // Skips the 8 + 16 + 8 px taken by padding, icon and gap, and the padding on the right.
    painter.drawText(pill.adjusted(32, 0, -8, 0), Qt::AlignCenter, text);
    painter.restore();
}

} // namespace orvo
