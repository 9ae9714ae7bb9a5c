#include "features/conversation/widgets/conversation_banners.h"

#include "ui/theme/app_icons.h"
#include "ui/theme/app_text_theme.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/interaction.h"

#include <QEvent>
#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>

#include <algorithm>
#include <cmath>

namespace orvo {

namespace {

constexpr QRgb kUnreadBannerColor = 0xFF3E8A99;
constexpr QRgb kBroadcastColor = 0xFF0069A6;
// Material "campaign": the broadcast icon; "arrow_downward" after the unread count.
constexpr char16_t kArrowDownward = 0xE5DB;

QFont bannerFont(double size) {
    return appFont(currentTheme().fontFamily, size, 400);
}

// The unread pill's arrow belongs to its label: it grows with the text under a larger desktop
// text, where an icon would keep its designed size and shrink beside the count.
QFont pillArrowFont() {
    QFont font = AppIcons::font(18);
    setLogicalPixelSize(font, 18);
    return font;
}

// The arrow's width, and the 4 px between it and the text, grown as the arrow is.
struct PillArrow {
    double width;
    double gap;
};

PillArrow pillArrow() {
    const double width = QFontMetricsF(pillArrowFont()).horizontalAdvance(AppIcons::text(kArrowDownward));
    return PillArrow{width, 4 * width / 18};
}

} // namespace

ConversationUnreadBanner::ConversationUnreadBanner(QWidget* host)
    : QWidget(host)
    , m_host(host)
    , m_opacity(new QGraphicsOpacityEffect(this)) {
    setObjectName(QStringLiteral("conversationUnreadBanner"));
    setCursor(Qt::PointingHandCursor);
    m_opacity->setOpacity(0);
    setGraphicsEffect(m_opacity);
    host->installEventFilter(this);
    resize(sizeHint());
    move(placeFor(false));
}

QString ConversationUnreadBanner::text() const {
    return uiPlural(QStringLiteral("cta.unread_messages"), m_count);
}

double ConversationUnreadBanner::opacity() const {
    return m_opacity->opacity();
}

QSize ConversationUnreadBanner::sizeHint() const {
    const QFontMetricsF metrics(bannerFont(18));
    const PillArrow arrow = pillArrow();
    const double height = std::max(metrics.height(), QFontMetricsF(pillArrowFont()).height());
    return QSize(int(std::ceil(metrics.horizontalAdvance(text()) + arrow.gap + arrow.width)) + 16,
                 int(std::ceil(height)) + 8);
}

QPoint ConversationUnreadBanner::placeFor(bool shown) const {
    const int x = (m_host->width() - width()) / 2;
    return QPoint(x, shown ? kTopMargin : -height() - kTopMargin);
}

void ConversationUnreadBanner::setCount(int count) {
    const bool changed = count != m_count;
    m_count = count;
    if (count > 0) {
        resize(sizeHint());
        raise();
    }
    update();
    if (changed) {
        animate();
    }
}

void ConversationUnreadBanner::animate() {
    if (m_animation) {
        m_animation->stop();
        delete m_animation;
    }
    const bool shown = m_count > 0;
    auto* group = new QParallelAnimationGroup(this);
    auto* fade = new QPropertyAnimation(m_opacity, "opacity", group);
    fade->setDuration(kAnimationMs);
    fade->setEndValue(shown ? 1.0 : 0.0);
    fade->setEasingCurve(QEasingCurve::InCubic);
    auto* slide = new QPropertyAnimation(this, "pos", group);
    slide->setDuration(kAnimationMs);
    slide->setEndValue(placeFor(shown));
    slide->setEasingCurve(QEasingCurve::InCubic);
    group->addAnimation(fade);
    group->addAnimation(slide);
    m_animation = group;
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

bool ConversationUnreadBanner::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_host && event->type() == QEvent::Resize && !m_animation) {
        move(placeFor(m_count > 0));
    }
    return QWidget::eventFilter(watched, event);
}

void ConversationUnreadBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(kUnreadBannerColor));
    painter.drawRoundedRect(rect(), 16, 16);
    painter.setPen(Qt::white);
    painter.setFont(bannerFont(18));
    const QRectF inner = QRectF(rect()).adjusted(8, 4, -8, -4);
    painter.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter, text());
    const PillArrow arrow = pillArrow();
    painter.setFont(pillArrowFont());
    painter.drawText(QRectF(inner.right() - arrow.width, inner.top(), arrow.width, inner.height()),
                     Qt::AlignCenter, AppIcons::text(kArrowDownward));
}

void ConversationUnreadBanner::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_count > 0 &&
        onTap) {
        onTap();
    }
}

BroadcastBanner::BroadcastBanner(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("broadcastBanner"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setVisible(false);
}

void BroadcastBanner::setType(ConversationType type) {
    m_type = type;
    setVisible(type != ConversationType::chat);
    updateGeometry();
    update();
}

QString BroadcastBanner::text() const {
    switch (m_type) {
    case ConversationType::sentBroadcast:
        return uiText(QStringLiteral("cta.broadcast"));
    case ConversationType::receivedBroadcast:
        return uiText(QStringLiteral("label.broadcast_received"));
    case ConversationType::chat:
        break;
    }
    return {};
}

QSize BroadcastBanner::sizeHint() const {
    return QSize(200, 32);
}

void BroadcastBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(kBroadcastColor));
    const QFont font = bannerFont(14);
    const QString label = text();
    const int textWidth = QFontMetrics(font).horizontalAdvance(label);
    const int left = (width() - (18 + 6 + textWidth)) / 2;
    painter.setPen(Qt::white);
    painter.setFont(AppIcons::font(18));
    painter.drawText(QRect(left, 0, 18, height()), Qt::AlignCenter,
                     AppIcons::text(*AppIcons::materialFor(OrvoGlyph::broadcast)));
    painter.setFont(font);
    painter.drawText(QRect(left + 24, 0, textWidth + 2, height()), Qt::AlignLeft | Qt::AlignVCenter, label);
}

} // namespace orvo
