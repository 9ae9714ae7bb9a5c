#pragma once

#include "ui/theme/app_theme_data.h"

#include <QColor>

class QAbstractButton;
class QWidget;

namespace orvo {

// Fills the widget's background with a colour of the current theme, again at every
// switch between light and dark.
void followThemedBackground(QWidget* widget, QColor (*colorOf)(const AppThemeData& theme));

// Draws the widget's text (a label's, a button's) in a colour of the current theme, again at every
// switch between light and dark.
void followThemedText(QWidget* widget, QColor (*colorOf)(const AppThemeData& theme));

// Draws the button's Material icon at `size` in a colour of the current theme, again at every
// change of the theme (light and dark, the configured primary colour).
void followThemedIcon(QAbstractButton* button, char16_t material, int size,
                      QColor (*colorOf)(const AppThemeData& theme));

// A text button's colours: the theme's text-button foreground, its disabled foreground while
// disabled; again at every switch between light and dark.
void followTextButtonColors(QWidget* button);

// The theme's card colour, the usual pick.
inline QColor cardColorOf(const AppThemeData& theme) {
    return theme.card;
}

} // namespace orvo
