#include "ui/widgets/buttons.h"

#include "ui/theme/app_theme.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace orvo {

PrimaryButton::PrimaryButton(const QString& label, Style style, QWidget* parent)
    : QAbstractButton(parent)
    , m_style(style) {
    setText(label);
    setEnabled(false);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_onPressed) {
            m_onPressed();
        }
    });
}

void PrimaryButton::setOnPressed(std::function<void()> handler) {
    m_onPressed = std::move(handler);
    setEnabled(static_cast<bool>(m_onPressed));
    update();
}

void PrimaryButton::setCompact(bool compact) {
    m_compact = compact;
    updateGeometry();
}

QColor PrimaryButton::backgroundColor() const {
    const AppThemeData& theme = currentTheme();
    QColor color;
    switch (m_style) {
    case Style::filled:
        return isEnabled() ? theme.filledButtonBackground : theme.filledButtonDisabledBackground;
    case Style::outline:
        return QColor(Qt::transparent);
    case Style::primary:
        color = m_background.value_or(theme.primaryColor);
        break;
    }
    if (!isEnabled()) {
        color.setAlphaF(color.alphaF() * 0.85f);
    }
    return color;
}

QColor PrimaryButton::foregroundColor() const {
    const AppThemeData& theme = currentTheme();
    switch (m_style) {
    case Style::filled:
        return theme.filledButtonForeground;
    case Style::outline:
        return isEnabled() ? theme.primaryColor : theme.scheme.onTertiary;
    case Style::primary:
        break;
    }
    QColor color = theme.scheme.onPrimary;
    if (!isEnabled()) {
        color.setAlphaF(color.alphaF() * 0.85f);
    }
    return color;
}

QSize PrimaryButton::sizeHint() const {
    QFont f(QStringLiteral("Metropolis"));
    setLogicalPixelSize(f, m_compact ? 16 : 18);
    const QFontMetrics metrics(f);
    const int padY = m_style == Style::filled ? 4 : (m_compact ? 8 : 12);
    return QSize(std::max(100, metrics.horizontalAdvance(text()) + 48),
                 std::max(32, metrics.height() + 2 * padY));
}

void PrimaryButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    const double radius = m_style == Style::filled ? box.height() / 2 : 30;
    QPainterPath path;
    path.addRoundedRect(box, std::min(radius, box.height() / 2), std::min(radius, box.height() / 2));
    if (m_style == Style::outline) {
        painter.setPen(
            QPen(isEnabled() ? currentTheme().scheme.secondary : currentTheme().scheme.onTertiary, 1));
        painter.drawPath(path);
    } else {
        painter.fillPath(path, backgroundColor());
    }
    QFont f(QStringLiteral("Metropolis"));
    setLogicalPixelSize(f, m_style == Style::filled || m_compact ? 16 : 18);
    f.setWeight(QFont::DemiBold);
    painter.setFont(f);
    painter.setPen(foregroundColor());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

BadgeIcon::BadgeIcon(int count, QColor color, QWidget* parent)
    : QWidget(parent)
    , m_count(count)
    , m_color(color) {
    setMinimumSize(sizeHint());
}

QSize BadgeIcon::sizeHint() const {
    QFont f(QStringLiteral("Monospace"));
    setLogicalPixelSize(f, 12);
    const int text = QFontMetrics(f).horizontalAdvance(QString::number(m_count));
    return QSize(std::max(20, text + 12), 20);
}

void BadgeIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QSize size = sizeHint();
    const QRectF box(0, 0, size.width(), size.height());
    QPainterPath path;
    path.addRoundedRect(box, 10, 10);
    painter.fillPath(path, m_color);
    QFont f(QStringLiteral("Monospace"));
    setLogicalPixelSize(f, 12);
    painter.setFont(f);
    painter.setPen(Qt::white);
    painter.drawText(box, Qt::AlignCenter, QString::number(m_count));
}

QString appBarCountText(int count) {
    return count > 999 ? QStringLiteral("999+") : QString::number(count);
}

CircleCheckBox::CircleCheckBox(std::optional<bool> value, QWidget* parent)
    : QWidget(parent)
    , m_checked(value.value_or(false)) {
    setFixedSize(24, 24);
}

void CircleCheckBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF circle(0.5, 0.5, 23, 23);
    const QColor primary = currentTheme().primaryColor;
    if (m_checked) {
        painter.setPen(QPen(primary, 1));
        painter.setBrush(primary);
        painter.drawEllipse(circle);
        painter.setPen(QPen(Qt::white, 2));
        painter.drawPolyline(QPolygonF({QPointF(7, 12), QPointF(10.5, 15.5), QPointF(17, 8.5)}));
    } else {
        painter.setPen(QPen(QColor::fromRgba(0xFF6E6E6E), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(circle);
    }
}

} // namespace orvo
