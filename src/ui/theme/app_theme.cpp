#include "ui/theme/app_theme.h"

#include "foundation/log/app_log.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/color_extension.h"
#include "ui/theme/color_scheme_watcher.h"
#include "ui/theme/kit_style.h"

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QResource>
#include <QVariantAnimation>
#include <QWidget>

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
    if (m_transition) {
        m_transition->stop();
    }
    m_transitioning = false;
    m_primaryText = text;
    rebuild();
    Q_EMIT changed();
}

void AppTheme::animatePrimaryColorText(const std::optional<QString>& text) {
    if (m_built && text == m_primaryText) {
        return;
    }
    if (!QCoreApplication::instance()) {
        setPrimaryColorText(text);
        return;
    }
    // The blend starts from what is shown now, which stays in force while the themes are
    // rebuilt under it.
    m_blendFrom = current();
    m_blend = m_blendFrom;
    m_transitioning = true;
    m_primaryText = text;
    rebuild();
    startTransition(m_brightness);
}

void AppTheme::setBrightness(Brightness brightness) {
    const bool wasTransitioning = m_transitioning;
    if (m_transition) {
        m_transition->stop();
    }
    m_transitioning = false;
    if (brightness == m_brightness && !wasTransitioning) {
        return;
    }
    m_brightness = brightness;
    applyPalette();
    Q_EMIT changed();
}

void AppTheme::animateBrightness(Brightness brightness) {
    if (!m_transitioning && brightness == m_brightness) {
        return;
    }
    if (!QCoreApplication::instance()) {
        setBrightness(brightness);
        return;
    }
    // A change during a change starts from what is shown now.
    m_blendFrom = current();
    startTransition(brightness);
}

void AppTheme::startTransition(Brightness brightness) {
    if (!m_transition) {
        m_transition = new QVariantAnimation(QCoreApplication::instance());
        m_transition->setStartValue(0.0);
        m_transition->setEndValue(1.0);
        m_transition->setDuration(kTransitionMs);
        QObject::connect(
            m_transition.data(), &QVariantAnimation::valueChanged, this, [this](const QVariant& t) {
                if (!m_transitioning) {
                    return;
                }
                m_blend = AppThemeData::lerp(m_blendFrom, m_brightness == Brightness::dark ? m_dark : m_light,
                                             t.toDouble());
                applyPalette();
                Q_EMIT changed();
            });
        QObject::connect(m_transition.data(), &QVariantAnimation::finished, this, [this] {
            m_transitioning = false;
            applyPalette();
            Q_EMIT changed();
        });
    }
    m_transition->stop();
    m_brightness = brightness;
    m_blend = m_blendFrom;
    m_transitioning = true;
    m_transition->start();
}

void AppTheme::followDesktopScheme(const QDBusConnection& bus) {
    delete m_follower.data();
    auto* watcher = new ColorSchemeWatcher(bus, QCoreApplication::instance());
    m_follower = watcher;
    // The setting the desktop had at start is in force from the first drawing: a window that
    // faded from light to dark as it opened would flash white.
    connect(watcher, &ColorSchemeWatcher::startingBrightness, this,
            [this](Brightness brightness) { setBrightness(brightness); });
    connect(watcher, &ColorSchemeWatcher::brightnessChanged, this,
            [this](Brightness brightness) { animateBrightness(brightness); });
    watcher->start();
}

void AppTheme::applyPalette() {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) {
        return;
    }
    // Before the palette: a new style resets the application's palette to its own.
    if (!qobject_cast<KitStyle*>(QApplication::style())) {
        QApplication::setStyle(new KitStyle);
    }
    const AppThemeData& theme = current();
    const QPalette palette = theme.palette();
    QApplication::setPalette(palette);
    // Tool buttons are the desktop's text buttons: their labels take the text-button
    // colours by default. A class palette replaces the application's for that class
    // (it is not merged), so it is built from the whole palette, after it. A button
    // or parent with its own ButtonText, or a style sheet colour, keeps its own;
    // icons carry their colour in their pixmaps, and arrows draw in WindowText.
    QPalette textButtons = palette;
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        textButtons.setColor(group, QPalette::ButtonText, theme.textButtonForeground);
    }
    textButtons.setColor(QPalette::Disabled, QPalette::ButtonText, theme.textButtonDisabledForeground);
    QApplication::setPalette(textButtons, "QToolButton");
    // Views that paint from the theme repaint with it.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        window->update();
    }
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
    applyPalette();
}

int AppTheme::loadFonts() {
    int loaded = 0;
    const QDir faces(QStringLiteral(":/fonts/metropolis"));
    for (const QString& file : faces.entryList(QDir::Files)) {
        // Stored uncompressed, so the font database reads the faces where the program is
        // mapped, without a copy.
        const QResource resource(faces.filePath(file));
        const QByteArray data =
            resource.compressionAlgorithm() == QResource::NoCompression
                ? QByteArray::fromRawData(reinterpret_cast<const char*>(resource.data()), resource.size())
                : resource.uncompressedData();
        if (QFontDatabase::addApplicationFontFromData(data) >= 0) {
            ++loaded;
        }
    }
    if (loaded == 0) {
        AppLog::error(QStringLiteral("The Metropolis font files are missing in %1: run scripts/setup")
                          .arg(QStringLiteral(ORVO_METROPOLIS_DIR)));
    }
    if (!AppIcons::isLoaded()) {
        AppIcons::loadFont();
    }
    // Debian's Inter stands in for the proprietary second face; emoji in text come
    // from Noto Color Emoji.
    const QStringList families = QFontDatabase::families();
    for (const auto& [family, package] :
         {std::pair{QStringLiteral("Inter"), QStringLiteral("fonts-inter")},
          std::pair{QStringLiteral("Noto Color Emoji"), QStringLiteral("fonts-noto-color-emoji")}}) {
        if (!families.contains(family)) {
            AppLog::error(
                QStringLiteral("The %1 font is missing: install the Debian package %2 (scripts/setup)")
                    .arg(family, package));
        }
    }
    QFont::insertSubstitutions(QStringLiteral("SF-Pro-Text"),
                               {QStringLiteral("Inter"), QStringLiteral("Noto Color Emoji")});
    QFont::insertSubstitutions(QStringLiteral("Metropolis"), {QStringLiteral("Noto Color Emoji")});
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        // Every widget that sets no font of its own, dialogs included, uses the
        // interface face.
        QApplication::setFont(appFont(QStringLiteral("Metropolis"), 14));
    }
    return loaded;
}

} // namespace orvo
