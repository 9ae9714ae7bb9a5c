/*
 * Draws the kit's pill buttons, count badges and check circles by hand from the current theme. A
 * button's setters store a value and ask for a new layout where the size depends on it; the size
 * hint and the painting then derive font, padding and content width through the same helpers, so
 * what is measured is what is drawn. Badge and check circle put their drawing in static functions,
 * which their own paint events call too, so a list row painted by a delegate matches the widget.
 */
#include "ui/widgets/buttons.h"

#include "ui/layout/layout_breakpoints.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_text_theme.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/ink.h"
#include "ui/widgets/placeholders.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace orvo {

PrimaryButton::PrimaryButton(const QString& label, Style style, QWidget* parent)
    : QAbstractButton(parent)
    , m_style(style) {
    setText(label);
    // No handler is set yet, so the button starts disabled until `setOnPressed` supplies one.
    setEnabled(false);
    setCursor(Qt::PointingHandCursor);
    // The other styles keep a null `m_ripple`, which is why `paintEvent` tests it. The shape is
    // passed as a function so that each call reads the pill at the button's present size.
    if (m_style == Style::primary) {
        m_ripple = new InkRipple(this);
        m_ripple->setShape([this] { return pillPath(); });
        // On the pill's own colour the theme's splash would not show: the label's colour inks.
        m_ripple->setColor([this] { return inkOn(foregroundColor()); });
        setGraphicsEffect(
            new SoftShadowEffect([this] { return pillPath(); }, QColor(0, 0, 0, 31), 8, {}, this));
    }
    // The handler is looked up at click time, so `setOnPressed` can replace it without connecting
    // again.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_onPressed) {
            m_onPressed();
        }
    });
}

void PrimaryButton::setOnPressed(std::function<void()> handler) {
    m_onPressed = std::move(handler);
    // An empty function converts to false, so clearing the handler also disables the button.
    setEnabled(static_cast<bool>(m_onPressed));
    update();
}

void PrimaryButton::setCompact(bool compact) {
    m_compact = compact;
    updateGeometry();
    update();
}

void PrimaryButton::setForeground(std::optional<QColor> color) {
    m_foreground = color;
    update();
}

void PrimaryButton::setIcon(std::optional<char16_t> material) {
    m_icon = material;
    updateGeometry();
    update();
}

void PrimaryButton::setFontWeight(int weight) {
    m_weight = weight;
    updateGeometry();
    update();
}

void PrimaryButton::setFontSize(std::optional<int> pixels) {
    m_fontSize = pixels;
    updateGeometry();
    update();
}

void PrimaryButton::setPadding(std::optional<QSize> padding) {
    m_padding = padding;
    updateGeometry();
    update();
}

void PrimaryButton::setWrapToContent(bool wrap) {
    m_wrap = wrap;
    QSizePolicy policy = sizePolicy();
    // Fixed holds the button to its hinted width; Minimum treats the hint as a lower bound and
    // lets a layout stretch it.
    policy.setHorizontalPolicy(wrap ? QSizePolicy::Fixed : QSizePolicy::Minimum);
    setSizePolicy(policy);
    updateGeometry();
}

void PrimaryButton::setTextDamping(std::optional<double> factor) {
    m_damping = factor;
    updateGeometry();
    update();
}

QColor PrimaryButton::backgroundColor() const {
    const AppThemeData& theme = currentTheme();
    QColor color;
    // Filled and outline return from here, so `m_background` and the fade below apply to the
    // primary style alone.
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
        // Scales the colour's own alpha instead of replacing it: a custom colour at 50 % fades to
        // 42.5 %.
        color.setAlphaF(color.alphaF() * 0.85f);
    }
    return color;
}

