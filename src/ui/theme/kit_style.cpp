#include "ui/theme/kit_style.h"

#include <QPainter>
#include <QStyleOption>

namespace orvo {

KitStyle::KitStyle()
    : QProxyStyle() {}

void KitStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                             const QWidget* widget) const {
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    const bool dark = option->palette.color(QPalette::Window).lightness() < 128;
    if (element != PE_IndicatorCheckBox || !dark) {
        return;
    }
    // Over the platform's own outline, on the same half-pixel grid.
    QColor outline = option->palette.color(QPalette::WindowText);
    outline.setAlphaF(option->state & State_Enabled ? 0.6 : 0.3);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->translate(0.5, 0.5);
    painter->setPen(QPen(outline, 1));
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
    painter->restore();
}

} // namespace orvo
