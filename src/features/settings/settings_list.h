#pragma once

#include "features/app_services/navigator_utils.h"
#include "features/settings/settings_general.h"
#include "foundation/async/subscription.h"
#include "foundation/async/task.h"
#include "ui/navigation/navigator.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QStackedWidget;

namespace orvo {

class AuthBloc;
class ContactsCubit;
class LocalSecurityBloc;
class Navigator;
class PrimaryButton;
class SettingsListItem;
class UserSettingsCubit;
class VisitPathHolders;

// The settings pages, in the menu's order (the index of the page list).
enum class SettingsMenuItem { general, desktopNotifications, sounds, escalation, security, support };

QString menuTextKey(SettingsMenuItem item);
QString menuText(SettingsMenuItem item);

// What the settings menu and its pages are built from.
struct SettingsMenuDependencies {
    AuthBloc& auth;
    ContactsCubit& contacts;
    VisitPathHolders& visitPath;
    // The page of an item in its embedded form (no title bar of its own).
    std::function<QWidget*(SettingsMenuItem)> buildPage;
};

// The settings menu: the pages' rows, the log-out row and the contacts-sync button on
// the left, the selected page on the right. Opens on the general page.
class SettingsList : public QWidget {
    Q_OBJECT
public:
    static constexpr RouteName kRoute{"SettingsList"};
    SettingsList(SettingsMenuDependencies dependencies, Navigator& navigator, QWidget* parent = nullptr);
    ~SettingsList() override;

    // The wide dialog over the window, closed by a tap outside or its close button;
    // completes when it closes.
    static Task<> show(Navigator& navigator, SettingsMenuDependencies dependencies);
    // The same dialog as a named route's content and look.
    static NamedRoute route(Navigator& navigator, SettingsMenuDependencies dependencies);

    SettingsMenuItem selected() const { return m_selected; }
    void select(SettingsMenuItem item);
    SettingsListItem* row(SettingsMenuItem item) const;
    SettingsListItem* logOutRow() const { return m_logOut; }
    PrimaryButton* syncButton() const { return m_sync; }
    QWidget* currentPage() const;
    QWidget* page(SettingsMenuItem item) const;

    // The log-out flow: a running clock-in is ended first (a scheduled visit must be
    // completed before), then the sign-out question.
    Task<> handleLogOutPressed();

private:
    void renderSync();

    SettingsMenuDependencies m_dependencies;
    Navigator& m_navigator;
    SettingsMenuItem m_selected = SettingsMenuItem::general;
    std::vector<SettingsListItem*> m_rows;
    SettingsListItem* m_logOut = nullptr;
    PrimaryButton* m_sync = nullptr;
    QWidget* m_syncHolder = nullptr;
    QStackedWidget* m_pages = nullptr;
    std::optional<bool> m_lastSyncComplete;
    bool m_loggingOut = false;
    Subscription m_contactsSubscription;
};

} // namespace orvo
