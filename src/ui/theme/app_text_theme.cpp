/*
 * Turns sizes given in logical pixels into font point sizes, and builds, blends and renders the
 * text styles of the light and dark themes. Every setter passes through the three-argument
 * pointsFromLogicalPixels, which damps the desktop's text scale and divides out the factor the
 * font dpi adds again when drawing. TextStyle::font reaches it through appFont. The two theme
 * records are filled per brightness and blended style by style through TextStyle::lerp, which
 * pairs styles by their position in the arrays that styles() and roles() return.
 */
#include "ui/theme/app_text_theme.h"

#include "ui/layout/layout_breakpoints.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace orvo {
namespace {

// AppTheme::loadFonts registers substitutes under these exact family names, Inter first for
// SF-Pro-Text, so a spelling changed here alone would lose them.
const QString kMetropolis = QStringLiteral("Metropolis");
const QString kSfPro = QStringLiteral("SF-Pro-Text");

double mix(double a, double b, double t) {
    return a + (b - a) * t;
}

// Blends two optional values; the result is empty only when the chosen side is.
std::optional<double> mixOptional(const std::optional<double>& a, const std::optional<double>& b, double t) {
    if (!a && !b) {
        return std::nullopt;
    }
    // With one side unset there is no number to blend from, so the value switches at the midpoint:
    // from 1.25 to unset, t = 0.4 still gives 1.25 and t = 0.5 gives unset.
    if (!a || !b) {
        return t < 0.5 ? a : b;
    }
    return mix(*a, *b, t);
}

// Channels blend separately and alpha is not multiplied in, so a translucent colour fades in
// opacity and hue independently.
QColor mixColor(const QColor& a, const QColor& b, double t) {
    QColor out;
    out.setRgbF(
        static_cast<float>(mix(a.redF(), b.redF(), t)), static_cast<float>(mix(a.greenF(), b.greenF(), t)),
        static_cast<float>(mix(a.blueF(), b.blueF(), t)), static_cast<float>(mix(a.alphaF(), b.alphaF(), t)));
    return out;
}

// Height comes before spacing here, while TextStyle declares letterSpacing before height, so the
// initialiser swaps them. The colour is 0xAARRGGBB, and fromRgba keeps the alpha byte.
TextStyle style(const QString& family, double size, int weight, QRgb color, std::optional<double> height = {},
                std::optional<double> spacing = {}) {
    return TextStyle{family, size, weight, spacing, height, QColor::fromRgba(color)};
}

} // namespace

double systemTextScale() {
    // Screens exist only under a QGuiApplication; a console process, or a call before the
    // application object exists, falls back to 96 dpi and so to a scale of 1.
    const QScreen* screen = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr
                                ? QGuiApplication::primaryScreen()
                                : nullptr;
    const double dpi = screen != nullptr ? screen->logicalDotsPerInchY() : 96.0;
    return dpi > 0 ? dpi / 96.0 : 1.0;
}

double pointsFromLogicalPixels(double logicalPixels, double systemScale) {
    return pointsFromLogicalPixels(logicalPixels, systemScale, kAppTextScaleDamping);
}

// At 16 pixels, scale 2 and damping 0.33 the damped factor is 1.33, giving 16 × 0.75 × 1.33 / 2 =
// 7.98 points. Drawn at 192 dpi that is 21.28 pixels, or 16 × 1.33.
double pointsFromLogicalPixels(double logicalPixels, double systemScale, std::optional<double> damping) {
    // Points are drawn at the font dpi, which already carries the full desktop factor.
    const double scale = systemScale > 0 ? systemScale : 1.0;
    const double damped = accessibilityTextScale(scale, damping);
    // The floor of 0.75 points, one pixel at 96 dpi, keeps the result positive, as QFont does not
    // accept a point size of zero or less.
    return std::max(0.75, logicalPixels * 72.0 / 96.0 * damped / scale);
}

// The scale is read at the moment of the call, so a font sized earlier keeps its points until it
// is set again.
double pointsFromLogicalPixels(double logicalPixels) {
    return pointsFromLogicalPixels(logicalPixels, systemTextScale());
}

void setLogicalPixelSize(QFont& font, double logicalPixels) {
    font.setPointSizeF(pointsFromLogicalPixels(logicalPixels));
}

void setLogicalPixelSize(QFont& font, double logicalPixels, std::optional<double> damping) {
    font.setPointSizeF(pointsFromLogicalPixels(logicalPixels, systemTextScale(), damping));
}

// The empty damping cancels the desktop factor: 16 pixels at scale 2 become 6 points, which draw
// as 16 pixels at 192 dpi.
void setFixedLogicalPixelSize(QFont& font, double logicalPixels) {
    setLogicalPixelSize(font, logicalPixels, std::nullopt);
}

// 12 points become 16 logical pixels here, then go back to points with the damping applied.
void setLogicalPointSize(QFont& font, double points, std::optional<double> damping) {
    setLogicalPixelSize(font, points * 96.0 / 72.0, damping);
}

