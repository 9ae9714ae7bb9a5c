/*
 * Keeps widgets coloured by the current theme. Each helper wraps its recolouring in a function and
 * hands it to followTheme, which runs it at once and again whenever AppTheme signals a change. The
 * helpers capture raw widget pointers, which is sound because the widget is also the owner that
 * ends the connection.
 */
#include "ui/theme/themed_background.h"

#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"

#include <QAbstractButton>
#include <QPalette>
#include <QWidget>

namespace orvo {

void followTheme(QObject* owner, std::function<void(const AppThemeData& theme)> apply) {
    apply(currentTheme());
    // The owner is the connection's context object, so Qt drops the connection when it is
    // destroyed and the captured pointers are not used after that. Each call adds another
    // connection; following twice runs both functions at every change.
    QObject::connect(&AppTheme::instance(), &AppTheme::changed, owner,
                     [apply = std::move(apply)] { apply(currentTheme()); });
}

void followThemedBackground(QWidget* widget, QColor (*colorOf)(const AppThemeData& theme)) {
    // Qt fills a child widget's background from its palette only with this flag set; without it
    // the Window colour below would not show.
    widget->setAutoFillBackground(true);
    followTheme(widget, [widget, colorOf](const AppThemeData& theme) {
        QPalette palette = widget->palette();
        palette.setColor(QPalette::Window, colorOf(theme));
        widget->setPalette(palette);
    });
}

void followThemedText(QWidget* widget, QColor (*colorOf)(const AppThemeData& theme)) {
    followTheme(widget, [widget, colorOf](const AppThemeData& theme) {
        QPalette palette = widget->palette();
        const QColor color = colorOf(theme);
        // Labels draw with WindowText and buttons with ButtonText, so both roles are set and one
        // helper serves either.
        palette.setColor(QPalette::WindowText, color);
        palette.setColor(QPalette::ButtonText, color);
        widget->setPalette(palette);
    });
}

void followThemedIcon(QAbstractButton* button, char16_t material, int size,
                      QColor (*colorOf)(const AppThemeData& theme)) {
    followTheme(button, [button, material, size, colorOf](const AppThemeData& theme) {
        AppIcons::apply(button, material, size, colorOf(theme));
    });
}

void followThemedStyleSheet(QWidget* widget, std::function<QString(const AppThemeData& theme)> sheetOf) {
    followTheme(widget, [widget, sheetOf = std::move(sheetOf)](const AppThemeData& theme) {
        // Setting a sheet polishes the widget and its children again: only when it differs.
        const QString sheet = sheetOf(theme);
        if (sheet != widget->styleSheet()) {
            widget->setStyleSheet(sheet);
        }
    });
}

void followTextButtonColors(QWidget* button) {
    followTheme(button, [button](const AppThemeData& theme) {
        QPalette palette = button->palette();
        // A palette keeps separate colours for its three groups; setting the role without a group
        // would overwrite the disabled colour too.
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            palette.setColor(group, QPalette::ButtonText, theme.textButtonForeground);
        }
        palette.setColor(QPalette::Disabled, QPalette::ButtonText, theme.textButtonDisabledForeground);
        button->setPalette(palette);
    });
}

} // namespace orvo
