#pragma once

#include "ui/theme/app_theme_data.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QDBusConnection;
class QVariantAnimation;

namespace orvo {

// The theme in force for the whole interface: both themes are built from the
// configured primary colour text (rebuilt only when that text changes), and the
// desktop's brightness picks one. Views read `current()` when they paint; while the
// brightness or the configured colour changes, `current()` is the blend of the old theme
// and the new.
class AppTheme : public QObject {
    Q_OBJECT
public:
    static AppTheme& instance();

    static constexpr int kTransitionMs = 200;

    const AppThemeData& current() const {
        if (m_transitioning) {
            return m_blend;
        }
        return m_brightness == Brightness::dark ? m_dark : m_light;
    }
    const AppThemeData& light() const { return m_light; }
    const AppThemeData& dark() const { return m_dark; }
    Brightness brightness() const { return m_brightness; }

    // The app configuration's primary colour text (absent: the default blue), at once, ending
    // any transition. A malformed text keeps the default colour and is not an error for the root.
    void setPrimaryColorText(const std::optional<QString>& text);
    // The same over kTransitionMs, blending from the theme shown now to the rebuilt one: a
    // change of the configured colour is a change of theme like a change of brightness.
    void animatePrimaryColorText(const std::optional<QString>& text);
    // At once, ending any transition.
    void setBrightness(Brightness brightness);
    // Over kTransitionMs, blending the themes (text styles through AppTextTheme::lerp).
    void animateBrightness(Brightness brightness);
    bool isTransitioning() const { return m_transitioning; }
    // Follows the desktop's light or dark setting from the settings portal on `bus`
    // (the session bus in the client) for as long as the process runs; each change
    // is animated. A later call moves the following to the new bus.
    void followDesktopScheme(const QDBusConnection& bus);

    // Loads the interface fonts (Metropolis, compiled in from the files scripts/setup
    // fetches; Inter for the second face, Noto Color Emoji for emoji). Returns the
    // Metropolis faces loaded.
    static int loadFonts();

Q_SIGNALS:
    void changed();

private:
    AppTheme();
    void rebuild();
    void applyPalette();
    // Blends from what is shown now to the theme of `brightness` over kTransitionMs.
    void startTransition(Brightness brightness);

    std::optional<QString> m_primaryText;
    bool m_built = false;
    Brightness m_brightness = Brightness::light;
    AppThemeData m_light;
    AppThemeData m_dark;
    bool m_transitioning = false;
    AppThemeData m_blend;
    AppThemeData m_blendFrom;
    // Both live with the application object, not with this process-wide one.
    QPointer<QVariantAnimation> m_transition;
    QPointer<QObject> m_follower;
};

inline const AppThemeData& currentTheme() {
    return AppTheme::instance().current();
}

// A colour a view keeps and paints with: a theme role (read from the theme in force at
// each paint, so it follows a live light/dark switch) or a fixed colour.
class ThemeColor {
public:
    ThemeColor(QColor fixed)
        : m_pick([fixed](const AppThemeData&) { return fixed; }) {}
    ThemeColor(Qt::GlobalColor fixed)
        : ThemeColor(QColor(fixed)) {}
    ThemeColor(QColor AppThemeData::*role)
        : m_pick([role](const AppThemeData& theme) { return theme.*role; }) {}
    ThemeColor(QColor ColorScheme::*role)
        : m_pick([role](const AppThemeData& theme) { return theme.scheme.*role; }) {}
    ThemeColor(std::function<QColor(const AppThemeData&)> pick)
        : m_pick(std::move(pick)) {}
    QColor in(const AppThemeData& theme) const { return m_pick(theme); }
    QColor now() const { return m_pick(currentTheme()); }

private:
    std::function<QColor(const AppThemeData&)> m_pick;
};

} // namespace orvo
