#pragma once

#include "features/settings/settings_general.h"
#include "features/settings/settings_list.h"
#include "features/settings/settings_support_report_error.h"

#include <QUrl>

#include <functional>
#include <memory>

namespace orvo {

class AppConfigCubit;
class AuthBloc;
class ContactsCubit;
class LocalSecurityBloc;
class Navigator;
class SecuritySettingsCubit;
class SettingsSoundCubit;
class UserSettingsCubit;
class VisitPathHolders;

// The long-lived holders and platform edges every settings page is built from.
struct SettingsFeatureDependencies {
    AuthBloc& auth;
    LocalSecurityBloc& localSecurity;
    SecuritySettingsCubit& securitySettings;
    AppConfigCubit& appConfig;
    UserSettingsCubit& userSettings;
    SettingsSoundCubit& sounds;
    ContactsCubit& contacts;
    VisitPathHolders& visitPath;
    NotificationPermissions notifications = NotificationPermissions::desktop();
    std::function<void()> resetPassword = {};
    std::function<void(bool enabled)> openBiometric = {};
    // Opens a local folder; the desktop's handler unless set.
    std::function<bool(const QUrl&)> openFolder = {};
    // The system's save dialog, for the error report's Save logs.
    ReportSavePathChooser chooseSavePath = {};
    // Sends the feedback form's text to support.
    std::function<Task<>(QString message, QString subject)> sendFeedback = {};
};

// A settings page; embedded pages have no title bar of their own.
QWidget* buildSettingsPage(SettingsMenuItem item, const SettingsFeatureDependencies& dependencies,
                           Navigator& navigator, bool showTitleBar);

// The feedback form on its own, as the drawer opens it: closing or sending closes it, and a
// sent feedback is thanked with a toast.
inline constexpr RouteName kSendFeedbackThanksRoute{"SettingsSupportSendFeedbackThanks"};
NamedRoute sendFeedbackRoute(Navigator& navigator, const SettingsFeatureDependencies& dependencies);

// The menu's dependencies over the feature's: each page built in its embedded form.
SettingsMenuDependencies settingsMenuDependencies(std::shared_ptr<SettingsFeatureDependencies> dependencies,
                                                  Navigator& navigator);

} // namespace orvo
