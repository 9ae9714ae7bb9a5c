#include "features/settings/settings_pages.h"

#include "api/apis/support_api.h"
#include "auth/auth_bloc.h"
#include "domain/device/device_info_service.h"
#include "features/settings/devices_cubit.h"
#include "features/settings/settings_escalation.h"
#include "features/settings/settings_support.h"
#include "foundation/log/app_log.h"

#include "features/settings/settings_security.h"
#include "features/settings/settings_sounds.h"
#include "ui/widgets/interaction.h"
#include <QDesktopServices>

namespace orvo {

QWidget* buildSettingsPage(SettingsMenuItem item, const SettingsFeatureDependencies& dependencies,
                           Navigator& navigator, bool showTitleBar) {
    switch (item) {
    case SettingsMenuItem::general:
        return new SettingsGeneral(dependencies.localSecurity, dependencies.userSettings, navigator,
                                   showTitleBar);
    case SettingsMenuItem::desktopNotifications:
        return new SettingsDesktopNotifications(dependencies.userSettings, dependencies.notifications);
    case SettingsMenuItem::sounds:
        return new SettingsSounds(dependencies.sounds, dependencies.auth, navigator, showTitleBar);
    case SettingsMenuItem::security: {
        SecurityPageDependencies security{
            dependencies.auth,
            dependencies.securitySettings,
            dependencies.localSecurity,
            dependencies.appConfig,
            [] {
                return std::make_unique<DevicesCubit>(
                    DevicesState::currentDeviceOf(DeviceInfoService::deviceInfo()));
            },
            dependencies.resetPassword,
            dependencies.openBiometric};
        return new SettingsSecurity(std::move(security), navigator, showTitleBar);
    }
    case SettingsMenuItem::escalation:
        return new SettingsEscalation(std::make_unique<EscalatedCallNotifyCubit>(), navigator, showTitleBar);
    case SettingsMenuItem::support: {
        SupportPageDependencies support{
            dependencies.auth, DeviceInfoService::deviceInfo().appVersion, AppLog::logsDir(),
            [](const QUrl& url) { return QDesktopServices::openUrl(url); },
            [](QString message, QString subject) {
                return SupportAPI::sendFeedback(std::move(message), std::move(subject));
            }};
        if (dependencies.openFolder) {
            support.openFolder = dependencies.openFolder;
        }
        support.reportServices = ReportErrorServices::standard(dependencies.auth);
        support.chooseSavePath = dependencies.chooseSavePath;
        return new SettingsSupport(std::move(support), navigator, showTitleBar);
    }
    }
    return nullptr;
}

SettingsMenuDependencies settingsMenuDependencies(std::shared_ptr<SettingsFeatureDependencies> dependencies,
                                                  Navigator& navigator) {
    return SettingsMenuDependencies{dependencies->auth, dependencies->contacts, dependencies->visitPath,
                                    [dependencies, &navigator](SettingsMenuItem item) {
                                        return buildSettingsPage(item, *dependencies, navigator, false);
                                    }};
}

} // namespace orvo
