#pragma once

#include "app/app_modules.h"
#include "app/app_root.h"
#include "app/in_app_notification_provider.h"
#include "app/security_holders.h"
#include "features/app_services/navigator_utils.h"
#include "features/contacts/contacts_cubit.h"
#include "features/contacts/contacts_selection_cubit.h"
#include "features/contacts/details/member_picker_context.h"
#include "features/contacts/invitations_cubit.h"
#include "features/contacts/invitations_screens.h"
#include "features/ombrix/virtual_conversations_state.h"
#include "features/shell/app_home.h"
#include "features/shell/home.h"
#include "features/shell/notification_selection.h"
#include "features/startup/app_config_cubit.h"
#include "features/visit_path/visit_path_holders.h"
#include "foundation/async/broadcast.h"
#include "foundation/async/task_scope.h"
#include "foundation/lifecycle/user_activity_filter.h"
#include "ui/status/catch_up_feed.h"

#include <QPointer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include <memory>

namespace orvo {

class AppWindow;
class AppConfigEffects;
class CallsCubit;
struct TopLevelScreenContext;
class IncomingCallNotice;
class PermissionService;
class RelayVideoRoom;
class VideoCallCubit;
class WakeLock;
class WakeLockHolds;
struct GstVideoRoomOptions;
class AudioCapture;
struct AudioRecorderViewHooks;
struct VideoCallContext;
class FolderWatcher;
class FileOptionHandlers;
class UploadToCloud;
class MediaFilesCubit;
class MediaFilesPellaryCubit;
class MediaFilesSelectionCubit;
class MediaFilesViewCubit;
class PrintBackend;
class PrintFileService;
class ConversationPrinting;

class AuthBlocStateSource;
class AvatarPictureLoader;
class ChatTabScope;
class FilesTabScope;
class ChatsCubit;
class ChatsProvider;
class QuickMessagesCubit;
struct OmbrixHolders;
class OmbrixCalls;
class OmbrixCallSignOutGate;
class OmbrixVideoCallCubit;
class OmbrixVoiceCallCubit;
class RelayVoiceClient;
class AppMenuProvider;
class Navigator;
class SettingsSoundCubit;
class UserSettingsCubit;
class WindowFocusService;
struct OpenedConversation;

// The window rectangle in the secure key-value store's global entries.
class SecureWindowStateStore : public WindowStateStore {
public:
    Task<> save(QString rectJson, bool maximized) override;
    Task<Saved> load() override;
};

// The composition root of a successful start-up: owns the long-lived holders and the
// root view (AppHome) for the life of the window.
class AppScope : public AppRoot {
public:
    struct Holders {
        // The first holder made and the last destroyed: the AuthBloc reads it.
        std::unique_ptr<AppConfigCubit> appConfig;
        std::unique_ptr<AuthStateSource> auth;
        // Present over the real AuthBloc; declared after `auth` and before `lock`
        // (the lock source reads it), so it is destroyed in between.
        std::unique_ptr<SecurityHolders> security;
        // The contacts directory, made right after the AuthBloc; it reads the configuration.
        std::unique_ptr<ContactsCubit> contacts;
        // The contacts screen's selection, kept while the window lives.
        std::unique_ptr<ContactsSelectionCubit> contactsSelection;
        // The invitations sent and received, and their pending counts.
        std::unique_ptr<InvitationsCubit> invitations;
        std::unique_ptr<LockStateSource> lock;
        std::unique_ptr<WindowStateStore> windowState;
        // The app host the AuthBloc was given, for the sign-in screens' own clients.
        std::optional<QString> appHost;
        // The chat engine's state for the home's app bars; present over the real AuthBloc.
        std::unique_ptr<CatchUpFeed> catchUp;
        // Adjusts the video room's devices and certificates (tests: test sources); unset,
        // calls use the host's cameras and audio devices.
        std::function<void(GstVideoRoomOptions&)> videoRoomSetup;
        // The microphone of voice and audio recordings (tests: a replayed clip); unset,
        // the host's default audio input.
        std::function<std::unique_ptr<AudioCapture>()> audioCapture;
        // The visit path's holders; present over the real AuthBloc, whose sign-ins load
        // them. Last, so destroyed first.
        std::unique_ptr<VisitPathHolders> visitPath;
        // The first-run guidance over the main window (on in the running client; tests
        // that drive the home window without it leave it off).
        bool firstRunGuidance = false;
        // Every view the navigator builds goes through this, by its route name, and so does
        // each main tab ("tab <index>") (tests: a view whose building fails); unset, views
        // are built as they are.
        ViewBuildHook viewBuilder;
    };
    // Default holders: the real AuthBloc (over the process-wide stores and REST
    // client, starting the user's chat engine after a sign-in), its security holders
    // with the lock decision as the lock source and the secure window store.
    static Holders defaultHolders();
    // The same against the given app host (a stand-in on another port).
    static Holders clientHolders(std::optional<QString> appHost);
    // The same with the AuthBloc's options given (tests name the stand-in's host).
    static Holders realHolders(AuthBlocOptions authOptions);
    // The certificate question of the running client: the dialog over the main window;
    // accepting trusts that certificate for that host and port for the rest of the run.
    // It returns at once; the dialog comes kCertificateQuestionDelay later.
    static void askAboutCertificate(const QSslCertificate& certificate, const QString& host, int port);
    static constexpr std::chrono::milliseconds kCertificateQuestionDelay{300};

