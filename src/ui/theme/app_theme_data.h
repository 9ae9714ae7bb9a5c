#pragma once

#include "ui/theme/app_text_theme.h"

#include <QColor>
#include <QPalette>

#include <optional>

namespace orvo {

// The colour-scheme roles other views read by name.
struct ColorScheme {
    QColor primary, secondary, onPrimary, onSecondary, primaryContainer, onPrimaryContainer,
        secondaryContainer, onSecondaryContainer, tertiary, onTertiary, tertiaryContainer,
        onTertiaryContainer, inversePrimary, inverseSurface, onInverseSurface, surface, onSurface,
        surfaceVariant, onSurfaceVariant, background, outline, onErrorContainer;
    bool operator==(const ColorScheme&) const = default;
};

// A complete theme: the colours of the themes' table, the colour scheme and
// the application's text styles.
struct AppThemeData {
    Brightness brightness = Brightness::light;
    QString fontFamily = QStringLiteral("Metropolis");
    QColor primaryColor;
    QColor scaffoldBackground;
    QColor canvas;
    QColor secondaryHeader;
    QColor disabled;
    QColor divider;
    double dividerThickness = 0.5;
    QColor dialogBackground;
    QColor card;
    QColor appBarBackground;
    QColor appBarActionIcon;
    QColor filledButtonBackground;
    QColor filledButtonDisabledBackground;
    QColor filledButtonForeground;
    QColor textButtonForeground;
    QColor textButtonDisabledForeground;
    QColor inputBorder;        // default and focused
    QColor inputBorderEnabled; // enabled, not focused
    QColor inputBorderDisabled;
    double inputBorderRadius = 12;
    double inputBorderWidth = 1.5;
    QColor hintColor;
    ColorScheme scheme;
    AppTextTheme textTheme;
    ToolkitTextTheme toolkitText;

    bool operator==(const AppThemeData&) const = default;

    static AppThemeData light(std::optional<QColor> primaryColor = std::nullopt);
    static AppThemeData dark(std::optional<QColor> primaryColor = std::nullopt);
    // The theme between two themes at t: colours, sizes and text styles blend; the
    // brightness and the font switch at t = 0.5.
    static AppThemeData lerp(const AppThemeData& a, const AppThemeData& b, double t);

    bool isDark() const { return brightness == Brightness::dark; }
    bool isLight() const { return brightness == Brightness::light; }
    const AppTextTheme& appTextTheme() const { return textTheme; }

    // The divider side drawn by the two-pane layout, the rail and the bottom bars.
    QColor tcdBorderSideColor() const;
    // A widget palette carrying the theme's colours.
    QPalette palette() const;
};

} // namespace orvo