QFont appFont(const QString& family, double logicalPixels, int weight) {
    QFont f(family);
    setLogicalPixelSize(f, logicalPixels);
    f.setWeight(static_cast<QFont::Weight>(weight));
    return f;
}

TextStyle TextStyle::lerp(const TextStyle& other, double t) const {
    // The ends return exact copies, free of rounding, and also clamp a t outside 0 to 1.
    if (t <= 0) {
        return *this;
    }
    if (t >= 1) {
        return other;
    }
    TextStyle out;
    out.family = t < 0.5 ? family : other.family;
    out.size = mix(size, other.size, t);
    // Weights snap to the nearest hundred: from 400 to 700, t = 0.25 gives 475 and so 500, and t =
    // 0.5 gives 550, which rounds up to 600.
    out.weight = static_cast<int>(std::lround(mix(weight, other.weight, t) / 100.0) * 100);
    out.letterSpacing = mixOptional(letterSpacing, other.letterSpacing, t);
    out.height = mixOptional(height, other.height, t);
    out.color = mixColor(color, other.color, t);
    return out;
}

// textScale multiplies the size before the desktop damping. Letter spacing is absolute and is not
// multiplied by it.
QFont TextStyle::font(double textScale) const {
    QFont f = appFont(family, size * textScale, weight);
    if (letterSpacing) {
        f.setLetterSpacing(QFont::AbsoluteSpacing, *letterSpacing);
    }
    return f;
}

// Builds the full font first to keep family, weight and letter spacing, then replaces only the
// size.
QFont TextStyle::fixedFont() const {
    QFont f = font();
    setFixedLogicalPixelSize(f, size);
    return f;
}

// An explicit height ignores the desktop's text scale: body gives 15 × 1.3333 = 20 pixels. The
// fallback measures the real font, so it includes the damped scale.
double TextStyle::lineHeightPx(double textScale) const {
    if (height) {
        return *height * size * textScale;
    }
    return QFontMetricsF(font(textScale)).lineSpacing();
}

AppTextTheme AppTextTheme::fromBrightness(Brightness brightness) {
    const bool dark = brightness == Brightness::dark;
    const QRgb text = dark ? 0xFFFFFFFF : 0xFF1C1C1E;
    const QRgb grey = 0xFF6E6E6E;
    const QRgb blue = 0xFF0069A6;
    AppTextTheme t;
    t.headline = style(kMetropolis, 26, 700, text);
    t.screenTitle = style(kMetropolis, 18, 600, text, 1.25);
    t.secondary = style(kSfPro, 16, 400, grey, 1.3846153846);
    t.footnote = style(kSfPro, 14, 400, grey, 1.3846153846);
    t.link = style(kMetropolis, 16, 600, blue);
    t.body = style(kSfPro, 15, 400, text, 1.3333333333, -0.25);
    t.input = style(kMetropolis, 16, 400, text, 1.25);
    t.inputHint = style(kMetropolis, 16, 400, grey, 1.25);
    t.inputLabel = style(kSfPro, 16, 400, grey, 1.25);
    t.inputError = style(kMetropolis, 16, 400, 0xFFED4B44, 1.4285714286);
    t.railLabel = style(kSfPro, 12, 600, grey, 1.3333333333, -0.5);
    t.drawerTitle = style(kMetropolis, 16, 400, text, 1.25);
    t.drawerSubtitle = style(kMetropolis, 12, 400, grey, 1.6666666667);
    t.drawerItem = style(kMetropolis, 16, 400, grey);
    t.drawerBadge = style(kMetropolis, 12, 600, 0xFFFFFFFF);
    t.avatarInitials = style(kMetropolis, 15, 600, blue);
    t.avatarCaption = style(kMetropolis, 9, 600, 0xFFFFFFFF);
    t.listTitle = style(kMetropolis, 22, 400, dark ? 0xFFFFFFFF : blue, 1.0);
    t.listSubtitle = style(kSfPro, 16, 400, dark ? 0xCCFFFFFF : grey, 1.2857142857);
    t.dialogTitle = style(kMetropolis, 18, 600, text, 1.1111111111);
    // Copies the finished inputLabel, so it has to stay below that assignment.
    t.dialogBody = t.inputLabel;
    return t;
}

AppTextTheme AppTextTheme::lerp(const AppTextTheme* other, double t) const {
    if (!other) {
        return *this;
    }
    AppTextTheme out = *this;
    auto mine = styles();
    auto theirs = other->styles();
    // out is not const, so this picks the overload with writable pointers; they point into the
    // copy, leaving both sources unchanged during the loop.
    auto target = out.styles();
    for (int i = 0; i < kStyleCount; ++i) {
        *target[i] = mine[i]->lerp(*theirs[i], t);
    }
    return out;
}

// Both overloads must list the same styles in the same order, since lerp matches them by index. A
// new style goes into both lists and into kStyleCount; a count above the entries would leave null
// pointers that lerp dereferences.
std::array<const TextStyle*, AppTextTheme::kStyleCount> AppTextTheme::styles() const {
    return {&headline,       &screenTitle, &secondary,   &footnote,       &link,          &body,
            &input,          &inputHint,   &inputLabel,  &inputError,     &railLabel,     &drawerTitle,
            &drawerSubtitle, &drawerItem,  &drawerBadge, &avatarInitials, &avatarCaption, &listTitle,
            &listSubtitle,   &dialogTitle, &dialogBody};
}

