#include "ui/theme/themed_background.h"

#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"

#include <QAbstractButton>
#include <QPalette>
#include <QWidget>

namespace orvo {

void followThemedBackground(QWidget* widget, QColor (*colorOf)(const AppThemeData& theme)) {
    widget->setAutoFillBackground(true);
    const auto apply = [widget, colorOf] {
        QPalette palette = widget->palette();
        palette.setColor(QPalette::Window, colorOf(currentTheme()));
        widget->setPalette(palette);
    };
    apply();
    QObject::connect(&AppTheme::instance(), &AppTheme::changed, widget, apply);
}

void followThemedText(QWidget* widget, QColor (*colorOf)(const AppThemeData& theme)) {
    const auto apply = [widget, colorOf] {
        QPalette palette = widget->palette();
        const QColor color = colorOf(currentTheme());
        palette.setColor(QPalette::WindowText, color);
        palette.setColor(QPalette::ButtonText, color);
        widget->setPalette(palette);
    };
    apply();
    QObject::connect(&AppTheme::instance(), &AppTheme::changed, widget, apply);
}

void followThemedIcon(QAbstractButton* button, char16_t material, int size,
                      QColor (*colorOf)(const AppThemeData& theme)) {
    const auto apply = [button, material, size, colorOf] {
        AppIcons::apply(button, material, size, colorOf(currentTheme()));
    };
    apply();
    QObject::connect(&AppTheme::instance(), &AppTheme::changed, button, apply);
}

void followTextButtonColors(QWidget* button) {
    const auto apply = [button] {
        const AppThemeData& theme = currentTheme();
        QPalette palette = button->palette();
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            palette.setColor(group, QPalette::ButtonText, theme.textButtonForeground);
        }
        palette.setColor(QPalette::Disabled, QPalette::ButtonText, theme.textButtonDisabledForeground);
        button->setPalette(palette);
    };
    apply();
    QObject::connect(&AppTheme::instance(), &AppTheme::changed, button, apply);
}

} // namespace orvo
