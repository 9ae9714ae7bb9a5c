#pragma once

#include "app/module_screens.h"
#include "database/entities/media_file_entity.h"
#include "features/audio/audio_recorder_view_state.h"
#include "features/contacts/details/member_picker_context.h"
#include "features/ombrix/virtual_conversations_state.h"
#include "features/shell/notification_selection.h"
#include "foundation/async/subscription.h"
#include "foundation/async/task.h"
#include "foundation/lifecycle/user_activity_filter.h"
#include "ui/navigation/app_menu_provider.h"
#include "ui/widgets/count_sources.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace orvo {

class AppConfigCubit;
class AudioCapture;
class AuthBloc;
class InAppLockoutCubit;
struct GstVideoRoomOptions;
class CallsCubit;
class ChatTabScope;
class ContactsCubit;
class ContactsSelectionCubit;
class InvitationsCubit;
class LockStateSource;
class SecurityHolders;
class VisitPathHolders;
class ChatsCubit;
class ChatsProvider;
class ConversationPrinting;
class FileOptionHandlers;
class FilesTabScope;
class FolderWatcher;
class IncomingCallNotice;
class MediaFilesCubit;
class MediaFilesPellaryCubit;
class MediaFilesSelectionCubit;
class MediaFilesViewCubit;
class Navigator;
class MediaFileManager;
struct EmrPatientsDependencies;

// The EMR flow over the signed-in session, with the attachment viewer as its file preview.
EmrPatientsDependencies emrFlowDependencies(std::shared_ptr<MediaFileManager> media);
class OmbrixCallSignOutGate;
class OmbrixCalls;
class OmbrixVideoCallCubit;
class OmbrixVoiceCallCubit;
class PermissionService;
class PrintBackend;
class PrintFileService;
class QuickMessagesCubit;
class RelayVideoRoom;
class RelayVoiceClient;
class SettingsSoundCubit;
class UploadToCloud;
class UserSettingsCubit;
class VideoCallCubit;
class WakeLock;
class WakeLockHolds;
struct OmbrixHolders;
class InAppNotificationCubit;
class InAppNotificationProvider;
class NotificationSelection;
struct OpenedConversation;
struct RouteSettings;
struct NamedRoute;
struct VideoCallContext;
class WindowFocusService;
struct ContactsModule;
struct SettingsModule;
struct FilesModule;
struct CallsModule;
struct VisitPathModule;
class CatchUpFeed;
class ReceiveIntentCubit;
struct ChatsCubitDependencies;
struct ContactTabsContext;
struct InvitationsScreenContext;
class Home;
class SecuritySettingsCubit;

// The feature modules `AppScope` composes. Each owns its feature's holders and, declared
// after them, the screens it builds and the routes it registers (`screens`): a module's
// screens and routes end before its holders, whoever else holds the screens. `AppScope`
// declares the modules so that a module whose screens read another's comes later, and is
// destroyed first.

// The announcements of received messages: their holder, the provider that shows them over the
// window and the selection of a desktop notification. Made before the conversations, whose list
// announces into it; the provider and the selection it makes later (`AppScope` wires them over
// the sign-in's modules) hold only subscriptions and references they no longer use at the end.
struct NotificationsModule {
    NotificationsModule();
    ~NotificationsModule();
    // Over the sign-in's modules: the notifications manager follows the session, the sound
    // settings and the presence; the provider shows received messages over the window
    // (`chatTabShown`: whether the chat tab is in front); the selection opens a chosen
    // notification's conversation.
    void build(AuthBloc& bloc, Navigator& navigator, SettingsModule& settings, SecurityHolders& security,
               LockStateSource& lock, ChatsProvider& opened, CallsModule& calls, WindowFocusService& focus,
               std::function<bool()> chatTabShown);
    // The home view's making: the notifications manager is initialised, once, with the
    // selection as what the desktop's notification choices reach.
    void initializeManager();
    // A sign-out drops the selection's pending work.
    void signedOut();
    // Whether a home screen shown now asks for the notification permission first: while the
    // user's security record is at its first run, or while a policy that enforces PINs finds
    // the user without one.
    static bool isFirstLaunch(const SecurityHolders& security);
    std::unique_ptr<InAppNotificationCubit> cubit;
    std::unique_ptr<InAppNotificationProvider> provider;
    std::unique_ptr<NotificationSelection> selection;
    // The notifications manager's sign-in and sign-out, sound settings and presence.
    Subscription session;
    Subscription sounds;
    Subscription presence;
};

