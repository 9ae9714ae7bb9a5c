#pragma once

#include "features/settings/settings_page.h"
#include "foundation/async/subscription.h"
#include "foundation/async/task.h"

#include <QPointer>

#include <functional>
#include <optional>

class QAbstractButton;

namespace orvo {

class LocalSecurityBloc;
class Navigator;
class SettingsListItem;
class UserSettingsCubit;

// The general page: the fill-and-sign upload switch (the local security record) and
// the contact name order, submit key and text size (the user settings), each picked
// from a sheet.
class SettingsGeneral : public SettingsPage {
    Q_OBJECT
public:
    SettingsGeneral(LocalSecurityBloc& localSecurity, UserSettingsCubit& settings, Navigator& navigator,
                    bool showTitleBar, QWidget* parent = nullptr);

    SettingsListItem* row(const QString& titleKey) const;
    QAbstractButton* uploadSwitch() const { return m_upload; }
    // The value text a row shows.
    QString valueOf(const QString& titleKey) const;

private:
    void render();
    Task<> pick(QString titleKey);

    LocalSecurityBloc& m_localSecurity;
    UserSettingsCubit& m_settings;
    Navigator& m_navigator;
    QAbstractButton* m_upload = nullptr;
    Subscription m_localSecuritySubscription;
    Subscription m_settingsSubscription;
};

// Whether the desktop lets the application notify, and how to ask: the platform edge
// of the desktop-notifications page.
struct NotificationPermissions {
    std::function<Task<bool>()> isRequestAvailable;
    std::function<Task<bool>()> isPermissionGranted;
    // The forced permission check for `page`: the request where one is possible, else the
    // system's notification settings. Nothing is shown once the page is gone.
    std::function<Task<>(QWidget* page)> checkPermissions;
    std::function<void()> openSystemSettings;

    // This desktop: the notification service needs no permission, so none can be asked.
    static NotificationPermissions desktop();
};

// The desktop-notifications page: the permission row when notifications are not
// allowed, and the two notification switches.
class SettingsDesktopNotifications : public SettingsPage {
    Q_OBJECT
public:
    SettingsDesktopNotifications(UserSettingsCubit& settings, NotificationPermissions permissions,
                                 QWidget* parent = nullptr);

    // Absent: a request is possible; true: allowed; false: not allowed.
    std::optional<bool> permission() const { return m_permission; }
    SettingsListItem* permissionRow() const { return m_permissionRow; }
    QAbstractButton* notificationsSwitch() const { return m_shown; }
    QAbstractButton* messageTextSwitch() const { return m_messageText; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    Task<> checkNotificationPermissionStatus();
    Task<> handleShowNotificationRequest();
    void renderPermission();
    void render();

    UserSettingsCubit& m_settings;
    NotificationPermissions m_permissions;
    std::optional<bool> m_permission = true;
    SettingsListItem* m_permissionRow = nullptr;
    QAbstractButton* m_shown = nullptr;
    QAbstractButton* m_messageText = nullptr;
    QPointer<QWidget> m_watchedWindow;
    Subscription m_settingsSubscription;

public:
    ~SettingsDesktopNotifications() override;
};

} // namespace orvo
