#pragma once

#include <QUrl>

namespace orvo {

// The platform's settings pages and its handler for addresses. A platform
// without such pages answers false and nothing happens.
class PlatformSettings {
public:
    virtual ~PlatformSettings() = default;
    virtual bool openLocationSettings() { return false; }
    virtual bool openAppSettings() { return false; }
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
