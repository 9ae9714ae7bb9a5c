#pragma once

#include "features/app_services/route_handle.h"

// The routes features push to screens that other modules build. Each handle is defined
// (`const RouteHandle<...> routes::kName{"Name"};`) only in the file that binds its
// builder, where its module registers it: a push of a handle nobody defines does not
// link. The name is the screen's class name, as the navigation log shows it. Routes
// whose arguments are JSON list the keys they read; every id, never a secret.
namespace orvo::routes {

// The conversation page: {conversation: uuid, chatMessage: uuid|null, isNew,
// mediaFileToPreview: id|null} (NavigatorUtils::conversationArguments).
extern const RouteHandle<Json> kConversationScreen;
// The password lock: {intent: "unlockTimeout"}.
extern const RouteHandle<Json> kLockPassword;

// Chats.
extern const RouteHandle<NoArgs> kChatsArchivedList;
extern const RouteHandle<NoArgs> kChatsStarredConversations;
extern const RouteHandle<NoArgs> kChatsStarredMessagesList;
extern const RouteHandle<NoArgs> kChatsStarredOptions;
// A contact's existing conversations before a new one: {contact} (CreateConversationMixin).
extern const RouteHandle<Json> kChooseChatModal;
// The quick messages to pick one from; answers the chosen text.
extern const RouteHandle<NoArgs> kChatsQuickMessagesList;
// The quick message editor: {quickMessage: id (editing), text, isOmbrix}.
extern const RouteHandle<Json> kConversationQuickMessagesAdd;

// Contacts: {orvoId} names the contact or group; GroupDetails also reads {kind}, and
// IndividualDetails {modal} (a member row's, of the kit's width).
extern const RouteHandle<Json> kIndividualDetails;
extern const RouteHandle<Json> kGroupDetails;
extern const RouteHandle<Json> kOnCallGroupDetails;
// The signed-in user's own on-call schedules (the drawer's entry).
extern const RouteHandle<NoArgs> kOnCallMySchedules;
// A new group: {intent: "groupAdd"}.
extern const RouteHandle<Json> kConversationGroupCreateGroup;
// The contact picker: its filters (ContactsSearchModal::show); answers the picked contact.
extern const RouteHandle<Json> kContactsSearchModal;
// An invitation by e-mail or phone: {prefillValue: string|null}; answers whether it was sent.
extern const RouteHandle<Json> kInvitationsInviteByEmailPhone;
extern const RouteHandle<NoArgs> kInvitationsNewInvite;

// Files. The lists read {selectionMode, resetViewMode} and answer the picked file; the
// viewers read {mediaFile: id, cloudFile}; FilesList reads {selectionMode, filesType}.
extern const RouteHandle<Json> kFilesList;
extern const RouteHandle<Json> kFilesPellaryList;
extern const RouteHandle<Json> kFilesEmrList;
extern const RouteHandle<Json> kFilesSnapAndSignList;
extern const RouteHandle<Json> kFilesCloudFileInfo;
extern const RouteHandle<Json> kFilesPreview;
extern const RouteHandle<Json> kFilesPreviewModal;
extern const RouteHandle<Json> kFilesUnsupportedPreview;
extern const RouteHandle<Json> kFilesImagePreview;
extern const RouteHandle<Json> kFilesVideoPreview;
extern const RouteHandle<Json> kFilesAudioPlayer;
extern const RouteHandle<Json> kFilesTextDocumentEdit;
extern const RouteHandle<Json> kFilesTextDocumentNew;
extern const RouteHandle<Json> kFilesAudioRecord;
// The camera: {crop: "circle"} for a round crop; answers the photo's path.
extern const RouteHandle<Json> kCameraPhotoScreen;

// Settings and the drawer's screens.
extern const RouteHandle<NoArgs> kTextNonOrvoUsers;
extern const RouteHandle<NoArgs> kProfileEdit;
extern const RouteHandle<NoArgs> kProfileAway;
extern const RouteHandle<NoArgs> kSettingsList;
extern const RouteHandle<NoArgs> kSettingsSupportSendFeedback;
extern const RouteHandle<NoArgs> kVisitPathMap;

} // namespace orvo::routes
