/*
 * Builds the translated version line, with a fallback both for the version and for the
 * translation.
 */
#include "ui/widgets/app_version.h"

#include "domain/device/device_info_service.h"
#include "foundation/i18n/translations.h"

#include <QCoreApplication>

namespace orvo {

QString appVersionText() {
    // The device information is read only once initialised; if it is not, or its version is empty,
    // the application's own version stands in.
    const QString version =
        DeviceInfoService::isInitialised() && !DeviceInfoService::deviceInfo().deviceAppVersion.isEmpty()
            ? DeviceInfoService::deviceInfo().deviceAppVersion
            : QCoreApplication::applicationVersion();
    const QMap<QString, QString> params{{QStringLiteral("version"), version}};
    const QString key = QStringLiteral("label.version");
    if (Translations::hasInstance() && Translations::instance()->contains(key)) {
        return Translations::instance()->tr(key, params);
    }
    // Built at the first call that needs it, then kept for later ones.
    static const Translations bundled = Translations::bundled();
    return bundled.tr(key, params);
}

} // namespace orvo
