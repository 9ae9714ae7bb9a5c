#pragma once

#include "ui/theme/app_text_theme.h"

#include <QImage>
#include <QString>

namespace orvo {

class AssetManager {
public:
    // "assets/images/logo_light.png" or "assets/images/logo_dark.png".
    static QString imagePath(Brightness brightness) {
        return QStringLiteral("assets/images/logo_") +
               (brightness == Brightness::dark ? QStringLiteral("dark") : QStringLiteral("light")) +
               QStringLiteral(".png");
    }
    // The logo from the compiled-in resources; null when the build carries none.
    static QImage getImage(Brightness brightness) {
        return QImage(QStringLiteral(":/") + imagePath(brightness));
    }
};

} // namespace orvo
