#pragma once

#include "features/settings/devices_cubit.h"
#include "features/settings/settings_page.h"
#include "foundation/async/subscription.h"
#include "foundation/async/task.h"
#include "ui/navigation/navigator.h"

#include <memory>

class QAbstractButton;
class QStackedWidget;

namespace orvo {

class AppConfigCubit;
class AuthBloc;
class LocalSecurityBloc;
class Navigator;
class SecuritySettingsCubit;
class SettingsColumn;
class SettingsListItem;

struct SecurityPageDependencies {
    AuthBloc& auth;
    SecuritySettingsCubit& securitySettings;
    LocalSecurityBloc& localSecurity;
    AppConfigCubit& appConfig;
    // The devices list's own holder, made each time it opens.
    std::function<std::unique_ptr<DevicesCubit>()> makeDevices;
    // The password reset of the signed-in user (its screens belong to sign-in).
    std::function<void()> resetPassword;
    // The biometric unlock screen, given the record's biometrics flag.
    std::function<void(bool enabled)> openBiometric;
};

// The organisation's security policy as read-only values, and the user's own security
// actions: the devices list, media deletion upon expiry and deleting the account's data.
class SettingsSecurity : public SettingsPage {
    Q_OBJECT
public:
    SettingsSecurity(SecurityPageDependencies dependencies, Navigator& navigator, bool showTitleBar,
                     QWidget* parent = nullptr);

    // The value text shown beside a policy row.
    QString policyValue(const QString& titleKey) const;
    SettingsListItem* row(const QString& titleKey) const;
    QAbstractButton* mediaSwitch() const { return m_media; }

private:
    void render();
    void renderPolicy();
    void setMediaRetention(bool on);
    Task<> deleteData();

    SecurityPageDependencies m_dependencies;
    Navigator& m_navigator;
    QStackedWidget* m_stack = nullptr;
    SettingsColumn* m_list = nullptr;
    QAbstractButton* m_media = nullptr;
    Subscription m_policySubscription;
    Subscription m_configSubscription;
};

// The user's devices: this installation, then the others with their remote lock.
class DevicesList : public SettingsPage {
    Q_OBJECT
public:
    static constexpr RouteName kRoute{"DevicesList"};
    DevicesList(std::unique_ptr<DevicesCubit> cubit, QWidget* parent = nullptr);
    ~DevicesList() override;

    // Opens the list as a route of its own and starts loading it.
    static void push(Navigator& navigator, std::unique_ptr<DevicesCubit> cubit);

    DevicesCubit& cubit() const { return *m_cubit; }
    // The lock button of a device row (null while its lock runs).
    QAbstractButton* lockButton(const QString& deviceId) const;
    QStringList shownDeviceNames() const;

private:
    void render();

    std::unique_ptr<DevicesCubit> m_cubit;
    QStackedWidget* m_stack = nullptr;
    Subscription m_subscription;
};

} // namespace orvo
