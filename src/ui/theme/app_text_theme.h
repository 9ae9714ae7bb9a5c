#pragma once

#include <QColor>
#include <QFont>
#include <QString>

#include <array>
#include <optional>

namespace orvo {

enum class Brightness { light, dark };

// Sizes are logical pixels, set on fonts as points so that code scaling a font's
// point size keeps working (a pixel-sized font answers -1). A desktop set to larger
// text (a font dpi above 96) enlarges the text only by a damped part of its factor,
// as large text would otherwise break the fixed-size layouts.
inline constexpr double kAppTextScaleDamping = 0.33;
// The desktop's text scale: the primary screen's font dpi over 96; 1 without a screen.
double systemTextScale();
// The point size that draws `logicalPixels` damped under the given desktop text scale.
double pointsFromLogicalPixels(double logicalPixels, double systemScale);
// The same under the desktop's current text scale.
double pointsFromLogicalPixels(double logicalPixels);
void setLogicalPixelSize(QFont& font, double logicalPixels);

// A view's own damping of the desktop's text scale (an AccessibilityWrapper around it), in place of
// the client's default: with a factor f the text grows by 1 + (s − 1) × f above a desktop scale s of 1;
// without a factor it keeps its designed size, and it never shrinks below that.
inline constexpr double kScrollToTopTextDamping = 0.25;
inline constexpr double kTimelineTextDamping = 0.2;
double pointsFromLogicalPixels(double logicalPixels, double systemScale, std::optional<double> damping);
void setLogicalPixelSize(QFont& font, double logicalPixels, std::optional<double> damping);
// Titles, avatars, count badges and the status row: the designed size at any desktop scale.
void setFixedLogicalPixelSize(QFont& font, double logicalPixels);
// A size given in points at the normal text size (96 dpi), set as its logical pixels with the
// same damping.
void setLogicalPointSize(QFont& font, double points, std::optional<double> damping);
// A font of `family` at a size in logical pixels and a weight (100..900).
QFont appFont(const QString& family, double logicalPixels, int weight = 400);

// One named text style: family, size in logical pixels, weight (100..900),
// optional letter spacing and line height (a multiple of the size), colour.
struct TextStyle {
    QString family;
    double size = 14;
    int weight = 400;
    std::optional<double> letterSpacing;
    std::optional<double> height;
    QColor color;

    bool operator==(const TextStyle&) const = default;

    // The style interpolated towards `other` at t (sizes, weights, spacing,
    // height and colour blend; the family switches at t = 0.5).
    TextStyle lerp(const TextStyle& other, double t) const;
    // A QFont of the style at a text scale.
    QFont font(double textScale = 1.0) const;
    // The style's font at its designed size whatever the desktop's text scale (titles).
    QFont fixedFont() const;
    // Line height in pixels: height × size, or the font's own line spacing.
    double lineHeightPx(double textScale = 1.0) const;
};

// The application's own 21 text styles, in this order.
struct AppTextTheme {
    TextStyle headline, screenTitle, secondary, footnote, link, body, input, inputHint, inputLabel,
        inputError, railLabel, drawerTitle, drawerSubtitle, drawerItem, drawerBadge, avatarInitials,
        avatarCaption, listTitle, listSubtitle, dialogTitle, dialogBody;

    static constexpr int kStyleCount = 21;

    bool operator==(const AppTextTheme&) const = default;

    static AppTextTheme fromBrightness(Brightness brightness);
    // Every style blended at t; without another record, this one.
    AppTextTheme lerp(const AppTextTheme* other, double t) const;

    // The styles in table order, for iteration.
    std::array<const TextStyle*, kStyleCount> styles() const;
    std::array<TextStyle*, kStyleCount> styles();
};

// The toolkit's general text roles under the application's own styles, as both themes set them:
// Metropolis sizes merged into the defaults, then eight roles overridden. Views that name a role
// of "the theme" (its display-large or medium body text) read it here.
struct ToolkitTextTheme {
    TextStyle displayLarge, displayMedium, displaySmall, headlineSmall, titleLarge, titleMedium, titleSmall,
        bodyLarge, bodyMedium, bodySmall, labelLarge;

    static constexpr int kRoleCount = 11;

    bool operator==(const ToolkitTextTheme&) const = default;

    // The roles of the light or the dark theme built from `primary`.
    static ToolkitTextTheme fromBrightness(Brightness brightness, const QColor& primary);
    ToolkitTextTheme lerp(const ToolkitTextTheme& other, double t) const;

    std::array<const TextStyle*, kRoleCount> roles() const;
};

} // namespace orvo
