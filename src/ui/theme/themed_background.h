#pragma once

#include "ui/theme/app_theme_data.h"

#include <QColor>
#include <QString>

#include <functional>

class QAbstractButton;
class QObject;
class QWidget;

namespace orvo {

// Runs `apply` with the theme in force now, and again at every change of the theme (light and
// dark, the configured primary colour, each step of a fade) for as long as `owner` lives. The
// shape under the helpers below, for views whose colours are not one palette role or icon.
void followTheme(QObject* owner, std::function<void(const AppThemeData& theme)> apply);

// Fills the widget's background with a colour of the current theme, again at every change of
// the theme.
void followThemedBackground(QWidget* widget, QColor (*colorOf)(const AppThemeData& theme));

// Draws the widget's text (a label's, a button's) in a colour of the current theme, again at every
// change of the theme.
void followThemedText(QWidget* widget, QColor (*colorOf)(const AppThemeData& theme));

// Draws the button's Material icon at `size` in a colour of the current theme, again at every
// change of the theme (light and dark, the configured primary colour).
void followThemedIcon(QAbstractButton* button, char16_t material, int size,
                      QColor (*colorOf)(const AppThemeData& theme));

// The widget's style sheet, built from the current theme, again at every change of the theme:
// for views that colour themselves through a sheet.
void followThemedStyleSheet(QWidget* widget, std::function<QString(const AppThemeData& theme)> sheetOf);

// A text button's colours: the theme's text-button foreground, its disabled foreground while
// disabled; again at every change of the theme.
void followTextButtonColors(QWidget* button);

// The theme's card colour, the usual pick.
inline QColor cardColorOf(const AppThemeData& theme) {
    return theme.card;
}

// The configured primary colour of the theme.
inline QColor primaryColorOf(const AppThemeData& theme) {
    return theme.primaryColor;
}

} // namespace orvo
