/*
 * Paints a one-line box in the look of a selection field and passes each click on it to the
 * owner's handler. The value comes in through the constructor or setValue, and paintEvent asks
 * shownText and shownColor what to draw, both resting on the same test. A click changes no value
 * here, so a new choice appears once the owner hands it to setValue.
 */
#include "ui/input/regular_dropdown.h"

#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"

#include <QPainter>
#include <QPainterPath>

namespace orvo {

namespace {

constexpr int kArrow = 24;

} // namespace

RegularDropdown::RegularDropdown(const std::optional<QString>& value, const QString& hint,
                                 std::function<void()> onTap, QWidget* parent)
    : QAbstractButton(parent)
    , m_value(value)
    , m_hint(hint)
    , m_onTap(std::move(onTap)) {
    setCursor(Qt::PointingHandCursor);
    setFont(currentTheme().textTheme.input.font());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_onTap) {
            m_onTap();
        }
    });
}

void RegularDropdown::setValue(const std::optional<QString>& value) {
    m_value = value;
    update();
}

QString RegularDropdown::shownText() const {
    return m_value && !m_value->isEmpty() ? *m_value : m_hint;
}

QColor RegularDropdown::shownColor() const {
    const AppThemeData& theme = currentTheme();
    return m_value && !m_value->isEmpty() ? theme.textTheme.input.color : theme.hintColor;
}

QSize RegularDropdown::sizeHint() const {
    // The font's height, 12 above and below, and 1 for each border line: a 17 px font gives 43.
    return {200, fontMetrics().height() + 2 * 12 + 2};
}

void RegularDropdown::paintEvent(QPaintEvent*) {
    const AppThemeData& theme = currentTheme();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    // Half a pixel in, the 1 px stroke covers whole pixels instead of blurring over two.
    box.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter.setPen(QPen(theme.scheme.onSurface, 1));
    painter.drawPath(box);

    // In a box 200 wide the text runs from 16 to 160 and the arrow from 164 to 188.
    const QRect text = rect().adjusted(16, 0, -(16 + kArrow), 0);
    painter.setPen(shownColor());
    painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                     fontMetrics().elidedText(shownText(), Qt::ElideRight, text.width()));
    const QRectF arrow(width() - 12 - kArrow, 0, kArrow, height());
    painter.setPen(theme.textTheme.input.color);
    painter.setFont(AppIcons::font(24));
    painter.drawText(arrow, Qt::AlignCenter, AppIcons::text(*AppIcons::materialFor(OrvoGlyph::arrowDown)));
}

} // namespace orvo
