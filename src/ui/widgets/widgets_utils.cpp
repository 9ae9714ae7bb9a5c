/*
 * Measures the room a text takes on a single line in a given font and text scale.
 */
#include "ui/widgets/widgets_utils.h"

#include <QFontMetrics>

#include <cmath>

namespace orvo {

QSize WidgetsUtils::getTextSize(const QString& text, const QFont& font, double textScale) {
    QFont scaled = font;
    if (textScale != 1.0) {
        // A font sized in points reports a pixel size of -1, so whichever unit was set is scaled.
        if (font.pixelSize() > 0) {
            scaled.setPixelSize(std::max(1, static_cast<int>(std::lround(font.pixelSize() * textScale))));
        } else {
            scaled.setPointSizeF(font.pointSizeF() * textScale);
        }
    }
    const QFontMetrics metrics(scaled);
    // One line: line breaks do not start a new line.
    QString line = text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return {metrics.horizontalAdvance(line), metrics.height()};
}

} // namespace orvo
