/*
 * Parses the configured colour text, shifts colours in lightness or hue, measures contrast and
 * picks file type colours. The shifts share one path: the colour is turned into HSL, one component
 * is changed, and the result is turned back with its alpha kept. All functions are free of state,
 * and only the parser throws.
 */
#include "ui/theme/color_extension.h"

#include "foundation/utils/format_exception.h"

#include <algorithm>
#include <cmath>

namespace orvo {
namespace {

// QColor's HSL works in 1/255 steps; the helpers compute in doubles so that
// the clamping and the 50-degree turn are exact.
struct Hsl {
    // h is in degrees from 0 up to but not including 360, the others run from 0 to 1. The defaults
    // describe opaque black.
    double h = 0, s = 0, l = 0, a = 1;
};

// The largest channel decides the third of the colour circle, and the other two the place within
// it. For #0069A6 blue is largest: l = 0.325, s = 1 and h = (0 - 0.412) / 0.651 + 4 = 3.37, which
// is 202 degrees.
Hsl toHsl(const QColor& c) {
    const double r = c.redF(), g = c.greenF(), b = c.blueF();
    const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
    const double delta = mx - mn;
    Hsl out;
    out.a = c.alphaF();
    out.l = (mx + mn) / 2;
    // A grey has no hue, and going on would divide by zero; hue and saturation stay 0.
    if (delta == 0) {
        return out;
    }
    out.s = out.l > 0.5 ? delta / (2 - mx - mn) : delta / (mx + mn);
    double h;
    if (mx == r) {
        h = std::fmod((g - b) / delta, 6.0);
    } else if (mx == g) {
        h = (b - r) / delta + 2;
    } else {
        h = (r - g) / delta + 4;
    }
    // With red largest and more blue than green, h is negative: -0.5 gives -30 and then 330
    // degrees.
    out.h = std::fmod(h * 60 + 360, 360.0);
    return out;
}

// c is the spread between the largest and smallest channel, x the middle channel, and m lifts all
// three to the wanted lightness. Hue 202 with s = 1 and l = 0.325 gives c = 0.651, x = 0.412 and m
// = 0, which is #0069A6 again.
QColor fromHsl(const Hsl& hsl) {
    const double c = (1 - std::abs(2 * hsl.l - 1)) * hsl.s;
    const double hp = hsl.h / 60;
    const double x = c * (1 - std::abs(std::fmod(hp, 2.0) - 1));
    double r = 0, g = 0, b = 0;
    if (hp < 1) {
        r = c, g = x;
    } else if (hp < 2) {
        r = x, g = c;
    } else if (hp < 3) {
        g = c, b = x;
    } else if (hp < 4) {
        g = x, b = c;
    } else if (hp < 5) {
        r = x, b = c;
    } else {
        r = c, b = x;
    }
    const double m = hsl.l - c / 2;
    QColor out;
    out.setRgbF(static_cast<float>(r + m), static_cast<float>(g + m), static_cast<float>(b + m),
                static_cast<float>(hsl.a));
    return out;
}

} // namespace

QColor ColorExtension::fromHex(const std::optional<QString>& text) {
    if (!text) {
        return QColor::fromRgba(kDefaultPrimary);
    }
    const QString& value = *text;
    const bool hashed = value.startsWith(u'#') && (value.size() == 7 || value.size() == 9);
    // Any text of 6 or 8 characters passes the length rule, one with a leading "#" as well:
    // "#RRGGBBA" keeps its first six digits. "#RRGGB" would leave five digits, a translucent
    // colour, so it takes the default as another length does.
    const bool plain = (value.size() == 6 && !value.startsWith(u'#')) || value.size() == 8;
    // The length is judged before the digits: "blue" quietly gets the default, while "zzzzzz"
    // passes here and throws below.
    if (!hashed && !plain) {
        return QColor::fromRgba(kDefaultPrimary);
    }
    QString digits = value;
    const auto hash = digits.indexOf(u'#');
    if (hash >= 0) {
        digits.remove(hash, 1);
    }
    // The size is that of the original text, the cut that of the text without its "#": "#0069A6FF"
    // has 9 characters, becomes "0069A6FF" and then "0069A6".
    if (value.size() == 8 || value.size() == 9) {
        digits = digits.left(6);
    }
    const bool allHex = std::all_of(digits.begin(), digits.end(), [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    });
    bool ok = false;
    // The leading "ff" fills the alpha byte, so the result is opaque.
    const uint rgb = (QStringLiteral("ff") + digits).toUInt(&ok, 16);
    // A "#" inside a six-character text leaves five digits, which make no opaque colour.
    if (!allHex || !ok || digits.size() != 6) {
        throw FormatException(QStringLiteral("Invalid radix-16 number: ") + digits);
    }
    return QColor::fromRgba(rgb);
}

QColor ColorExtension::darken(const QColor& color) {
    Hsl hsl = toHsl(color);
    // The clamp stops at black: a lightness of 0.1 becomes 0, not -0.05.
    hsl.l = std::clamp(hsl.l - 0.15, 0.0, 1.0);
    return fromHsl(hsl);
}

QColor ColorExtension::textOn(const QColor& fill) {
    // The contrast ratio of the web's accessibility guidelines.
    const auto luminance = [](double r, double g, double b) {
        const auto channel = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
    };
    const double lf = luminance(fill.redF(), fill.greenF(), fill.blueF());
    // Near-black as drawn over the fill (13 % of the fill shows through).
    constexpr double kShow = 1.0 - 0xDD / 255.0;
    // The near-black is translucent, so its drawn colour depends on the fill. Over white each
    // channel ends at 0.133, which gives near-black a contrast of about 16 against 1 for white.
    const double ld = luminance(fill.redF() * kShow, fill.greenF() * kShow, fill.blueF() * kShow);
    const double onWhite = (1.0 + 0.05) / (lf + 0.05);
    // The fill goes on top because near-black drawn over it is never lighter than the fill itself.
    const double onDark = (lf + 0.05) / (ld + 0.05);
    return onWhite > onDark ? QColor(Qt::white) : QColor::fromRgba(0xDD000000);
}

QColor ColorExtension::lighten(const QColor& color, double amount) {
    Hsl hsl = toHsl(color);
    hsl.l = std::clamp(hsl.l + amount, 0.0, 1.0);
    return fromHsl(hsl);
}

QColor ColorExtension::nextHue(const QColor& color) {
    Hsl hsl = toHsl(color);
    // Wraps past the full circle: 330 degrees becomes 20. A grey has no saturation, so the turn
    // leaves it as it is.
    hsl.h = std::fmod(hsl.h + 50, 360.0);
    return fromHsl(hsl);
}

QColor Palette::fromExtension(const QString& extension) {
    const QString ext = extension.toLower();
    auto is = [&](std::initializer_list<const char*> names) {
        return std::any_of(names.begin(), names.end(),
                           [&](const char* n) { return ext == QLatin1String(n); });
    };
    // The grey for an extension that no list names, the empty one included. Names must match
    // whole, so ".pdf" with its dot gets this too.
    QRgb rgba = 0xFF6E6E6E;
    if (is({"txt", "log", "yml", "yaml"})) {
        rgba = 0xFF567595;
    } else if (is({"ppt", "pptx"})) {
        rgba = 0xC9E24325;
    } else if (is({"xls", "xlsx", "csv"})) {
        rgba = 0xFF5ABC98;
    } else if (is({"doc", "docx"})) {
        rgba = 0xFF58A1EB;
    } else if (is({"pdf"})) {
        rgba = 0xFFDB5565;
    } else if (is({"zip", "tar"})) {
        rgba = 0xFFEFC25C;
    }
    return QColor::fromRgba(rgba);
}

double ColorExtension::contrastRatio(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& colour) {
        const auto channel = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
               0.0722 * channel(colour.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // The lighter colour goes on top, so the order of the arguments does not matter. The result
    // runs from 1 for equal colours to 1.05 / 0.05 = 21 for black and white.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QString styleSheetColor(const QColor& color) {
    return color.name(QColor::HexArgb);
}

} // namespace orvo
