#include "foundation/platform/platform_settings.h"

#include <QDesktopServices>

namespace orvo {
namespace {

PlatformSettings& desktop() {
    static PlatformSettings settings;
    return settings;
}

PlatformSettings*& current() {
    static PlatformSettings* instance = &desktop();
    return instance;
}

} // namespace

bool PlatformSettings::canOpen(const QUrl& url) {
    return url.isValid() && !url.scheme().isEmpty();
}

bool PlatformSettings::open(const QUrl& url) {
    return QDesktopServices::openUrl(url);
}

PlatformSettings& PlatformSettings::instance() {
    return *current();
}

void PlatformSettings::setInstance(PlatformSettings* settings) {
    current() = settings ? settings : &desktop();
}

} // namespace orvo