// The user's settings and sound choices (read by the conversations, the contacts and the
// settings screens) and the settings screens' routes.
struct SettingsModule {
    explicit SettingsModule(Navigator& navigator);
    ~SettingsModule();
    // Makes the holders; the sound choices load at each sign-in.
    void build();
    Task<> close();
    // A home screen was shown: the user's settings load (at a first launch, once the
    // notification question is answered, with `lockout` off meanwhile) and, with
    // `guidance`, the home's first-run guidance follows them.
    void homeShown(Home* home, bool firstLaunch, bool guidance, InAppLockoutCubit* lockout);
    // The settings menu, the feedback form, the profile and away screens and the text to a
    // person outside the service, over the signed-in user's holders.
    void registerRoutes(AuthBloc& bloc, Navigator& navigator, SecurityHolders& security,
                        AppConfigCubit& appConfig, ContactsCubit& contacts, VisitPathHolders& visitPath,
                        const std::optional<QString>& appHost);
    std::unique_ptr<UserSettingsCubit> userSettings;
    std::unique_ptr<SettingsSoundCubit> sounds;
    Subscription soundLoader;
    ModuleScreens screens;
};

// The stored files: their lists, selection, uploads, printing and options, the Files tab
// with its viewers and the conversation printouts.
struct FilesModule {
    // What the files reach outside their holders.
    struct Seams {
        // The signed-in user's state machine (the EMR search's user); null without one.
        AuthBloc* auth = nullptr;
        AppConfigCubit* config = nullptr;
        // Selects the Files tab of the shown home screen.
        std::function<void()> showFilesTab;
        // Where the save dialogs' upload switch starts.
        std::function<bool()> autoUpload;
        // The conversation picker a stored file is sent to.
        std::function<Task<>(Navigator&, MediaFileEntity, QString)> sendToConversation;
        // What the audio recorder route records with.
        std::function<AudioRecorderViewHooks()> recorderHooks;
    };

    explicit FilesModule(Navigator& navigator);
    ~FilesModule();
    Task<> close();
    // Makes the holders, the options behind every file's menu, the Files tab with its
    // viewer routes and the conversation printouts.
    void build(Navigator& navigator, Seams seams);
    // The conversations' attachment preview opens the Files page's viewer of each kind
    // through this module, for its lifetime.
    void installAttachmentViewers();
    // The fill-and-sign channel answers over the file holders; with the security holders
    // (absent under the shell's stand-in sources) its screens open over `navigator`.
    void wireSnapAndSign(Navigator& navigator, SecurityHolders* security, std::function<void()> showFilesTab);
    std::unique_ptr<PrintBackend> printBackend;
    std::unique_ptr<PrintFileService> printFiles;
    std::unique_ptr<FolderWatcher> folderWatcher;
    std::unique_ptr<MediaFilesViewCubit> view;
    std::unique_ptr<MediaFilesSelectionCubit> selection;
    // Each of the two reaches the other (retry of a failed upload, the media store of
    // a queued file); both only through the scope, so their order does not matter.
    std::unique_ptr<MediaFilesCubit> files;
    std::unique_ptr<MediaFilesPellaryCubit> pellary;
    std::unique_ptr<UploadToCloud> uploadToCloud;
    std::unique_ptr<FileOptionHandlers> options;
    std::unique_ptr<FilesTabScope> tab;
    std::unique_ptr<ConversationPrinting> printing;
    // Files shared in by the desktop (there are none to check here).
    std::unique_ptr<ReceiveIntentCubit> receiveIntent;
    ModuleScreens screens;
};

