#include "ui/widgets/popups.h"

#include "ui/theme/app_theme.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>

namespace orvo {

CardPopupOffsets cardPopupOffsets(bool visible, std::optional<int> height) {
    if (visible) {
        return {height.value_or(40), 0};
    }
    return {0, -height.value_or(80)};
}

bool unreadMessagesPopupVisible(bool enabled, int unreadCount) {
    return enabled && unreadCount > 0;
}

CardPopup::CardPopup(QWidget* content, QWidget* popup, std::optional<int> height, int durationMs,
                     QWidget* parent)
    : QWidget(parent)
    , m_content(content)
    , m_popup(popup)
    , m_height(height)
    , m_duration(durationMs) {
    content->setParent(this);
    popup->setParent(this);
    popup->raise();
    setMinimumHeight(height.value_or(40) + 20);
    place(false);
}

void CardPopup::setPopupVisible(bool visible) {
    if (visible == m_visible) {
        return;
    }
    m_visible = visible;
    place(true);
}

void CardPopup::resizeEvent(QResizeEvent*) {
    place(false);
}

void CardPopup::place(bool animate) {
    const CardPopupOffsets offsets = cardPopupOffsets(m_visible, m_height);
    const int pillHeight = m_height.value_or(40);
    const QRect content(0, offsets.contentTop, width(), height() - offsets.contentTop);
    const QRect popup(0, offsets.popupTop, width(), pillHeight);
    if (!animate || m_duration <= 0) {
        m_content->setGeometry(content);
        m_popup->setGeometry(popup);
        return;
    }
    for (auto [widget, target] : {std::pair{m_content, content}, std::pair{m_popup, popup}}) {
        auto* animation = new QPropertyAnimation(widget, "geometry", this);
        animation->setDuration(m_duration);
        animation->setEndValue(target);
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    }
}

PrimaryNotificationPopup::PrimaryNotificationPopup(const QString& text, int radius,
                                                   std::optional<QColor> background, QWidget* parent)
    : QWidget(parent)
    , m_text(text)
    , m_radius(radius)
    , m_background(background) {}

QColor PrimaryNotificationPopup::backgroundColor() const {
    if (m_background) {
        return *m_background;
    }
    return currentTheme().isDark() ? QColor(Qt::white) : currentTheme().primaryColor;
}

void PrimaryNotificationPopup::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont f(QStringLiteral("Metropolis"));
    f.setPixelSize(16);
    const int textWidth = QFontMetrics(f).horizontalAdvance(m_text) + 32;
    const QRectF pill((width() - textWidth) / 2.0, 4, textWidth, std::min(32, height() - 8));
    QPainterPath path;
    path.addRoundedRect(pill, m_radius, m_radius);
    painter.fillPath(path.translated(0, 2), QColor(0, 0, 0, 66));
    painter.fillPath(path, backgroundColor());
    painter.setFont(f);
    painter.setPen(currentTheme().isDark() ? QColor::fromRgba(0xFF0069A6)
                                           : currentTheme().scheme.onSecondary);
    painter.drawText(pill, Qt::AlignCenter, m_text);
}

void PrimaryNotificationPopup::mouseReleaseEvent(QMouseEvent* event) {
    if (onTap && rect().contains(event->position().toPoint())) {
        onTap();
    }
}

} // namespace orvo
