#pragma once

#include "domain/contacts/orvo_contact_type.h"
#include "domain/media/media_file_type.h"
#include "domain/ui/interface_enums.h"
#include "features/app_services/route_handle.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// The routes features push to screens that other modules build. Each handle is defined
// (`const RouteHandle<...> routes::kName{"Name"};`) only in the file that binds its
// builder, where its module registers it: a push of a handle nobody defines does not
// link. The name is the screen's class name, as the navigation log shows it. A route's
// arguments are a struct of ids and flags, never a secret: the builder reads its fields,
// so a misspelt one does not compile. Each struct's JSON form (what the route's settings
// and the navigation log carry) is written and read in one place, app_routes.cpp for these.
// A route pushed only by its own feature (the contact picker) declares its handle there.
namespace orvo {

// The conversation page: the conversation's uuid, the message to scroll to, whether it was
// just made and the file to attach (NavigatorUtils::conversationArguments).
struct ConversationScreenArgs {
    QString conversation;
    std::optional<QString> chatMessage;
    bool isNew = false;
    std::optional<std::int64_t> mediaFileToPreview;
    bool operator==(const ConversationScreenArgs&) const = default;
    Json toJson() const;
    static ConversationScreenArgs fromJson(const Json& json);
};

// The password lock, opened to unlock after the time-out.
struct LockPasswordArgs {
    LockPasswordIntent intent = LockPasswordIntent::unlockTimeout;
    bool operator==(const LockPasswordArgs&) const = default;
    Json toJson() const;
    static LockPasswordArgs fromJson(const Json& json);
};

// A contact's existing conversations before a new one (CreateConversationMixin): the
// contact, the uuids of their conversations, whether it came from the on-call details and
// the file to send.
struct ChooseChatArgs {
    std::int64_t contact = 0;
    QStringList conversations;
    bool isFromOnCallDetails = false;
    std::optional<std::int64_t> mediaFile;
    bool operator==(const ChooseChatArgs&) const = default;
    Json toJson() const;
    static ChooseChatArgs fromJson(const Json& json);
};

// The quick message editor: the quick message's id when editing one, the text it starts
// with (the navigation log masks it) and whether it writes the workspace's quick messages.
struct QuickMessageEditArgs {
    std::optional<std::int64_t> quickMessage;
    std::optional<QString> text;
    bool isOmbrix = false;
    bool operator==(const QuickMessageEditArgs&) const = default;
    Json toJson() const;
    static QuickMessageEditArgs fromJson(const Json& json);
};

// An invitation by e-mail or phone, the field filled with `prefillValue` when given.
struct InviteByEmailPhoneArgs {
    std::optional<QString> prefillValue;
    bool operator==(const InviteByEmailPhoneArgs&) const = default;
    Json toJson() const;
    static InviteByEmailPhoneArgs fromJson(const Json& json);
};

// A stored file's viewer or upload information: the file's id and whether it is shown as
// a cloud-store copy.
struct FileViewerArgs {
    std::optional<std::int64_t> mediaFile;
    bool cloudFile = false;
    bool operator==(const FileViewerArgs&) const = default;
    Json toJson() const;
    static FileViewerArgs fromJson(const Json& json);
};

// A list of uploaded copies (cloud store, EMR, signed documents): whether it picks a file
// (and answers it) and whether it starts over in its default view.
struct FilesUploadsListArgs {
    bool selectionMode = false;
    bool resetViewMode = false;
    bool operator==(const FilesUploadsListArgs&) const = default;
    Json toJson() const;
    static FilesUploadsListArgs fromJson(const Json& json);
};

// The stored files' picker: whether it picks a file and the type it starts filtered to.
struct FilesListArgs {
    bool selectionMode = false;
    std::optional<MediaFileType> filesType;
    bool operator==(const FilesListArgs&) const = default;
    Json toJson() const;
    static FilesListArgs fromJson(const Json& json);
};

// The camera; a round crop for a profile picture.
struct CameraPhotoArgs {
    bool cropCircle = false;
    bool operator==(const CameraPhotoArgs&) const = default;
    Json toJson() const;
    static CameraPhotoArgs fromJson(const Json& json);
};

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

// A message's file opened full-screen from its bubble; the conversation pushes it and the
// files' actions over it look for it.
inline constexpr RouteName kChatAttachmentOpened{"ChatAttachmentOpened"};

// The conversation page.
extern const RouteHandle<ConversationScreenArgs> kConversationScreen;
// The password lock.
extern const RouteHandle<LockPasswordArgs> kLockPassword;

// Chats.
extern const RouteHandle<NoArgs> kChatsArchivedList;
extern const RouteHandle<NoArgs> kChatsStarredConversations;
extern const RouteHandle<NoArgs> kChatsStarredMessagesList;
extern const RouteHandle<NoArgs> kChatsStarredOptions;
// A contact's existing conversations before a new one.
extern const RouteHandle<ChooseChatArgs> kChooseChatModal;
// The quick messages to pick one from; answers the chosen text.
extern const RouteHandle<NoArgs> kChatsQuickMessagesList;
// The quick message editor.
extern const RouteHandle<QuickMessageEditArgs> kConversationQuickMessagesAdd;

// Contacts: a contact's or group's details.
extern const RouteHandle<IndividualDetailsArgs> kIndividualDetails;
extern const RouteHandle<GroupDetailsArgs> kGroupDetails;
extern const RouteHandle<OnCallGroupDetailsArgs> kOnCallGroupDetails;
// The signed-in user's own on-call schedules (the drawer's entry).
extern const RouteHandle<NoArgs> kOnCallMySchedules;
// A new group's member picker.
extern const RouteHandle<NoArgs> kConversationGroupCreateGroup;
// An invitation by e-mail or phone; answers whether it was sent.
extern const RouteHandle<InviteByEmailPhoneArgs> kInvitationsInviteByEmailPhone;
extern const RouteHandle<NoArgs> kInvitationsNewInvite;

// Files. The lists answer the picked file.
extern const RouteHandle<FilesListArgs> kFilesList;
extern const RouteHandle<FilesUploadsListArgs> kFilesPellaryList;
extern const RouteHandle<FilesUploadsListArgs> kFilesEmrList;
extern const RouteHandle<FilesUploadsListArgs> kFilesSnapAndSignList;
extern const RouteHandle<FileViewerArgs> kFilesCloudFileInfo;
extern const RouteHandle<FileViewerArgs> kFilesPreview;
extern const RouteHandle<FileViewerArgs> kFilesPreviewModal;
extern const RouteHandle<FileViewerArgs> kFilesUnsupportedPreview;
extern const RouteHandle<FileViewerArgs> kFilesImagePreview;
extern const RouteHandle<FileViewerArgs> kFilesVideoPreview;
extern const RouteHandle<FileViewerArgs> kFilesAudioPlayer;
extern const RouteHandle<FileViewerArgs> kFilesTextDocumentEdit;
extern const RouteHandle<NoArgs> kFilesTextDocumentNew;
extern const RouteHandle<NoArgs> kFilesAudioRecord;
// The camera; answers the photo's path.
extern const RouteHandle<CameraPhotoArgs> kCameraPhotoScreen;

// Settings and the drawer's screens.
extern const RouteHandle<NoArgs> kTextNonOrvoUsers;
extern const RouteHandle<NoArgs> kProfileEdit;
extern const RouteHandle<NoArgs> kProfileAway;
extern const RouteHandle<NoArgs> kSettingsList;
extern const RouteHandle<NoArgs> kSettingsSupportSendFeedback;
extern const RouteHandle<NoArgs> kVisitPathMap;

} // namespace orvo::routes
