#pragma once

#include "features/contacts/individual_details.h"

#include <QWidget>

namespace orvo {

class AppConfigCubit;
class AuthBloc;
class ContactsCubit;
class ContactsSelectionCubit;
class Navigator;
class SecuritySettingsCubit;
class UserSettingsCubit;

// What the contacts and on-call tabs are built from: the long-lived holders of the
// composition root.
struct ContactTabsContext {
    Navigator& navigator;
    AuthBloc& auth;
    AppConfigCubit& appConfig;
    ContactsCubit& contacts;
    ContactsSelectionCubit& selection;
    UserSettingsCubit& userSettings;
    SecuritySettingsCubit& securitySettings;
};

// What an individual's details need, in the pane and as their own route.
IndividualDetails::Options individualDetailsOptions(const ContactTabsContext& context);

// The contacts tab: the directory with its search, filters and the details pane.
QWidget* buildContactsTab(const ContactTabsContext& context);
// The on-call tab: the searchable on-call groups and the picked group's details.
QWidget* buildOnCallTab(const ContactTabsContext& context);

} // namespace orvo
