#include "app/version_gesture.h"

#include "domain/device/device_info_service.h"
#include "foundation/async/detached.h"
#include "foundation/log/app_log.h"
#include "ui/dialogs/app_update_dialogs.h"
#include "ui/navigation/navigator.h"

#include <QApplication>
#include <QPointer>

namespace orvo {

std::function<void()> versionGesture(Navigator& navigator) {
    return [nav = QPointer<Navigator>(&navigator)] {
        if (!nav) {
            return;
        }
        QString version = QApplication::applicationVersion();
        QString build;
        if (DeviceInfoService::isInitialised()) {
            const DeviceInfo& device = DeviceInfoService::deviceInfo();
            version = device.appVersion.isEmpty() ? version : device.appVersion;
            build = device.appBuild;
        }
        auto run = [](QPointer<Navigator> nav, QString version, QString build) -> QCoro::Task<> {
            const AppVersionDialogResult result = co_await AppVersionDialog::show(*nav, version, build);
            if (result == AppVersionDialogResult::sendReport) {
                // No account is unlocked here, so no report with its data is made.
                AppLog::info(
                    QStringLiteral("Error report from the version dialog needs an unlocked account"));
            }
        };
        runDetached(run(nav, version, build), QStringLiteral("The version dialog failed"));
    };
}

} // namespace orvo
