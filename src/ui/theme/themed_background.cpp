#include "ui/theme/themed_background.h"

#include "ui/theme/app_theme.h"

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

} // namespace orvo
