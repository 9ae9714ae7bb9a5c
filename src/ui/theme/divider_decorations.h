#pragma once

#include "ui/theme/app_theme_data.h"

#include <QRectF>

class QPainter;

namespace orvo {

// The shared divider side: 0.5 px, 0x62FFFFFF in the dark theme and 0x61000000 in
// the light one, drawn inside a box on its right edge (the two-pane layout and the
// rail) or its top edge (the conversation's bottom bars).
constexpr double kTcdBorderWidth = 0.5;
void tcdDividerRightDecoration(QPainter& painter, const QRectF& box, const AppThemeData& theme);
void tcdDividerTopDecoration(QPainter& painter, const QRectF& box, const AppThemeData& theme);

} // namespace orvo
