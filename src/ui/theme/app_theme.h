#pragma once

#include "ui/theme/app_theme_data.h"

#include <QObject>
#include <QString>

#include <optional>

namespace orvo {

// The theme in force for the whole interface: both themes are built from the
// configured primary colour text (rebuilt only when that text changes), and the
// desktop's brightness picks one. Views read `current()` when they paint.
class AppTheme : public QObject {
    Q_OBJECT
public:
    static AppTheme& instance();

    const AppThemeData& current() const { return m_brightness == Brightness::dark ? m_dark : m_light; }
    const AppThemeData& light() const { return m_light; }
    const AppThemeData& dark() const { return m_dark; }
    Brightness brightness() const { return m_brightness; }

    // The app configuration's primary colour text (absent: the default blue).
    // A malformed text keeps the default colour and is not an error for the root.
    void setPrimaryColorText(const std::optional<QString>& text);
    void setBrightness(Brightness brightness);

    // Loads the interface fonts (Metropolis from `metropolisDir`, Inter for the
    // second face, Noto Color Emoji for emoji). Returns the Metropolis files loaded.
    static int loadFonts(const QString& metropolisDir = QString());

Q_SIGNALS:
    void changed();

private:
    AppTheme();
    void rebuild();

    std::optional<QString> m_primaryText;
    bool m_built = false;
    Brightness m_brightness = Brightness::light;
    AppThemeData m_light;
    AppThemeData m_dark;
};

inline const AppThemeData& currentTheme() {
    return AppTheme::instance().current();
}

} // namespace orvo
