#pragma once

#include "features/contacts/individual_details.h"

#include <QWidget>

namespace orvo {

class AppConfigCubit;
class AuthBloc;
class CallsCubit;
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
    // The call history behind an individual's recent calls; may be null.
    CallsCubit* calls = nullptr;
};

// What an individual's details need, in the pane and as their own route.
IndividualDetails::Options individualDetailsOptions(const ContactTabsContext& context);

// The contacts tab: the directory with its search, filters and the details pane.
QWidget* buildContactsTab(const ContactTabsContext& context);
// The on-call tab: the searchable on-call groups and the picked group's details.
QWidget* buildOnCallTab(const ContactTabsContext& context);
// The Calls tab: the call history beside the selected call's contact details.
QWidget* buildCallsTab(const ContactTabsContext& context);

} // namespace orvo
