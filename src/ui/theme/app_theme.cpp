#include "ui/theme/app_theme.h"

#include "foundation/log/app_log.h"
#include "ui/theme/color_extension.h"

#include <QApplication>
#include <QDir>
#include <QFontDatabase>

namespace orvo {

AppTheme& AppTheme::instance() {
    static AppTheme theme;
    return theme;
}

AppTheme::AppTheme() {
    rebuild();
}

void AppTheme::setPrimaryColorText(const std::optional<QString>& text) {
    if (m_built && text == m_primaryText) {
        return;
    }
    m_primaryText = text;
    rebuild();
    Q_EMIT changed();
}

void AppTheme::setBrightness(Brightness brightness) {
    if (brightness == m_brightness) {
        return;
    }
    m_brightness = brightness;
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        QApplication::setPalette(current().palette());
    }
    Q_EMIT changed();
}

void AppTheme::rebuild() {
    QColor primary = QColor::fromRgba(ColorExtension::kDefaultPrimary);
    try {
        primary = ColorExtension::fromHex(m_primaryText);
    } catch (const std::exception&) {
        AppLog::warn(QStringLiteral("Malformed primary colour in the app configuration"));
    }
    m_light = AppThemeData::light(primary);
    m_dark = AppThemeData::dark(primary);
    m_built = true;
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        QApplication::setPalette(current().palette());
    }
}

int AppTheme::loadFonts(const QString& metropolisDir) {
    const QString dir = metropolisDir.isEmpty() ? QStringLiteral(ORVO_METROPOLIS_DIR) : metropolisDir;
    int loaded = 0;
    const QStringList files =
        QDir(dir).entryList({QStringLiteral("metropolis-latin-*-normal.woff")}, QDir::Files);
    for (const QString& file : files) {
        if (QFontDatabase::addApplicationFont(QDir(dir).filePath(file)) >= 0) {
            ++loaded;
        }
    }
    if (loaded == 0) {
        AppLog::warn(QStringLiteral("Metropolis font files not found; run scripts/setup"));
    }
    // Debian's Inter stands in for the proprietary second face; emoji fall back
    // to Noto Color Emoji.
    QFont::insertSubstitutions(QStringLiteral("SF-Pro-Text"),
                               {QStringLiteral("Inter"), QStringLiteral("Noto Color Emoji")});
    QFont::insertSubstitutions(QStringLiteral("Metropolis"), {QStringLiteral("Noto Color Emoji")});
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        QFont base(QStringLiteral("Metropolis"));
        base.setPixelSize(14);
        QApplication::setFont(base);
    }
    return loaded;
}

} // namespace orvo