QColor PrimaryButton::foregroundColor() const {
    const AppThemeData& theme = currentTheme();
    switch (m_style) {
    case Style::filled:
        return m_foreground.value_or(theme.filledButtonForeground);
    case Style::outline:
        // A disabled outline button drops even a custom foreground. A disabled filled one keeps
        // its label colour and shows its state through the background.
        return isEnabled() ? m_foreground.value_or(theme.primaryColor) : theme.scheme.onTertiary;
    case Style::primary:
        break;
    }
    QColor color = m_foreground.value_or(theme.scheme.onPrimary);
    if (!isEnabled()) {
        color.setAlphaF(color.alphaF() * 0.85f);
    }
    return color;
}

QSize PrimaryButton::padding() const {
    if (m_padding) {
        return *m_padding;
    }
    if (m_style == Style::filled) {
        // Filled buttons get no vertical padding, compact or not: unless wrapped, their hinted
        // height comes from the content and the floor of 32 in `sizeHint`.
        return {24, 0};
    }
    return {24, m_compact ? 8 : 12};
}

QFont PrimaryButton::labelFont() const {
    QFont f(QStringLiteral("Metropolis"));
    const int pixels = m_fontSize.value_or(m_style == Style::filled || m_compact ? 16 : 18);
    if (m_damping) {
        setLogicalPixelSize(f, pixels, *m_damping);
    } else {
        setLogicalPixelSize(f, pixels);
    }
    f.setWeight(static_cast<QFont::Weight>(m_weight));
    return f;
}

namespace {
constexpr int kIconSize = 16;
constexpr int kIconGap = 8;
} // namespace

// Used for both the size hint and the centring of icon and label, so the two must not diverge. A
// 60 px label with an icon takes 16 + 8 + 60 = 84.
int PrimaryButton::contentWidth() const {
    const int label = QFontMetrics(labelFont()).horizontalAdvance(text());
    return m_icon ? kIconSize + kIconGap + label : label;
}

QSize PrimaryButton::sizeHint() const {
    const QFontMetrics metrics(labelFont());
    const QSize pad = padding();
    // Padding counts on both sides: content of 84 with the default 24 gives 132, while a bare 30
    // px label gives 78, raised to 100 below unless wrapped.
    const int width = contentWidth() + 2 * pad.width();
    const int height = std::max(m_icon ? kIconSize : 0, metrics.height()) + 2 * pad.height();
    if (m_wrap) {
        return {width, height};
    }
    // A full-width button never shrinks below a comfortable target when its parent packs it.
    return {std::max(100, width), std::max(32, height)};
}

QPainterPath PrimaryButton::pillPath() const {
    // The inset of 1 leaves room for the outline's pen, half of which falls outside the path.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    // Half the height gives fully round ends. Styles other than filled stop at 30: a button 70
    // high has a box of 68, so filled takes 34 and the others 30.
    const double radius = std::min(m_style == Style::filled ? box.height() / 2 : 30, box.height() / 2);
    QPainterPath path;
    path.addRoundedRect(box, radius, radius);
    return path;
}

void PrimaryButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath path = pillPath();
    if (m_style == Style::outline) {
        painter.setPen(
            QPen(isEnabled() ? currentTheme().scheme.secondary : currentTheme().scheme.onTertiary, 1));
        painter.drawPath(path);
    } else {
        painter.fillPath(path, backgroundColor());
    }
    // Ink lies on the pill, under the label.
    if (m_ripple != nullptr) {
        m_ripple->paint(painter);
    }
    const QFont font = labelFont();
    painter.setPen(foregroundColor());
    if (!m_icon) {
        painter.setFont(font);
        painter.drawText(rect(), Qt::AlignCenter, text());
    } else {
        // Icon and label centred together, whatever width the button was given.
        const int left = (width() - contentWidth()) / 2;
        painter.setFont(AppIcons::font(kIconSize));
        painter.drawText(QRect(left, 0, kIconSize, height()), Qt::AlignCenter, AppIcons::text(*m_icon));
        painter.setFont(font);
        // The rectangle may run past the right edge because the text is left-aligned. In a 200 px
        // button with content of 84, the icon starts at 58 and the label at 82.
        painter.drawText(QRect(left + kIconSize + kIconGap, 0, width(), height()),
                         Qt::AlignLeft | Qt::AlignVCenter, text());
    }
}

