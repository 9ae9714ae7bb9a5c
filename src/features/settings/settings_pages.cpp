#include "features/settings/settings_pages.h"

#include "auth/auth_bloc.h"
#include "domain/device/device_info_service.h"
#include "features/settings/devices_cubit.h"
#include "features/settings/settings_security.h"
#include "features/settings/settings_sounds.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/placeholders.h"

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
    case SettingsMenuItem::support:
        break;
    }
    return new EmptyPlaceholder(EmptyPlaceholder::Options{.title = menuText(item)});
}

SettingsMenuDependencies settingsMenuDependencies(std::shared_ptr<SettingsFeatureDependencies> dependencies,
                                                  Navigator& navigator) {
    return SettingsMenuDependencies{dependencies->auth, dependencies->contacts, dependencies->visitPath,
                                    [dependencies, &navigator](SettingsMenuItem item) {
                                        return buildSettingsPage(item, *dependencies, navigator, false);
                                    }};
}

} // namespace orvo
