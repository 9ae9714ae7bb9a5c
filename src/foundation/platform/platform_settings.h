#pragma once

#include <QUrl>

namespace orvo {

// The platform's settings pages and its handler for addresses. A desktop
// without such pages answers false, logs it and nothing more happens.
class PlatformSettings {
public:
    virtual ~PlatformSettings() = default;
    // The desktop's location page and the application's own page, in the desktop's
    // settings program (GNOME's control centre, in a GNOME session).
    virtual bool openLocationSettings();
    virtual bool openAppSettings();
    // Whether the system has a handler for the address (for a scheme other than the web,
    // files and mail: the desktop's opener and an application registered for the scheme),
    // and opening it with one QUrl (never through a shell).
    virtual bool canOpen(const QUrl& url);
    virtual bool open(const QUrl& url);

    // The process-wide instance (the desktop's by default; tests replace it).
    static PlatformSettings& instance();
    static void setInstance(PlatformSettings* settings);
};

} // namespace orvo
