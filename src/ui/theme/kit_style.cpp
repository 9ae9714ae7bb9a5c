#include "ui/theme/kit_style.h"

#include <QAbstractButton>
#include <QPainter>
#include <QStyleOption>

namespace orvo {

KitStyle::KitStyle()
    : QProxyStyle() {}

void KitStyle::polish(QWidget* widget) {
    QProxyStyle::polish(widget);
    // A press on a button runs it and leaves the focus where it was, so a field being typed in
    // keeps the typing; Tab still reaches the button. Only the default strong policy changes.
    if (auto* button = qobject_cast<QAbstractButton*>(widget);
        button && button->focusPolicy() == Qt::StrongFocus) {
        button->setFocusPolicy(Qt::TabFocus);
    }
}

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