// The staff video call: the calls history, the room and the desktop's services, then the
// call over them; its screens and floating windows.
struct CallsModule {
    explicit CallsModule(Navigator& navigator);
    ~CallsModule();
    Task<> close();
    // Makes the holders over the host's services (`videoRoomSetup` adjusts the room's devices
    // and certificates) and follows the call's screens and floating windows.
    void build(Navigator& navigator, InAppLockoutCubit& lockout,
               const std::function<void(GstVideoRoomOptions&)>& videoRoomSetup);
    // What the call screens read, over the signed-in user's state machine and settings;
    // a StateError without the video call.
    VideoCallContext context(Navigator& navigator, AuthBloc* bloc, UserSettingsCubit* settings) const;
    std::unique_ptr<CallsCubit> calls;
    std::unique_ptr<RelayVideoRoom> videoRoom;
    std::unique_ptr<WakeLock> wakeLock;
    // Each call holds the wake lock on its own; the last one to end releases it.
    std::unique_ptr<WakeLockHolds> wakeHolds;
    std::unique_ptr<IncomingCallNotice> incomingCalls;
    std::unique_ptr<PermissionService> permissions;
    std::unique_ptr<VideoCallCubit> videoCall;
    ModuleScreens screens;
};

// The agent workspace with patients: its session and inbox, then the calls over its session.
struct PatientsModule {
    explicit PatientsModule(Navigator& navigator);
    ~PatientsModule();
    Task<> close();
    // Makes the workspace against `appHost` and the agent's calls over the staff call's room
    // and wake lock, and the relay's voice client with the room's certificates.
    void build(AuthBloc& auth, Navigator& navigator, const std::optional<QString>& appHost,
               AppConfigCubit* config, InAppLockoutCubit& lockout, CallsModule& staffCalls,
               const std::function<void(GstVideoRoomOptions&)>& videoRoomSetup);
    std::unique_ptr<OmbrixHolders> ombrix;
    // After the workspace, whose session they use: destroyed before it.
    std::unique_ptr<RelayVoiceClient> voiceClient;
    std::unique_ptr<OmbrixVideoCallCubit> videoCall;
    std::unique_ptr<OmbrixVoiceCallCubit> voiceCall;
    std::unique_ptr<OmbrixCalls> calls;
    std::unique_ptr<OmbrixCallSignOutGate> signOutGate;
    Subscription workspaceFeature;
    // A staff conversation opened anywhere shows the chat tab's staff side.
    Subscription staffConversationOpened;
    // What a patient's room reads outside this module.
    struct Reads {
        Navigator* navigator = nullptr;
        AuthBloc* auth = nullptr;
        AppConfigCubit* config = nullptr;
        SettingsModule* settings = nullptr;
        FilesModule* files = nullptr;
        std::function<AudioRecorderViewHooks()> recorderHooks;
        // The security policy: whether the composer may pick from the photo library.
        SecurityHolders* security = nullptr;
    };
    Reads reads;
    // The room of a conversation opened from the patient inbox.
    QWidget* buildRoom(const VcConversation& conversation, std::function<void()> close);
    ModuleScreens screens;
};

// The chat tab and the conversations: the list, the opened conversation, the quick
// messages, the chat tab's own lists; the chat tab, the conversation pages and their routes.
struct ConversationModule {
    explicit ConversationModule(Navigator& navigator);
    ~ConversationModule();
    // Puts away the open composer's unsent text; before the sign-in state machine closes.
    Task<> settle();
    Task<> close();
    std::unique_ptr<ChatsCubit> chats;
    // After the list: it follows the list's sign-out.
    std::unique_ptr<ChatsProvider> provider;
    std::unique_ptr<QuickMessagesCubit> quickMessages;
    std::unique_ptr<ChatTabScope> chatTab;
    // What the conversation pages read outside this module: the modules composed before it.
    struct Reads {
        Navigator* navigator = nullptr;
        AuthBloc* auth = nullptr;
        AppConfigCubit* config = nullptr;
        SecurityHolders* security = nullptr;
        ContactsModule* contacts = nullptr;
        SettingsModule* settings = nullptr;
        FilesModule* files = nullptr;
        CallsModule* calls = nullptr;
        PatientsModule* patients = nullptr;
        WindowFocusService* focus = nullptr;
        std::function<std::unique_ptr<AudioCapture>()> audioCapture;
        std::function<VideoCallContext()> videoCallContext;
        // The active-visit bar over the chat tab, and the engine's state on its app bar.
        VisitPathModule* visitPath = nullptr;
        CatchUpFeed* catchUp = nullptr;
    };
    Reads reads;
    // The chat tab over `bloc`'s sign-in; a StateError when a holder it reads is missing.
    QWidget* buildChatTab(AuthBloc& bloc);
    // An opened conversation's page; `close` leaves it (unset: the chat tab's pane).
    QWidget* buildConversation(const OpenedConversation& opened, std::function<void()> close = {});
    // What the member picker and the group screens need from the long-lived holders.
    MemberPickerContext groupContext() const;
    NamedRoute quickMessageEditor(const QuickMessageEditArgs& arguments);
    // Makes the holders over `reads` (set first), the "open this conversation" of every screen
    // (it shows the chat tab, then the conversation), the chat tab's lists and the routes.
    void build(ChatsCubitDependencies dependencies, std::function<void()> showChatTab,
               std::function<Home*()> home);
    ModuleScreens screens;
};

