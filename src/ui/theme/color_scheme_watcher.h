#pragma once

#include "ui/theme/app_text_theme.h"

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QVariant>

namespace orvo {

// The desktop's light or dark preference from the freedesktop settings portal
// ("org.freedesktop.appearance" "color-scheme": 1 prefers dark, anything else
// light), followed through its change signal. Without a portal: light. The
// client watches the session bus; tests give a private one.
class ColorSchemeWatcher : public QObject {
    Q_OBJECT
public:
    explicit ColorSchemeWatcher(QObject* parent = nullptr);
    ColorSchemeWatcher(const QDBusConnection& bus, QObject* parent = nullptr);

    Brightness brightness() const { return m_brightness; }
    // Starts the asynchronous read and subscribes to changes on the session bus.
    void start();

    // The brightness a portal value stands for (the value may be wrapped in
    // D-Bus variants).
    static Brightness brightnessFromPortalValue(const QVariant& value);

Q_SIGNALS:
    // The answer to the first read, when it is not light: what the desktop was set to before
    // the client started, not a change.
    void startingBrightness(orvo::Brightness brightness);
    // A change of the desktop's setting while the client runs.
    void brightnessChanged(orvo::Brightness brightness);

private Q_SLOTS:
    void onSettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value);

private:
    void setBrightness(Brightness brightness);
    QDBusConnection m_bus;
    Brightness m_brightness = Brightness::light;
    bool m_changeSeen = false;
};

} // namespace orvo