    AppScope(Holders holders, Navigator& navigator);
    ~AppScope() override;

    // The root view; the caller places it (the navigator's first page).
    QWidget* takeRootView() override;
    AppHome* appHome() const { return m_appHome; }
    AuthStateSource& auth() const { return *m_auth; }
    WindowStateStore& windowState() const override { return *m_windowState; }
    Home* home() const override;
    // The real state machine when the auth holder is its adapter, else null.
    AuthBloc* authBloc() const;
    // The security holders when the real AuthBloc runs, else null.
    SecurityHolders* security() const { return m_securityModule.holders.get(); }
    // The app configuration and its feature checks; null when the holders have none.
    AppConfigCubit* appConfig() const { return m_appConfig.get(); }
    // The contacts directory and its sync; null when the holders have none.
    ContactsCubit* contacts() const { return m_contactsModule.contacts.get(); }
    // The visit path's holders, or null when the holders have none.
    VisitPathHolders* visitPath() const { return m_visitPathModule.holders.get(); }
    // Printing of stored files for the file options; its failure alert opens over the window.
    PrintFileService& printFiles() const { return *m_files.printFiles; }
    // The file lists' selection and the Files page's list holder; one each for the window.
    MediaFilesSelectionCubit& mediaFilesSelection() const { return *m_files.selection; }
    MediaFilesCubit& mediaFiles() const { return *m_files.files; }
    // The files tab's page, its viewers and their routes.
    FilesTabScope& filesTab() const { return *m_files.tab; }
    // The inactivity lock's pause and resume (sleep and wake); nothing without it.
    void pauseLockout();
    void resumeLockout();

    // The unread total, shown on the rail's chat badge (also of a later Home).
    void setUnreadCount(int count) override;
    int unreadCount() const { return m_unread; }
    // Receives the conversation list's unread total whenever it changes (0 once signed
    // out); the window passes it on to the rail, tray and dock.
    void setUnreadSink(std::function<void(int)> sink) override { m_unreadSink = std::move(sink); }

    // The conversation list, the opened conversation and what the conversations read;
    // present over the real AuthBloc.
    ChatsCubit* chats() const { return m_conversation.chats.get(); }
    ChatsProvider* chatsProvider() const { return m_conversation.provider.get(); }
    UserSettingsCubit* userSettings() const { return m_settings.userSettings.get(); }
    QuickMessagesCubit* quickMessages() const { return m_conversation.quickMessages.get(); }
    // The staff video call of the window; present with the conversation holders.
    VideoCallCubit* videoCall() const { return m_callsModule.videoCall.get(); }
    // What opens a selected desktop notification's conversation; present with the holders.
    NotificationSelection* notificationSelection() const { return m_notifications.selection.get(); }
    // The agent's video and voice calls with patients; present with the workspace.
    OmbrixVideoCallCubit* ombrixVideoCall() const { return m_patients.videoCall.get(); }
    OmbrixVoiceCallCubit* ombrixVoiceCall() const { return m_patients.voiceCall.get(); }
    InAppNotificationsBlockerCubit& notificationsBlocker() const override {
        return InAppNotificationsBlockerCubit::instance();
    }
    // Whether one of the application's windows has the focus.
    bool windowFocused() const override;
    QWidget* failurePage(const ViewFailure& failure, Navigator& navigator) override;