// The contacts directory, its selection and the invitations sent and received (read by
// the settings, files, conversation and contact screens, so composed before them), the
// invitation routes and the pending invitation counts.
struct ContactsModule {
    explicit ContactsModule(Navigator& navigator);
    ~ContactsModule();
    // The invitation routes and counts, over the signed-in user and the invite policy.
    void build(Navigator& navigator, AuthBloc& auth, SecuritySettingsCubit& policy);
    // What the invitation screens read.
    InvitationsScreenContext invitationsContext() const;
    Task<> close();
    std::unique_ptr<ContactsCubit> contacts;
    std::unique_ptr<ContactsSelectionCubit> selection;
    std::unique_ptr<InvitationsCubit> invitations;
    // The pending invitation counts the app bars' badge shows.
    InvitationsCountSource invitationCounts;
    Subscription invitationCountFeed;
    ModuleScreens screens;

private:
    Navigator* m_navigator = nullptr;
    AuthBloc* m_auth = nullptr;
    SecuritySettingsCubit* m_policy = nullptr;
};

// The contacts, on-call and calls tabs, the contact and group details, the group routes and
// the contact picker. They read the contacts, the settings, the calls and the conversations,
// so this module comes after all of those and its screens go first. It owns no holders.
struct ContactTabsModule {
    explicit ContactTabsModule(Navigator& navigator);
    ~ContactTabsModule();
    // Registers the routes over `tabs` and `groups` (the member picker) and keeps `tabs` for
    // the tabs.
    void build(const ContactTabsContext& tabs, const MemberPickerContext& groups);
    // The contacts, on-call or calls tab; a StateError before `build`.
    QWidget* buildTab(AppMenuPrimary item);
    std::unique_ptr<ContactTabsContext> context;
    ModuleScreens screens;
};

// The visit path's holders, whose sign-ins load them; its screens: the active-visit bar over
// the chat tab and the map.
struct VisitPathModule {
    explicit VisitPathModule(Navigator& navigator);
    ~VisitPathModule();
    // The map's route.
    void build(Navigator& navigator);
    // What the drawer's sign-out runs first: the clock-out question, given whether the drawer is
    // still open; empty without the holders.
    std::function<Task<bool>(std::function<bool()>)> beforeSignOut(Navigator& navigator);
    Task<> close();
    std::unique_ptr<VisitPathHolders> holders;
    ModuleScreens screens;
};

// The signed-in user's security holders and the lock source the root view follows (over
// them), the lock's route, and every input refreshing the inactivity lock. Every other
// module reads the lockout, so this one comes first and goes last.
struct SecurityModule {
    explicit SecurityModule(Navigator& navigator);
    ~SecurityModule();
    // The lock's route and the inputs refreshing the inactivity lock, over the holders;
    // `showPresence` runs at each change of the signed-in user.
    void build(AuthBloc& bloc, Navigator& navigator, std::function<void()> showPresence,
               AppConfigCubit* appConfig);
    Task<> close();
    // Null under the shell's stand-in sources, which have no sign-in.
    std::unique_ptr<SecurityHolders> holders;
    // After the holders it reads: destroyed before them.
    std::unique_ptr<LockStateSource> lock;
    std::unique_ptr<UserActivityFilter> activity;
    Subscription presence;
    ModuleScreens screens;
};

} // namespace orvo