BadgeIcon::BadgeIcon(int count, std::optional<QColor> color, QWidget* parent)
    : QWidget(parent)
    , m_count(count)
    , m_color(color) {
    setMinimumSize(sizeHint());
}

QColor BadgeIcon::color() const {
    return m_color.value_or(currentTheme().scheme.primary);
}

double BadgeIcon::textScale() {
    return accessibilityTextScale(systemTextScale(), kAppTextScaleDamping);
}

QFont BadgeIcon::digitsFont() {
    QFont f(QStringLiteral("Monospace"));
    // Points drawn at the desktop's font dpi: divide its factor out so the digits stay at 12 px.
    const double scale = systemTextScale();
    // 12 px is 9 points at 96 dpi; at a text scale of 1.5 the font is set to 6 points, which the
    // larger dpi brings back to 12 px. A scale of zero or less counts as 1.
    f.setPointSizeF(12 * 72.0 / 96.0 / (scale > 0 ? scale : 1.0));
    f.setWeight(QFont::DemiBold);
    // A monospaced face: its digits are tabular by construction.
    return f;
}

QSize BadgeIcon::sizeHint() const {
    return sizeFor(m_count);
}

QSize BadgeIcon::sizeFor(qint64 count) {
    const double s = textScale();
    const int text = QFontMetrics(digitsFont()).horizontalAdvance(QString::number(count));
    // Side padding is 4 px a side times the scale, rounded up in total. At scale 1, a 7 px digit
    // needs 15 and gets the minimum 20, equal to the height; 21 px of digits give 29.
    return QSize(std::max(20, text + static_cast<int>(std::ceil(2 * 4 * s))), 20);
}

void BadgeIcon::paint(QPainter& painter, QPointF topLeft, qint64 count, const QColor& color) {
    // The painter may belong to a list delegate, so its pen, font and hints are restored
    // afterwards.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(topLeft, QSizeF(sizeFor(count)));
    // Corners of 14 x s, never more than half the 20 px height: one digit stays a circle.
    const double radius = std::min(14 * textScale(), box.height() / 2);
    QPainterPath path;
    path.addRoundedRect(box, radius, radius);
    painter.fillPath(path, color);
    painter.setFont(digitsFont());
    painter.setPen(Qt::white);
    painter.drawText(box, Qt::AlignCenter, QString::number(count));
    painter.restore();
}

void BadgeIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, QPointF(0, 0), m_count, color());
}

QString appBarCountText(int count) {
    // 999 is still printed in full; 1000 is the first count shortened.
    return count > 999 ? QStringLiteral("999+") : QString::number(count);
}

CircleCheckBox::CircleCheckBox(std::optional<bool> value, QWidget* parent)
    : QWidget(parent)
    , m_checked(value.value_or(false)) {
    setFixedSize(24, 24);
}

void CircleCheckBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, QPointF(0, 0), m_checked);
}

void CircleCheckBox::paint(QPainter& painter, const QPointF& topLeft, std::optional<bool> value) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Everything below is in the mark's own 24 x 24 coordinates; the final restore undoes the
    // shift.
    painter.translate(topLeft);
    // The half-pixel inset lets the 1 px pen fill whole pixels: 0.5 to 23.5 plus half a pen on
    // each side spans exactly 0 to 24.
    const QRectF circle(0.5, 0.5, 23, 23);
    const QColor primary = currentTheme().primaryColor;
    if (value.value_or(false)) {
        painter.setPen(QPen(primary, 1));
        painter.setBrush(primary);
        painter.drawEllipse(circle);
        painter.setPen(QPen(Qt::white, 2));
        // A polyline is stroked but not filled, so the brush still set from the disc does not
        // affect the tick.
        painter.drawPolyline(QPolygonF({QPointF(7, 12), QPointF(10.5, 15.5), QPointF(17, 8.5)}));
    } else {
        painter.setPen(QPen(QColor::fromRgba(0xFF6E6E6E), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(circle);
    }
    painter.restore();
}

} // namespace orvo