std::array<TextStyle*, AppTextTheme::kStyleCount> AppTextTheme::styles() {
    return {&headline,       &screenTitle, &secondary,   &footnote,       &link,          &body,
            &input,          &inputHint,   &inputLabel,  &inputError,     &railLabel,     &drawerTitle,
            &drawerSubtitle, &drawerItem,  &drawerBadge, &avatarInitials, &avatarCaption, &listTitle,
            &listSubtitle,   &dialogTitle, &dialogBody};
}

} // namespace orvo

namespace orvo {

// Works in two passes: the first fills every role, the second replaces some outright and recolours
// others, so the later assignments must stay below the earlier ones. Only the dark theme uses
// primary.
ToolkitTextTheme ToolkitTextTheme::fromBrightness(Brightness brightness, const QColor& primary) {
    const bool dark = brightness == Brightness::dark;
    // The toolkit's own colours for the roles the application leaves alone.
    const QRgb strong = dark ? 0xFFFFFFFF : 0xDD000000;
    // The leading byte is opacity: 0xB3 is about 70 % white, 0x8A about 54 % black.
    const QRgb faint = dark ? 0xB3FFFFFF : 0x8A000000;
    const QRgb grey = dark ? 0xFFFFFFFF : 0xFF4A4A4A;
    ToolkitTextTheme t;
    // The Metropolis sizes both themes merge into the toolkit's defaults, with the roles'
    // toolkit colours.
    t.displayLarge = style(kMetropolis, 40, 700, faint);
    t.displayMedium = style(kMetropolis, 20, 400, faint);
    t.displaySmall = style(kMetropolis, 18, 400, faint);
    t.headlineSmall = style(kMetropolis, 24, 400, strong);
    t.titleLarge = style(kMetropolis, 22, 400, strong);
    t.titleMedium = style(kMetropolis, 14, 400, strong);
    // The toolkit's own small title, which neither the merge nor the overrides touch.
    t.titleSmall = style(kMetropolis, 14, 500, dark ? 0xFFFFFFFF : 0xFF000000, std::nullopt, 0.1);
    t.bodyLarge = style(kMetropolis, 15, 400, strong);
    t.bodyMedium = style(kMetropolis, 14, 400, strong);
    t.bodySmall = style(kMetropolis, 12, 400, faint);
    t.labelLarge = style(kMetropolis, 20, 600, strong);
    // The eight overrides, in their order.
    t.titleLarge = style(kMetropolis, 16, 400, grey);
    t.displayLarge = style(kMetropolis, 40, 700, grey);
    if (dark) {
        t.displayLarge.color = primary;
    }
    t.headlineSmall = style(kMetropolis, 16, 400, dark ? 0xFFFFFFFF : 0xFF000000);
    // Only the colour changes for displaySmall, displayMedium and titleMedium; their sizes and
    // weights from the first pass stay.
    t.displaySmall.color = QColor::fromRgba(dark ? 0xFFFFFFFF : 0xFF999999);
    t.displayMedium.color = QColor::fromRgba(0xFF8E8E93);
    t.titleMedium.color = QColor::fromRgba(grey);
    t.bodyMedium = style(kMetropolis, 14, 400, dark ? 0xFFFFFFFF : 0x8A000000);
    t.bodySmall = style(kSfPro, 13, 400, dark ? 0xFFFFFFFF : 0xFF6E6E6E, 1.15, -0.31);
    // The light theme keeps bodyLarge at 15 pixels, so a blend between the themes also moves its
    // size, through 14.5 at the midpoint.
    if (dark) {
        t.bodyLarge = style(kMetropolis, 14, 400, 0xFFFFFFFF);
    }
    return t;
}

ToolkitTextTheme ToolkitTextTheme::lerp(const ToolkitTextTheme& other, double t) const {
    ToolkitTextTheme out;
    const auto mine = roles();
    const auto theirs = other.roles();
    // roles() gives only const pointers, so the writable targets are listed by hand, in the same
    // order as roles().
    TextStyle* target[kRoleCount] = {&out.displayLarge,  &out.displayMedium, &out.displaySmall,
                                     &out.headlineSmall, &out.titleLarge,    &out.titleMedium,
                                     &out.titleSmall,    &out.bodyLarge,     &out.bodyMedium,
                                     &out.bodySmall,     &out.labelLarge};
    for (int i = 0; i < kRoleCount; ++i) {
        *target[i] = mine[i]->lerp(*theirs[i], t);
    }
    return out;
}

std::array<const TextStyle*, ToolkitTextTheme::kRoleCount> ToolkitTextTheme::roles() const {
    return {&displayLarge, &displayMedium, &displaySmall, &headlineSmall, &titleLarge, &titleMedium,
            &titleSmall,   &bodyLarge,     &bodyMedium,   &bodySmall,     &labelLarge};
}

} // namespace orvo
