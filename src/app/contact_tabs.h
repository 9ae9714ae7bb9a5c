#pragma once

#include "features/app_services/app_routes.h"
#include "features/calls/modals/voice_calls_dialogs.h"
#include "features/contacts/details/conversation_details.h"
#include "features/contacts/details/group_details.h"
#include "features/contacts/details/member_picker_context.h"
#include "features/contacts/individual_details.h"
#include "features/contacts/on_call_details.h"
#include "features/conversation/conversation_screen.h"
#include "foundation/async/task.h"
#include "ui/dialogs/send_media_file_conversation_dialog.h"
#include "ui/widgets/count_sources.h"

#include <QPointer>

#include <memory>

#include <QWidget>

namespace orvo {

class AppConfigCubit;
class AuthBloc;
class CallsCubit;
class ChatsCubit;
class ChatsProvider;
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
    // The search of a group's conversations opens over the chat list's provider.
    ChatsProvider* chatsProvider = nullptr;
    // The conversation list's holder, which starting a conversation asks.
    ChatsCubit* chats = nullptr;
    // The pending invitations over the contacts list, and what tapping them opens (the app
    // bar's invitations button opens the same); null without invitations.
    InvitationsCountSource* invitationsCount = nullptr;
    std::function<void()> openInvitations = {};
};

// What an assisted call needs: the session user's own number, the user's name order and the
// invitation the dialled digits become (the call goes ahead once it was sent).
AssistedCallContext assistedCallContext(Navigator& navigator, CallsCubit* calls, AuthBloc& auth,
                                        UserSettingsCubit& userSettings);

// What a group's details need, in the pane and as their own route.
GroupDetails::Options groupDetailsOptions(Navigator& navigator, AuthBloc& auth, ContactsCubit& contacts,
                                          ContactsSelectionCubit& selection, UserSettingsCubit& userSettings,
                                          ChatsProvider* chatsProvider, ChatsCubit* chats);

// What the member picker, the group screens and the recipient choice are built from.
MemberPickerContext memberPickerContext(Navigator& navigator, AuthBloc& auth, AppConfigCubit& appConfig,
                                        ContactsCubit& contacts, ContactsSelectionCubit& selection,
                                        UserSettingsCubit& userSettings, ChatsCubit& chats);
// Registers the routes reached by name: the member picker of a new group.
void registerGroupRoutes(RouteBinder& binder, const MemberPickerContext& context);
// The recipient choice of a conversation not started yet.
NewChatViews buildNewChatViews(const MemberPickerContext& context, NewChatCubit& newChat,
                               ChatRoomInputCubit& input, std::function<void()> close);

// What the details of an open conversation need: the member picker for the group edits,
// the conversation start, and the search within the conversation over the chat list.
ConversationDetailsContext conversationDetailsContext(const MemberPickerContext& picker, AuthBloc& auth,
                                                      ChatsProvider& chatsProvider);

// What an individual's details need, in the pane and as their own route.
// The search of the conversations with an individual, from its details; none without a provider.
std::function<void(const IndividualEntity&)>
individualSearch(Navigator& navigator, ChatsProvider* chatsProvider, UserSettingsCubit& userSettings);
IndividualDetails::Options individualDetailsOptions(const ContactTabsContext& context);

// The contacts tab: the directory with its search, filters and the details pane.
QWidget* buildContactsTab(const ContactTabsContext& context);
// The on-call tab: the searchable on-call groups and the picked group's details.
QWidget* buildOnCallTab(const ContactTabsContext& context);
// The stored individual behind an on-call member id, asking the server for one not stored;
// none when the id is no individual or the look-up fails.
Task<std::optional<IndividualEntity>> lookUpOnCallMember(std::int64_t orvoId);
// The details of an on-call group, as the on-call tab and its own route show them.
OnCallDetails::Options onCallDetailsOptions(const ContactTabsContext& context,
                                            std::shared_ptr<QPointer<QObject>> shown);

// Binds routes::kOnCallGroupDetails.
void registerOnCallRoute(RouteBinder& binder, const ContactTabsContext& context);

// What the picker of the conversation a stored file is sent to needs: the conversations
// that can receive it, the contact search for a new one, and where each choice leads, the
// file carried along.
SendMediaFileConversationHooks sendMediaFileHooks(const MemberPickerContext& picker, AuthBloc& auth,
                                                  MediaFileEntity file);

// The Calls tab: the call history beside the selected call's contact details.
QWidget* buildCallsTab(const ContactTabsContext& context);

} // namespace orvo