    // Tears the session down and closes the long-lived holders; awaited before the
    // process ends.
    Task<> close() override;
    void afterFirstScreen(std::function<void()> run) override;

private:
    // A new input for a voice or audio recording: the holders' one, else the default microphone.
    std::unique_ptr<AudioCapture> makeAudioCapture() const;
    // What a recording view outside the conversation records with and pauses on.
    AudioRecorderViewHooks recorderHooks() const;
    // What the call screens read; fails without the video call.
    VideoCallContext videoCallContext() const;
    // Throws a StateError naming the holders a real sign-in lacks.
    static void requireWholeHolders(const Holders& holders);
    QWidget* buildScreen(TopLevelScreen screen, const ShellAuthState& state);
    TopLevelScreenContext screenContext();
    // The invitations dialog, from the app bar's button and the contacts list's pill.
    void openInvitations();
    QWidget* buildTab(AppMenuPrimary item);
    // The feature modules of a sign-in, in dependency order.
    void buildModules(AuthBloc& bloc);
    AuthBlocStateSource* authAdapter() const;
    void followUnread(const ShellAuthState& state, TopLevelScreen screen);
    void reportUnread(int count);
    void showPresence(Home* home) const;

    Navigator& m_navigator;
    // The app-wide services every module and the root view may read, from the holder set.
    // The configuration first, so destroyed last: the sign-in state machine reads it.
    std::unique_ptr<AppConfigCubit> m_appConfig;
    std::unique_ptr<AuthStateSource> m_auth;
    std::unique_ptr<WindowStateStore> m_windowState;
    std::unique_ptr<CatchUpFeed> m_catchUp;
    std::optional<QString> m_appHost;
    std::function<void(GstVideoRoomOptions&)> m_videoRoomSetup;
    std::function<std::unique_ptr<AudioCapture>()> m_audioCapture;
    bool m_firstRunGuidance = false;
    QPointer<AppHome> m_appHome;
    QWidget* m_root = nullptr;
    int m_unread = 0;
    bool m_homeShown = false;
    // Waits for the first screen past the loader to be painted (see afterFirstScreen).
    std::function<void()> m_afterFirstScreen;
    std::function<void(int)> m_unreadSink;
    NotificationsModule m_notifications;
    std::unique_ptr<WindowFocusService> m_focus;
    std::unique_ptr<AppConfigEffects> m_appConfigEffects;
    Subscription m_sessionEndCloser;
    Subscription m_onCallFlag;
    Subscription m_personalContactsFlag;
    // The pictures every avatar of this client shows.
    std::unique_ptr<AvatarPictureLoader> m_avatarPictures;
    // The feature modules, last, in dependency order: a module's holders and screens read
    // its own holders and those of the modules above it, so each goes, screens first,
    // before the ones it reads; `close()` closes them in the reverse order too.
    SecurityModule m_securityModule;
    VisitPathModule m_visitPathModule;
    ContactsModule m_contactsModule;
    SettingsModule m_settings;
    FilesModule m_files;
    CallsModule m_callsModule;
    PatientsModule m_patients;
    ConversationModule m_conversation;
    ContactTabsModule m_contactTabs;
};

// Builds the composition root over `holders` for a window's options.
AppRootFactory appScopeRoot(std::function<AppScope::Holders()> holders);
// The composition root the window shows, or null before a start-up has built one.
AppScope* scopeOf(const AppWindow& window);
// What the update runs once its installer started: the window behind `navigator` closes
// without the quit question, which ends the client.
std::function<void()> closeForUpdate(Navigator& navigator);
// The selected-tab provider of the window behind `navigator`; none for a navigator over
// another widget.
AppMenuProvider* menuOf(Navigator& navigator);

} // namespace orvo
