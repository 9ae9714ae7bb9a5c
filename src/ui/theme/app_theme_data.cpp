/*
 * Builds the light and dark themes from an optional primary colour, blends two finished themes,
 * and derives a widget palette from one. The two builders fill the same fields, partly from fixed
 * colours and partly from the primary, so the blend can pair the themes field by field. The blend
 * works on complete themes and returns another complete theme, which can give a palette like the
 * ones it came from. Nothing here keeps state between calls: each function returns a new value.
 */
#include "ui/theme/app_theme_data.h"

#include "ui/theme/color_extension.h"

#include <algorithm>
#include <cmath>

namespace orvo {
namespace {

// Reads the number as alpha, red, green, blue. QColor's own constructor from a QRgb drops the
// alpha, so 0x1F000000 would turn into solid black instead of black at 31/255, about 12 %.
QColor c(QRgb rgba) {
    return QColor::fromRgba(rgba);
}

// Blends channel by channel, alpha included. An invalid colour has no channels to mix, so the
// result then switches from one input to the other at t = 0.5.
QColor appThemeDataMix(const QColor& a, const QColor& b, double t) {
    if (!a.isValid() || !b.isValid()) {
        return t < 0.5 ? a : b;
    }
    // Half way from 0x00000000 to 0xFF1C1C1E this gives alpha 0.5 and red 14 of 255, so a bar that
    // is transparent in one theme fades in.
    const auto at = [t](float x, float y) { return static_cast<float>(x + (y - x) * t); };
    QColor out;
    out.setRgbF(at(a.redF(), b.redF()), at(a.greenF(), b.greenF()), at(a.blueF(), b.blueF()),
                at(a.alphaF(), b.alphaF()));
    return out;
}

// `colour` lifted towards white just far enough to read as text on `surface`: a dark brand
// colour keeps its hue but stays legible on the dark theme's surfaces.
QColor readableOn(const QColor& colour, const QColor& surface) {
    // The smallest contrast the web's accessibility guidelines accept for normal-sized text.
    constexpr double kReadable = 4.5;
    // Goes up in steps of 5 %. Step 0 tests the colour untouched, so one that is already legible
    // comes back unchanged, and step 20 is pure white.
    for (int step = 0; step <= 20; ++step) {
        const QColor lifted = appThemeDataMix(colour, QColor(Qt::white), step / 20.0);
        if (ColorExtension::contrastRatio(lifted, surface) >= kReadable) {
            return lifted;
        }
    }
    // Reached only when white itself misses the ratio, which takes a fairly light surface. On the
    // dark scaffold 0xFF1C1C1E white has a contrast of about 17.
    return QColor(Qt::white);
}

} // namespace

// The primary is settled first because later lines copy it into the icon, text button, border and
// scheme colours; a field that reads it before that line would get an invalid colour.
AppThemeData AppThemeData::light(std::optional<QColor> primaryColor) {
    AppThemeData t;
    t.brightness = Brightness::light;
    t.primaryColor = primaryColor.value_or(c(0xFF0069A6));
    t.scaffoldBackground = c(0xFFFFFFFF);
    t.canvas = c(0xFFFAFAFA);
    t.secondaryHeader = c(0xFFE4E4E6);
    t.disabled = c(0xFFFFFFFF);
    t.divider = c(0x1F000000);
    t.dialogBackground = c(0xFFFFFFFF);
    t.card = c(0xFFFFFFFF);
    // Alpha 0: the bar's background adds no colour of its own over what lies behind it.
    t.appBarBackground = c(0x00000000);
    t.appBarActionIcon = t.primaryColor;
    // The filled buttons keep the product blue whatever the configured colour: their white
    // label stays legible on a light organisation colour.
    t.filledButtonBackground = c(0xFF0069A6);
    t.filledButtonDisabledBackground = c(0xFFE2E2EA);
    t.filledButtonForeground = c(0xFFFFFFFF);
    t.textButtonForeground = t.primaryColor;
    t.textButtonDisabledForeground = c(0xFF6E6E6E);
    t.inputBorder = t.primaryColor;
    t.inputBorderEnabled = c(0xFF6E6E6E);
    t.inputBorderDisabled = c(0x42000000);
    t.hintColor = c(0x99000000);
    // A reference, so the assignments below land in the returned theme; a copy would leave its
    // scheme without colours.
    ColorScheme& s = t.scheme;
    s.primary = s.secondary = t.primaryColor;
    s.onPrimary = c(0xFFFFFFFF);
    s.onSecondary = c(0xFFFFFFFF);
    s.primaryContainer = c(0xFFF4F4F4);
    s.onPrimaryContainer = c(0xFF000000);
    s.secondaryContainer = c(0xFF747474);
    s.onSecondaryContainer = c(0xFFFFFFFF);
    s.tertiary = c(0xFF1C1C1E);
    s.onTertiary = c(0x4C3C3C43);
    s.tertiaryContainer = c(0xFF8E8594);
    s.onTertiaryContainer = c(0xFFF5F5F5);
    s.inversePrimary = c(0xFFE5E5E7);
    s.inverseSurface = c(0x1F000000);
    s.onInverseSurface = c(0xFF898989);
    s.surface = c(0xFF26252A);
    s.onSurface = c(0xFF707070);
    s.surfaceVariant = c(0xFF8F8F8F);
    s.onSurfaceVariant = c(0xFF6E6E6E);
    s.background = c(0xFF9E9E9E);
    s.outline = c(0xDD000000);
    s.onErrorContainer = c(0xFF000000);
    t.textTheme = AppTextTheme::fromBrightness(Brightness::light);
    // The toolkit styles take the settled primary, default included, and not the optional
    // argument.
    t.toolkitText = ToolkitTextTheme::fromBrightness(Brightness::light, t.primaryColor);
    return t;
}

// Mirrors light() field by field, but the default primary is white. What lies on the primary
// therefore has to be worked out from it and cannot be a fixed white.
AppThemeData AppThemeData::dark(std::optional<QColor> primaryColor) {
    AppThemeData t;
    t.brightness = Brightness::dark;
    t.primaryColor = primaryColor.value_or(c(0xFFFFFFFF));
    t.scaffoldBackground = c(0xFF1C1C1E);
    t.canvas = c(0xFF171717);
    t.secondaryHeader = c(0xFF171717);
    t.disabled = c(0x1FFFFFFF);
    t.divider = c(0x1FFFFFFF);
    // Alpha 0xCC is 204/255, so a dialog is 80 % opaque and a fifth of what lies behind it shows
    // through.
    t.dialogBackground = c(0xCC464646);
    t.card = c(0xFF343434);
    t.appBarBackground = c(0xFF1C1C1E);
    t.appBarActionIcon = c(0xFFFFFFFF);
    // The product blue, as in the light theme (the dark theme's default primary is white).
    t.filledButtonBackground = c(0xFF0069A6);
    t.filledButtonDisabledBackground = c(0xFFE2E2EA);
    t.filledButtonForeground = c(0xFFFFFFFF);
    // Text buttons (a dialog's Cancel) lie on the dark surfaces, not on the brand colour.
    t.textButtonForeground = readableOn(t.primaryColor, t.scaffoldBackground);
    t.textButtonDisabledForeground = c(0xFF6E6E6E);
    t.inputBorder = t.primaryColor;
    t.inputBorderEnabled = c(0xFFE2E2EA);
    t.inputBorderDisabled = c(0x3DFFFFFF);
    t.hintColor = c(0x99FFFFFF);
    ColorScheme& s = t.scheme;
    s.primary = s.secondary = t.primaryColor;
    // Depends on the fill: the default white primary gets near-black text, while a dark configured
    // colour gets white.
    s.onPrimary = ColorExtension::textOn(s.primary);
    s.onSecondary = ColorExtension::textOn(s.secondary);
    s.primaryContainer = c(0xFF1C1C1E);
    s.onPrimaryContainer = c(0xFF000000);
    s.secondaryContainer = c(0xFFFFFFFF);
    // The on-secondary colour of controls drawn over a secondary-coloured bar.
    s.onSecondaryContainer = s.onSecondary;
    s.tertiary = c(0xFFFFFFFF);
    s.onTertiary = c(0xB3FFFFFF);
    s.tertiaryContainer = c(0xFFFFFFFF);
    s.onTertiaryContainer = c(0xFF000000);
    s.inversePrimary = c(0xFF343434);
    s.inverseSurface = c(0xFF343434);
    s.onInverseSurface = c(0xFFFFFFFF);
    s.surface = c(0xFFD8D8D8);
    s.onSurface = c(0xFFFFFFFF);
    s.surfaceVariant = c(0xFFFFFFFF);
    s.onSurfaceVariant = c(0xFFF6F6F6);
    s.background = c(0xFF000000);
    s.outline = c(0xFFFFFFFF);
    s.onErrorContainer = c(0xFF343434);
    t.textTheme = AppTextTheme::fromBrightness(Brightness::dark);
    t.toolkitText = ToolkitTextTheme::fromBrightness(Brightness::dark, t.primaryColor);
    return t;
}

// Both ends return an exact copy of their theme, so a finished blend compares equal to the target
// with no rounding left over. Values of t outside 0 to 1 are held to the ends and never overshoot.
AppThemeData AppThemeData::lerp(const AppThemeData& a, const AppThemeData& b, double t) {
    if (t <= 0) {
        return a;
    }
    if (t >= 1) {
        return b;
    }
    // The copy supplies what is not mixed below, the brightness and the font family. isDark()
    // therefore flips at t = 0.5, and so does everything chosen through it.
    AppThemeData out = t < 0.5 ? a : b;
    // The list has to name each colour member of AppThemeData. One that is left out still
    // compiles, but it would jump at t = 0.5 instead of blending.
    for (QColor AppThemeData::*field :
         {&AppThemeData::primaryColor, &AppThemeData::scaffoldBackground, &AppThemeData::canvas,
          &AppThemeData::secondaryHeader, &AppThemeData::disabled, &AppThemeData::divider,
          &AppThemeData::dialogBackground, &AppThemeData::card, &AppThemeData::appBarBackground,
          &AppThemeData::appBarActionIcon, &AppThemeData::filledButtonBackground,
          &AppThemeData::filledButtonDisabledBackground, &AppThemeData::filledButtonForeground,
          &AppThemeData::textButtonForeground, &AppThemeData::textButtonDisabledForeground,
          &AppThemeData::inputBorder, &AppThemeData::inputBorderEnabled, &AppThemeData::inputBorderDisabled,
          &AppThemeData::hintColor}) {
        out.*field = appThemeDataMix(a.*field, b.*field, t);
    }
    // The same rule holds for the scheme: a role added to ColorScheme needs an entry here.
    for (QColor ColorScheme::*role : {&ColorScheme::primary,
                                      &ColorScheme::secondary,
                                      &ColorScheme::onPrimary,
                                      &ColorScheme::onSecondary,
                                      &ColorScheme::primaryContainer,
                                      &ColorScheme::onPrimaryContainer,
                                      &ColorScheme::secondaryContainer,
                                      &ColorScheme::onSecondaryContainer,
                                      &ColorScheme::tertiary,
                                      &ColorScheme::onTertiary,
                                      &ColorScheme::tertiaryContainer,
                                      &ColorScheme::onTertiaryContainer,
                                      &ColorScheme::inversePrimary,
                                      &ColorScheme::inverseSurface,
                                      &ColorScheme::onInverseSurface,
                                      &ColorScheme::surface,
                                      &ColorScheme::onSurface,
                                      &ColorScheme::surfaceVariant,
                                      &ColorScheme::onSurfaceVariant,
                                      &ColorScheme::background,
                                      &ColorScheme::outline,
                                      &ColorScheme::onErrorContainer}) {
        out.scheme.*role = appThemeDataMix(a.scheme.*role, b.scheme.*role, t);
    }
    // Both builders leave the three sizes at their defaults, so between light and dark this gives
    // 0.5 + 0 * t = 0.5. It moves only for themes whose sizes differ.
    out.dividerThickness = a.dividerThickness + (b.dividerThickness - a.dividerThickness) * t;
    out.inputBorderRadius = a.inputBorderRadius + (b.inputBorderRadius - a.inputBorderRadius) * t;
    out.inputBorderWidth = a.inputBorderWidth + (b.inputBorderWidth - a.inputBorderWidth) * t;
    out.textTheme = a.textTheme.lerp(&b.textTheme, t);
    out.toolkitText = a.toolkitText.lerp(b.toolkitText, t);
    return out;
}

// Both are about 38 % opaque, white on dark and black on light. The choice follows the brightness,
// so during a blend it switches at the half and does not fade.
QColor AppThemeData::tcdBorderSideColor() const {
    return isDark() ? c(0x62FFFFFF) : c(0x61000000);
}

// Each colour is set without a colour group, which makes Qt apply it to active, inactive and
// disabled widgets alike.
QPalette AppThemeData::palette() const {
    QPalette p;
    // Chosen by brightness and not stored in the theme, so within a blend the text colour switches
    // at t = 0.5 while the backgrounds move gradually.
    const QColor text = isDark() ? c(0xFFFFFFFF) : c(0xFF1C1C1E);
    p.setColor(QPalette::Window, scaffoldBackground);
    p.setColor(QPalette::Base, scaffoldBackground);
    p.setColor(QPalette::AlternateBase, secondaryHeader);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Button, scaffoldBackground);
    p.setColor(QPalette::Highlight, primaryColor);
    p.setColor(QPalette::Link, primaryColor);
    // Has to stay paired with Highlight: onPrimary is the scheme's colour for text lying on the
    // primary.
    p.setColor(QPalette::HighlightedText, scheme.onPrimary);
    p.setColor(QPalette::PlaceholderText, c(0xFF6E6E6E));
    p.setColor(QPalette::Mid, divider);
    return p;
}

} // namespace orvo
