/*
 * Paints the half-pixel divider strip along one edge of a box, in the colour the given theme
 * supplies.
 */
#include "ui/theme/divider_decorations.h"

#include <QPainter>

namespace orvo {

namespace {

// A half-pixel line needs antialiasing to cover its pixel at all.
void fillSide(QPainter& painter, const QRectF& side, const QColor& color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(side, color);
    painter.restore();
}

} // namespace

void tcdDividerRightDecoration(QPainter& painter, const QRectF& box, const AppThemeData& theme) {
    // The strip lies inside the box: one whose right edge is x = 300 gets 299.5 to 300, and
    // nothing beyond it is touched.
    fillSide(painter, QRectF(box.right() - kTcdBorderWidth, box.top(), kTcdBorderWidth, box.height()),
             theme.tcdBorderSideColor());
}

void tcdDividerTopDecoration(QPainter& painter, const QRectF& box, const AppThemeData& theme) {
    fillSide(painter, QRectF(box.left(), box.top(), box.width(), kTcdBorderWidth),
             theme.tcdBorderSideColor());
}

} // namespace orvo
