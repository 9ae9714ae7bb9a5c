#pragma once

#include "domain/contacts/orvo_contact_type.h"
#include "features/app_services/route_handle.h"

#include <cstdint>

// The routes features push to screens that other modules build. Each handle is defined
// (`const RouteHandle<...> routes::kName{"Name"};`) only in the file that binds its
// builder, where its module registers it: a push of a handle nobody defines does not
// link. The name is the screen's class name, as the navigation log shows it. A route's
// arguments are a struct of ids and flags, never a secret: the builder reads its fields,
// so a misspelt one does not compile. Each struct's JSON form (what the route's settings
// and the navigation log carry) is written and read in app_routes.cpp only.
namespace orvo {

// A contact's details: the stored individual `orvoId`; `modal` for a member row's (a page
// of the kit's width over the details it came from).
struct IndividualDetailsArgs {
    std::int64_t orvoId = 0;
    bool modal = false;
    bool operator==(const IndividualDetailsArgs&) const = default;
    Json toJson() const;
    static IndividualDetailsArgs fromJson(const Json& json);
};

// A group's details: the group `orvoId` of the `kind` given; `modal` over another group's
// screen (the on-call details).
struct GroupDetailsArgs {
    std::int64_t orvoId = 0;
    OrvoContactType kind = OrvoContactType::messagingGroup;
    bool modal = false;
    bool operator==(const GroupDetailsArgs&) const = default;
    Json toJson() const;
    static GroupDetailsArgs fromJson(const Json& json);
};

// An on-call group's page: the group `orvoId`.
struct OnCallGroupDetailsArgs {
    std::int64_t orvoId = 0;
    bool operator==(const OnCallGroupDetailsArgs&) const = default;
    Json toJson() const;
    static OnCallGroupDetailsArgs fromJson(const Json& json);
};

} // namespace orvo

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

// Contacts: a contact's or group's details.
extern const RouteHandle<IndividualDetailsArgs> kIndividualDetails;
extern const RouteHandle<GroupDetailsArgs> kGroupDetails;
extern const RouteHandle<OnCallGroupDetailsArgs> kOnCallGroupDetails;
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
