#pragma once

#include <QFont>
#include <QSize>
#include <QString>

namespace orvo {

class WidgetsUtils {
public:
    // The size of `text` laid out on one line (no wrapping, unbounded width) in
    // `font`, with the text scale applied to the font's size.
    static QSize getTextSize(const QString& text, const QFont& font, double textScale = 1.0);
};

} // namespace orvo
