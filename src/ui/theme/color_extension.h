#pragma once

#include <QColor>
#include <QString>

#include <optional>

namespace orvo {

// Colour helpers of the themes and file icons.
class ColorExtension {
public:
    static constexpr QRgb kDefaultPrimary = 0xFF0069A6;

    // "#RRGGBB", "RRGGBB", "#RRGGBBAA" or "RRGGBBAA" (a trailing alpha pair is
    // dropped, the result is opaque; of "#RRGGBBA" the six digits after the "#" count);
    // absent or any other length gives the default blue. A non-hex digit throws
    // FormatException.
    static QColor fromHex(const std::optional<QString>& text);
    // HSL lightness lowered by 0.15 / raised by `amount`, clamped; alpha kept.
    static QColor darken(const QColor& color);
    static QColor lighten(const QColor& color, double amount = 0.1);
    // Hue turned by 50 degrees.
    static QColor nextHue(const QColor& color);
    // Text on an opaque `fill`: white, or near-black (#DD000000) where that reads better.
    static QColor textOn(const QColor& fill);
    // The contrast ratio of two opaque colours as the web's accessibility guidelines define it.
    static double contrastRatio(const QColor& a, const QColor& b);
};

// A colour as a style sheet takes it, alpha included ("#AARRGGBB"): the plain name drops
// the alpha, so a translucent theme colour (hint, divider) would be drawn solid.
QString styleSheetColor(const QColor& color);

// The colour of a file type by its extension (no dot, any case).
class Palette {
public:
    static QColor fromExtension(const QString& extension);
};

} // namespace orvo
