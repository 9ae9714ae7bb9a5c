/*
 * Composes the running client over one window's navigator. A factory makes a set of holders, the
 * scope checks it for gaps, hands the holders to the feature modules and wires the modules to each
 * other. After that, control comes from the root view: it asks for a top-level screen, the main
 * window asks for its tabs, and the modules supply them. The main window comes and goes with
 * sign-in and lock, so callbacks look it up when they run and accept that it may be absent.
 * Construction, destruction and closing are ordered by which module reads which.
 */
#include "app/app_scope.h"
#include "app/after_first_paint.h"

#include "app/app_failure_page.h"
#include "app/app_modules.h"
#include "app/app_window.h"
#include "app/chat_tab_scope.h"
#include "app/connectivity_popups.h"

#include "app/auth_state_adapter.h"
#include "app/contact_tabs.h"
#include "app/conversation_route.h"
#include "app/engine_catch_up_feed.h"
#include "app/lock_state_adapter.h"
#include "app/save_dialog.h"
#include "app/top_level_screens.h"
#include "features/app_services/avatar_picture_loader.h"
#include "features/shell/app_notifications_manager.h"
#include "features/shell/lazy_indexed_stack.h"
#include "features/shell/push_notifications_request_modal.h"
#include "ui/dialogs/send_media_file_conversation_dialog.h"

#include "app/relay_video_room.h"
#include "app/relay_voice_client.h"
#include "auth/auth_bloc.h"
#include "auth/retention_manager.h"
#include "domain/device/device_info_service.h"
#include "engine/chat_manager.h"
#include "engine/contacts/contact_resolver.h"
#include "engine/media/media_file_manager.h"
#include "features/audio/audio_recorder_view_state.h"
#include "features/audio/qt_audio_capture.h"
#include "features/audio/voice_player.h"
#include "features/calls/calls_cubit.h"
#include "features/calls/video_call_cubit.h"
#include "features/calls/video_call_pip.h"
#include "features/calls/video_call_screens.h"
#include "features/calls/video_call_views.h"
#include "features/chat_list/chats_cubit.h"
#include "features/chat_list/chats_provider.h"
#include "features/chat_list/chats_screen.h"
#include "features/chat_list/choose_conversation_modal.h"
#include "features/chat_list/create_conversation_mixin.h"
#include "features/contacts/details/conversation_group_modify_members.h"
#include "features/conversation/conversation_quick_messages_edit.h"
#include "features/conversation/conversation_quick_messages_list.h"
#include "features/conversation/conversation_screen.h"
#include "features/conversation/quick_messages_cubit.h"
#include "features/conversation/widgets/forward_messages_modal.h"
#include "features/ombrix/calls/ombrix_call_sign_out_gate.h"
#include "features/ombrix/calls/ombrix_calls.h"
#include "features/ombrix/calls/ombrix_video_call_cubit.h"
#include "features/ombrix/calls/ombrix_voice_call_cubit.h"
#include "features/ombrix/ombrix_chats_switcher.h"
#include "features/ombrix/patients/ombrix_start_context.h"
#include "features/ombrix/room/ombrix_conversation_provider.h"
#include "features/startup/app_config_effects.h"
#include "features/startup/settings_sound_cubit.h"
#include "features/startup/user_settings_cubit.h"
#include "features/visit_path/emr/emr_search_screens.h"
#include "foundation/env/app_env.h"
#include "foundation/errors/argument_error.h"
#include "foundation/platform/incoming_call_notice.h"
#include "foundation/platform/permission_service.h"
#include "foundation/platform/platform_settings.h"
#include "foundation/platform/wake_lock.h"
#include "foundation/platform/window_focus_service.h"
#include "ui/dialogs/device_dialogs.h"
#include <QApplication>
#include <QGuiApplication>
#include <QTimer>

#include "api/apis/messages_api.h"
#include "app/files_tab_scope.h"
#include "database/repositories/chat_repository.h"
#include "database/store/user_store_manager.h"
#include "features/app_services/app_routes.h"
#include "features/app_services/in_app_modal_provider.h"
#include "features/app_services/navigator_utils.h"
#include "features/contacts/contacts_search_modal.h"
#include "features/conversation/conversation_attachment_preview.h"
#include "features/files/conversation_printing.h"
#include "features/files/file_option_handlers.h"
#include "features/files/file_preview_csv.h"
#include "features/files/file_preview_pdf.h"
#include "features/files/file_preview_xls.h"
#include "features/files/files_audio_player.h"
#include "features/files/files_image_preview.h"
#include "features/files/files_list.h"
#include "features/files/files_pellary_list.h"
#include "features/files/files_preview.h"
#include "features/files/files_text_document_editor.h"
#include "features/files/files_video_preview.h"
#include "features/files/media_file_preview_provider.h"
#include "features/files/media_files_cubit.h"
#include "features/files/media_files_pellary_cubit.h"
#include "features/files/media_files_selection_cubit.h"
#include "features/files/media_files_view_cubit.h"
#include "features/files/print_backend.h"
#include "features/files/print_file_service.h"
#include "features/files/snap_and_sign.h"
#include "features/files/upload_to_cloud.h"
#include "features/security/lock_biometric_screen.h"
#include "features/security/lock_password_screen.h"
#include "features/security/sign_in_reset_password_screen.h"
#include "features/settings/profile_away.h"
#include "features/settings/profile_edit.h"
#include "features/settings/settings_pages.h"
#include "features/settings/text_non_orvo_user.h"
#include "features/shell/shell_widgets.h"
#include "features/visit_path/visit_path_map.h"
#include "features/visit_path/visit_path_sign_out.h"
#include "foundation/async/detached.h"
#include "foundation/log/app_log.h"
#include "foundation/platform/folder_watch.h"
#include "foundation/utils/pdf_utils.h"
#include "ui/dialogs/app_update_dialogs.h"
#include "ui/dialogs/confirmation_dialogs.h"
#include "ui/dialogs/conversation_dialogs.h"
#include "ui/dialogs/device_dialogs.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/navigation/navigator.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/outside_text.h"

#include <QCoro/QCoroTimer>

#include "api/networking/networking.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>
#include <climits>

namespace orvo {

// The rectangle and the maximized flag are two separate entries, written one after the other, so a
// failure of the first write leaves the stored flag as it was. `load()` uses the same keys and the
// same global entry, and both sides have to change together.
Task<> SecureWindowStateStore::save(QString rectJson, bool maximized) {
    UserStoreEntry global;
    global.isGlobal = true;
    co_await UserStoreManager::setValue(UserStoreManagerKey::windowRect, rectJson, global);
    co_await UserStoreManager::setValue(UserStoreManagerKey::windowMaximized,
                                        maximized ? QStringLiteral("true") : QStringLiteral("false"), global);
}

Task<WindowStateStore::Saved> SecureWindowStateStore::load() {
    UserStoreEntry global;
    global.isGlobal = true;
    Saved saved;
    saved.rectJson = co_await UserStoreManager::getValue(UserStoreManagerKey::windowRect, global);
    const auto maximized = co_await UserStoreManager::getValue(UserStoreManagerKey::windowMaximized, global);
    // Only the exact text "true" counts. A flag that was never stored, or holds other text, reads
    // as not maximized, so a first start opens with a normal window state.
    saved.maximized = maximized == QStringLiteral("true");
    co_return saved;
}

// Returns at once: the question runs as detached work, and the refused request does not wait for
// the answer. Accepting it serves later requests. The set of open questions has no lock, so the
// calls have to come from one thread.
void AppScope::askAboutCertificate(const QSslCertificate& certificate, const QString& host, int port) {
    // Every request over the connection reports the certificate; one question at a time.
    static QSet<QString> asking;
    // The key is fingerprint, host and port together. The same certificate on ports 443 and 8443
    // of one host gives two keys and so two questions, while ten parallel requests to port 443
    // give one.
    const QString key = Networking::fingerprintOf(certificate) + QLatin1Char('@') + host + QLatin1Char(':') +
                        QString::number(port);
    if (asking.contains(key)) {
        return;
    }
    asking.insert(key);
    // The values go in as parameters, not captures. A coroutine copies its parameters into its own
    // frame, but captures would stay in this temporary lambda, which is gone after the statement
    // while the coroutine is still sleeping.
    runDetached(
        [](QSslCertificate certificate, QString host, int port, QString key) -> Task<> {
            try {
                // The refused request ends first: its own failure reaches the screen
                // before the question covers it.
                co_await QCoro::sleepFor(kCertificateQuestionDelay);
                // Capturing by reference works here because the references point into this
                // coroutine's frame, and the frame stays alive while the call is awaited.
                co_await InAppModalProvider::show<bool>([&](Navigator& navigator) {
                    return BadCertificateDialog::show(
                        navigator, certificate, host, port,
                        [](const QSslCertificate& accepted, const QString& acceptedHost, int acceptedPort) {
                            // The acceptance covers the same three values as the key above, so it
                            // says nothing about this certificate on another host or port.
                            Networking::acceptCertificate(Networking::fingerprintOf(accepted), acceptedHost,
                                                          acceptedPort);
                        });
                });
            } catch (...) {
                // The key is dropped on failure as well as on an answer. If it stayed, this
                // certificate could not be asked about again until the process ends.
                asking.remove(key);
                throw;
            }
            asking.remove(key);
        }(certificate, host, port, key),
        QStringLiteral("The certificate question failed"));
}

// The same holders as `clientHolders()` without a preset host, plus the first-run guidance. A
// caller that goes to `clientHolders()` directly has to set that flag itself if it wants the
// guidance.
AppScope::Holders AppScope::defaultHolders() {
    Holders holders = clientHolders(std::nullopt);
    holders.firstRunGuidance = true;
    return holders;
}

// Fills in the sign-in options that depend on the desktop and leaves the making of the objects to
// `realHolders()`, which adds the upgrade, database-reset and archiving callbacks only where they
// are still unset.
AppScope::Holders AppScope::clientHolders(std::optional<QString> appHost) {
    AuthBlocOptions options;
    options.defaultAppHost = std::move(appHost);
    options.device = DeviceInfoService::deviceInfo();
    // The signed-in user's chat engine registers over SIP with the contacts and keys
    // of the user database.
    options.engineDependencies = &defaultEngineDependencies;
    options.onBadCertificate = &askAboutCertificate;
    // A message the service refused: the desktop says so. Its body quotes the message's
    // text, which is outside text.
    options.showNotification = [](const QString& title, const QString& body, const QString& payload) {
        LocalNotificationData data;
        data.taskId = AppNotificationType::chatMessageId;
        data.title = title;
        data.body = isolatedText(body);
        data.sound = QStringLiteral("bamboo.caf");
        data.payload = payload;
        AppNotificationsManager::showNotification(data);
    };
    return realHolders(std::move(options));
}

namespace {

// The clock-out reminder goes through the notifications manager to the desktop's own
// scheduled notification, which this object owns and hands the manager for its lifetime.
class ManagedVisitPathReminderNotifications final : public VisitPathReminderNotifications {
public:
    ManagedVisitPathReminderNotifications() {
        // Both callbacks capture `this`, which ties the manager to this object's address. A
        // reminder travels from the visit path to this object, on to the manager, and back through
        // these callbacks to `m_desktop`.
        AppNotificationsManager::setVisitPathReminderSink(
            {[this](const LocalNotificationData& data) { m_desktop.updateVisitPathReminder(data); },
             [this] { m_desktop.cancelVisitPathReminder(); }});
    }
    ~ManagedVisitPathReminderNotifications() override {
        // Without this the manager would keep callbacks into a destroyed object.
        AppNotificationsManager::setVisitPathReminderSink({});
    }
    // A copy would clear the sink in its own destructor while the original still relies on it.
    // Declaring these as deleted also rules out moves, which would leave the captured address
    // stale.
    ManagedVisitPathReminderNotifications(const ManagedVisitPathReminderNotifications&) = delete;
    ManagedVisitPathReminderNotifications& operator=(const ManagedVisitPathReminderNotifications&) = delete;

    // Goes to the manager and not straight to `m_desktop`, so a reminder from the visit path takes
    // the same way as one the manager is given from elsewhere.
    void updateVisitPathReminder(const LocalNotificationData& data) override {
        AppNotificationsManager::updateVisitPathReminder(data);
    }
    void cancelVisitPathReminder() override { AppNotificationsManager::cancelVisitPathReminder(); }

private:
    DesktopVisitPathReminderNotifications m_desktop;
};

// The policy is taken by value so that the coroutine owns it while the dialog is open. The
// navigator is only referenced and has to outlive the dialog.
Task<> showUpgradeDialog(Navigator& navigator, AppUpgradePolicy policy) {
    co_await AppUpdateAvailableDialog::show(navigator, std::move(policy),
                                            AppUpdateDependencies::fromBuild(closeForUpdate(navigator)));
}

// The server's upgrade policy, over whatever the window shows then: the sign-in's page
// under an optional upgrade, the sign-in page it went back to under a refused version.
Task<> showUpgradePolicy(AppUpgradePolicy policy) {
    // The pause comes before a navigator is asked for, so the dialog opens over the page that is
    // in front 300 ms later, not over the one that was there at the call.
    co_await QCoro::sleepFor(std::chrono::milliseconds(300));
    // The captured policy is const inside the lambda, so each call passes on a copy, and
    // `showUpgradeDialog()` then moves from that copy without touching this one.
    co_await InAppModalProvider::show<void>(std::function<Task<>(Navigator&)>(
        [policy](Navigator& navigator) { return showUpgradeDialog(navigator, policy); }));
}

// The result holds a value for either answer: a "no" is an optional containing false, not an empty
// one. Callers have to look at the value and not just test whether there is one.
Task<std::optional<bool>> askDatabaseReset(Navigator& navigator) {
    const bool yes =
        co_await ConfirmationI18nDialog::show(navigator, QStringLiteral("message.database_error.message"),
                                              QStringLiteral("message.database_error.title"));
    co_return yes;
}

Task<std::optional<bool>> confirmUserDatabaseReset() {
    co_return co_await InAppModalProvider::show<std::optional<bool>>(
        std::function<Task<std::optional<bool>>(Navigator&)>(&askDatabaseReset));
}

} // namespace

// Makes the whole holder set for a real sign-in. Callbacks the caller already set are kept. The
// order matters: the configuration comes before the sign-in that reads it through a callback, the
// sign-in before the security holders, and those before the lock adapter that views them.
AppScope::Holders AppScope::realHolders(AuthBlocOptions authOptions) {
    if (!authOptions.showAppUpgradePolicyDialog) {
        authOptions.showAppUpgradePolicyDialog = &showUpgradePolicy;
    }
    if (!authOptions.confirmUserDatabaseReset) {
        authOptions.confirmUserDatabaseReset = &confirmUserDatabaseReset;
    }
    Holders holders;
    // Copied before the options are moved into the sign-in state machine further down; read after
    // that move, the host could be lost.
    holders.appHost = authOptions.defaultAppHost;
    holders.appConfig = std::make_unique<AppConfigCubit>();
    if (!authOptions.pellaryMessageArchiving) {
        // Captures the cubit's own address, not the local `holders`, which is moved out at the
        // end. The cubit stays where it is on the heap. Until a configuration has arrived the
        // answer is false.
        authOptions.pellaryMessageArchiving = [config = holders.appConfig.get()] {
            const auto& current = config->state().appConfig;
            return current && current->pellaryMessageArchiving;
        };
    }
    // Kept in a local of the concrete type because the security holders need its `bloc()`. It goes
    // into `holders.auth` a few lines on, once nothing here needs more than the general interface.
    auto auth = std::make_unique<AuthBlocStateSource>(std::make_unique<AuthBloc>(std::move(authOptions)));
    holders.security = std::make_unique<SecurityHolders>(auth->bloc());
    holders.contacts = std::make_unique<ContactsCubit>(*holders.appConfig);
    holders.contactsSelection = std::make_unique<ContactsSelectionCubit>();
    holders.invitations = std::make_unique<InvitationsCubit>();
    holders.auth = std::move(auth);
    // The adapter looks into the security holders just made, so it must not outlive them.
    holders.lock = std::make_unique<LockStateAdapter>(lockViewOf(holders.security->lock));
    holders.windowState = std::make_unique<SecureWindowStateStore>();
    holders.catchUp = std::make_unique<EngineCatchUpFeed>();
    // The visit path: made eagerly, so its sign-in load and timers run from the first sign-in.
    holders.visitPath =
        std::make_unique<VisitPathHolders>(BackgroundLocationService::createDefault(),
                                           std::make_unique<ManagedVisitPathReminderNotifications>());
    return holders;
}

// The steps build on each other: the holders move to their modules, the root view is made over the
// sign-in and the lock, the files module is built, then the modules of a sign-in, and the sign-in
// state is told of the start at the very end. Events it sends from then on find all listeners and
// routes in place.
AppScope::AppScope(Holders holders, Navigator& navigator)
    : m_navigator(navigator)
    , m_avatarPictures(std::make_unique<AvatarPictureLoader>())
    , m_securityModule(navigator)
    , m_visitPathModule(navigator)
    , m_contactsModule(navigator)
    , m_settings(navigator)
    , m_files(navigator)
    , m_callsModule(navigator)
    , m_patients(navigator)
    , m_conversation(navigator)
    , m_contactTabs(navigator) {
    // First, because a throw from a constructor's body skips the destructor: at this point no
    // build hook, picture source or remembered navigator has been installed that the destructor
    // would have to take back.
    requireWholeHolders(holders);
    // The holder set hands over: the app-wide services stay here, each feature's holders go
    // to the module that owns them.
    m_appConfig = std::move(holders.appConfig);
    m_auth = std::move(holders.auth);
    m_windowState = std::move(holders.windowState);
    m_catchUp = std::move(holders.catchUp);
    m_appHost = std::move(holders.appHost);
    m_videoRoomSetup = std::move(holders.videoRoomSetup);
    m_audioCapture = std::move(holders.audioCapture);
    m_firstRunGuidance = holders.firstRunGuidance;
    if (holders.viewBuilder) {
        m_navigator.setBuildHook(std::move(holders.viewBuilder));
    }
    m_securityModule.holders = std::move(holders.security);
    m_securityModule.lock = std::move(holders.lock);
    m_visitPathModule.holders = std::move(holders.visitPath);
    m_contactsModule.contacts = std::move(holders.contacts);
    m_contactsModule.selection = std::move(holders.contactsSelection);
    m_contactsModule.invitations = std::move(holders.invitations);
    AvatarPictureSource::install(m_avatarPictures.get());
    // Made without a parent. `m_root` holds it until `takeRootView()` passes it to the caller,
    // while `m_appHome` goes on referring to it for the current screen. It needs the sign-in state
    // and the lock, which is why it is made after the holders moved in.
    auto* appHome = new AppHome(
        *m_auth, *m_securityModule.lock,
        [this](TopLevelScreen screen, const ShellAuthState& state) {
            return m_navigator.buildInPlace(routeName(screen), [&] { return buildScreen(screen, state); });
        },
        [this](const AuthorizationReaction& reaction, const ShellAuthState& state) {
            // Every sign-out ends a selected notification's wait: here, in the reaction to it,
            // not in whichever screen happens to be built for it.
            if (reaction.cancelNotificationSubscriptions) {
                m_notifications.signedOut();
            }
            // A reaction that neither navigates nor alerts needs no follow-up. Otherwise the
            // context is taken now, at the moment of the sign-out, and the work runs detached
            // because this callback cannot await it.
            if (reaction.navigation != AuthorizationReaction::Navigation::none || reaction.alertTitleKey) {
                runDetached(followSignOut(screenContext(), reaction, state),
                            QStringLiteral("Following the sign-out failed"));
            }
        });
    m_appHome = appHome;
    m_root = appHome;
    // A session that ends (a sign-out, a wipe) takes every screen and dialog over the first
    // one with it, before its data goes: nothing of it stays on screen or acts on it after.
    m_sessionEndCloser =
        AuthorizationEventsBlocMixin::bus().listen([this](const AuthorizationEventPtr& event) {
            if (dynamic_cast<const AuthorizationSignOutEvent*>(event.get()) != nullptr) {
                m_navigator.popUntilIsFirst();
            }
        });
    new ConnectivityPopups(m_navigator, appHome);
    // Dialogs asked for outside the screens now open over the main window.
    InAppModalProvider::remember(m_navigator);
    FilesModule::Seams fileSeams;
    fileSeams.auth = authBloc();
    fileSeams.config = m_appConfig.get();
    fileSeams.showFilesTab = [this] {
        // Looked up at each call, since the main window exists only while the home screen is in
        // front. During a lock or a sign-in the request is dropped.
        if (Home* shown = home()) {
            shown->select(AppMenuPrimary::files);
        }
    };
    // Where the save dialogs' upload switch starts: the user's automatic-upload setting.
    fileSeams.autoUpload = [security = m_securityModule.holders.get()] {
        // The holder's address is fixed here but the setting is read at each call, so a change
        // made in the settings counts for the next dialog. Without security holders the switch
        // starts off.
        return security != nullptr && security->localSecurity.state().uploadToPellary;
    };
    fileSeams.sendToConversation = [this](Navigator& navigator, MediaFileEntity file,
                                          QString route) -> Task<> {
        AuthBloc* bloc = authBloc();
        if (bloc == nullptr) {
            throw StateError(QStringLiteral("Sending a file to a conversation needs a signed-in chat list"));
        }
        // Taken before the file is moved into the hooks below; the other way round the map would
        // describe an emptied entity.
        const Json shortMap = file.toShortMap();
        // An empty route means that none was given, so it is passed on as no value and not as an
        // empty name.
        co_await SendMediaFileConversationDialog::show(
            navigator, shortMap, route.isEmpty() ? std::nullopt : std::optional<QString>(route),
            sendMediaFileHooks(m_conversation.groupContext(), *bloc, std::move(file)));
    };
    fileSeams.recorderHooks = [this] { return recorderHooks(); };
    m_files.build(m_navigator, std::move(fileSeams));
    m_files.wireSnapAndSign(m_navigator, m_securityModule.holders.get(), [this] {
        if (Home* shown = home()) {
            shown->select(AppMenuPrimary::files);
        }
    });
    NavigatorUtils::navigatorObserver().observe(m_navigator);
    if (m_appConfig) {
        m_appConfigEffects = std::make_unique<AppConfigEffects>(*m_appConfig);
        // The configuration usually arrives after the main window is built: the rail's
        // on-call tab and the drawer's entries follow it.
        m_onCallFlag = m_appConfig->listen([this](const AppConfigState& state) {
            // A change that arrives while another screen is in front needs no storing: the next
            // main window is made from `screenContext()`, which carries the configuration itself.
            if (Home* current = home()) {
                const bool onCall = AppConfigCubit::isFeatureAvailableIn(
                    state.appConfig, OptionalFeatureValue::onCallScheduling);
                current->setOnCallGroups(onCall);
                current->drawer()->setOnCallScheduling(onCall);
                current->drawer()->setVisitPath(
                    AppConfigCubit::isFeatureAvailableIn(state.appConfig, OptionalFeatureValue::visitPath));
                current->drawer()->setOmbrixChat(
                    AppConfigCubit::isFeatureAvailableIn(state.appConfig, OptionalFeatureValue::ombrixChat));
            }
        });
    }
    if (SecurityHolders* security = m_securityModule.holders.get()) {
        // The policy may be read again after the main window is built (a sign-in whose
        // cached policy was reset at the last sign-out, a change the server announces):
        // the drawer's message-to-non-member entry follows it.
        m_personalContactsFlag =
            security->securitySettings.listen([this](const SecuritySettingsState& state) {
                if (Home* current = home()) {
                    current->drawer()->setPersonalContacts(state.securitySettings.personalContacts);
                }
            });
    }
    if (AuthBloc* bloc = authBloc()) {
        // Has to come before the manager's initialisation below, because the notification
        // selection which that step hands over is made in here.
        buildModules(*bloc);
        // Once for the home view, before any sign-in: a choice reported while the first screen
        // of a run is a lock screen still reaches the selection, which waits for the unlock.
        m_notifications.initializeManager();
    }
    // The auth state machine learns of the start exactly once, when the tree exists.
    m_auth->appStarted();
}

// Over the real sign-in every holder the features read is there: one missing is a wiring
// fault, said at start-up instead of a tab or a route that quietly never appears. The shell's
// stand-in sources (no AuthBloc) build the window without the features.
void AppScope::requireWholeHolders(const Holders& holders) {
    // Gathers every gap before throwing, so one start names them all. Without the contacts and the
    // visit path the message ends in "cannot start without the contacts, the visit path".
    QStringList missing;
    const auto require = [&missing](bool present, const char* name) {
        if (!present) {
            missing << QString::fromLatin1(name);
        }
    };
    require(holders.auth != nullptr, "the sign-in state");
    require(holders.lock != nullptr, "the lock");
    require(holders.windowState != nullptr, "the window state store");
    // The cast of a null pointer is null, so a set without any sign-in state is judged as the
    // plain client: the missing state is still reported, but the holders only a real sign-in needs
    // are not.
    const bool signIn = dynamic_cast<const AuthBlocStateSource*>(holders.auth.get()) != nullptr;
    if (signIn) {
        require(holders.appConfig != nullptr, "the app configuration");
        require(holders.security != nullptr, "the security holders");
        require(holders.contacts != nullptr, "the contacts");
        require(holders.contactsSelection != nullptr, "the contacts selection");
        require(holders.invitations != nullptr, "the invitations");
        require(holders.catchUp != nullptr, "the engine's state feed");
        require(holders.visitPath != nullptr, "the visit path");
    }
    if (!missing.isEmpty()) {
        throw StateError(QString::fromLatin1(signIn ? "The signed-in client cannot start without "
                                                    : "The client cannot start without ") +
                         missing.join(QStringLiteral(", ")));
    }
}

// Takes back what reaches in from outside first, then the root view, and leaves the modules to the
// members' own destruction. Anything that can call into the scope has to be cut off while the
// modules are still alive.
AppScope::~AppScope() {
    NavigatorUtils::clearConversationOpener(&m_conversation);
    // The effects were made over the configuration cubit, and the subscription's callback uses the
    // main window, so both end while these still exist.
    m_appConfigEffects.reset();
    m_onCallFlag.cancel();
    InAppModalProvider::forget(m_navigator);
    // The navigator belongs to the window and can live on after this scope, so it must not keep a
    // hook that came with this scope's holders.
    m_navigator.setBuildHook({});
    // The root view may outlive this scope for a moment (it leaves the route stack
    // later); it must not reach the holders destroyed here.
    if (m_appHome) {
        m_appHome->detach();
    }
    // Still set only if `takeRootView()` was not called. The view then belongs to the scope and is
    // deleted here, while the modules its screens read are still there.
    if (m_root != nullptr) {
        delete m_root;
    }
    // The modules go next, each its routes and screens before its holders.
}

// Ownership passes to the caller, and a second call returns null. The destructor relies on the
// cleared pointer to leave the view alone.
QWidget* AppScope::takeRootView() {
    QWidget* root = m_root;
    m_root = nullptr;
    return root;
}

// Null while the loader, the sign-in or a lock is in front, and also when a different widget
// stands in the home's place. Do not keep the result: the window goes at the next lock or
// sign-out.
Home* AppScope::home() const {
    return m_appHome && m_appHome->currentScreen() == TopLevelScreen::home
               ? qobject_cast<Home*>(m_appHome->currentWidget())
               : nullptr;
}

// Made anew for each screen and each followed sign-out, so it picks up holders that were built
// since the last one. A null pointer in it stands for a feature whose holder is absent.
TopLevelScreenContext AppScope::screenContext() {
    return TopLevelScreenContext{m_navigator,
                                 *m_windowState,
                                 *m_auth,
                                 authBloc(),
                                 m_appHost,
                                 m_securityModule.holders.get(),
                                 m_appConfig.get(),
                                 m_catchUp.get(),
                                 [this](AppMenuPrimary item) { return buildTab(item); },
                                 m_conversation.chatTab ? &m_conversation.chatTab->urgentCount() : nullptr,
                                 [this] {
                                     if (m_conversation.chatTab) {
                                         m_conversation.chatTab->openUrgent();
                                     }
                                 },
                                 m_contactsModule.invitations ? &m_contactsModule.invitationCounts : nullptr,
                                 [this] { openInvitations(); },
                                 m_settings.userSettings.get(),
                                 m_firstRunGuidance,
                                 m_visitPathModule.beforeSignOut(m_navigator),
                                 menuOf(m_navigator)};
}

void AppScope::openInvitations() {
    if (AuthBloc* bloc = authBloc(); bloc && m_contactsModule.invitations) {
        runDetached(InvitationsList::show(m_contactsModule.invitationsContext()),
                    QStringLiteral("Showing the invitations failed"));
    }
}

// Runs at each change of the top-level screen: it keeps the old window's rectangle, builds the new
// screen, starts work that waited for a first paint, brings the unread total up to date and then,
// for the home alone, connects the new window to the modules.
QWidget* AppScope::buildScreen(TopLevelScreen screen, const ShellAuthState& state) {
    // The main window goes at every sign-out and every lock: its rectangle is kept first.
    if (m_homeShown && screen != TopLevelScreen::home && m_navigator.window() != nullptr) {
        runDetached(saveWindowPosition(m_navigator.window(), *m_windowState),
                    QStringLiteral("Saving the window rect failed"));
    }
    // Set after the check above, which needs the previous value. Going from home to a lock screen
    // saves the rectangle; going on from the lock to the sign-in does not save it again.
    m_homeShown = screen == TopLevelScreen::home;
    QWidget* widget = buildTopLevelScreen(screen, state, screenContext());
    if (screen != TopLevelScreen::loader && widget != nullptr && m_afterFirstScreen) {
        // The loader does not count as a first screen, and a null widget leaves the work waiting
        // for the next one. The exchange empties the slot, so later screens do not run it again.
        runAfterFirstPaint(widget, std::exchange(m_afterFirstScreen, {}));
    }
    // The count first: the new rail starts with the list's total, not an older one.
    followUnread(state, screen);
    // The cast gives null for any other screen and for a null widget, so what follows is set up
    // once for each new main window.
    if (auto* home = qobject_cast<Home*>(widget)) {
        if (m_settings.userSettings) {
            SecurityHolders* security = m_securityModule.holders.get();
            m_settings.homeShown(home, security != nullptr && NotificationsModule::isFirstLaunch(*security),
                                 m_firstRunGuidance, security != nullptr ? &security->inAppLockout : nullptr);
        }
        // Set on the new window directly: `home()` cannot find it until this function has returned
        // it to the root view, so the count reported just above did not reach its rail. The same
        // holds for the presence on the next line.
        home->rail()->setChatUnread(m_unread);
        showPresence(home);
        if (ContactsCubit* contacts = m_contactsModule.contacts.get()) {
            // Each switch to the on-call tab brings changed groups from the server.
            QObject::connect(home, &Home::selectionChanged, home, [contacts](AppMenuPrimary item) {
                if (item == AppMenuPrimary::onCall) {
                    runDetached(contacts->refreshOnCallGroups(),
                                QStringLiteral("Refreshing the on-call groups failed"));
                }
            });
        }
        if (m_callsModule.videoCall) {
            // A minimised call floats over the home window; pending invitations are looked
            // for a moment after it starts.
            m_callsModule.screens.make<PipOverlayHandler>(videoCallContext(), home);
            // Bound to the window: if a lock or a sign-out takes it within that second, the timer
            // does not fire, and the next main window starts its own.
            QTimer::singleShot(1000, home,
                               [call = m_callsModule.videoCall.get()] { call->checkIncomingCalls(); });
        }
        if (m_visitPathModule.holders) {
            // The home screen's start: a due clock-out reminder asks to snooze or dismiss.
            runDetached(m_visitPathModule.holders->homeStarted(m_navigator),
                        QStringLiteral("The clock-out reminder check failed"));
        }
    }
    return widget;
}

// The badge shows the conversation list's unread total while a user is signed in
// (also behind a lock screen), and nothing once signed out.
void AppScope::followUnread(const ShellAuthState& state, TopLevelScreen screen) {
    // A session user alone is not enough; the status has to be authorized as well, otherwise the
    // badge is cleared whichever screen is built.
    if (!state.sessionUserId || state.status != AuthStateStatus::authorized) {
        reportUnread(0);
        return;
    }
    if (screen == TopLevelScreen::home && m_conversation.chats) {
        // The total is 64 bits wide and the badge takes an int, so it is capped before the cast:
        // 3,000,000,000 becomes 2,147,483,647 and does not wrap into a negative number.
        reportUnread(static_cast<int>(
            std::min<std::int64_t>(m_conversation.chats->state().unreadMessagesAmount, INT_MAX)));
    }
}

// The modules of a sign-in, each over the ones composed before it.
void AppScope::buildModules(AuthBloc& bloc) {
    // The holders are dereferenced without tests here and below, because `requireWholeHolders()`
    // has already refused a real sign-in with one of them missing.
    m_securityModule.build(
        bloc, m_navigator, [this] { showPresence(home()); }, m_appConfig.get());
    m_visitPathModule.build(m_navigator);
    m_contactsModule.build(m_navigator, bloc, m_securityModule.holders->securitySettings);
    m_settings.build();
    m_callsModule.build(m_navigator, m_securityModule.holders->inAppLockout, m_videoRoomSetup);
    // Made before the reads and the notifications below, which take its address or a reference now
    // and would otherwise get nothing.
    m_focus = std::make_unique<WindowFocusService>();
    // Filled by position, so the order has to match the fields of the struct. The addresses are
    // good already, but some modules behind them, such as the patients, are built only further
    // down: the conversations may read them when a page opens, not while this is being filled.
    m_conversation.reads = ConversationModule::Reads{&m_navigator,
                                                     &bloc,
                                                     m_appConfig.get(),
                                                     m_securityModule.holders.get(),
                                                     &m_contactsModule,
                                                     &m_settings,
                                                     &m_files,
                                                     &m_callsModule,
                                                     &m_patients,
                                                     m_focus.get(),
                                                     [this] { return makeAudioCapture(); },
                                                     [this] { return videoCallContext(); },
                                                     &m_visitPathModule,
                                                     m_catchUp.get()};
    m_patients.reads = PatientsModule::Reads{&m_navigator,
                                             &bloc,
                                             m_appConfig.get(),
                                             &m_settings,
                                             &m_files,
                                             [this] { return recorderHooks(); },
                                             m_securityModule.holders.get()};
    // The agent workspace: its session signs in when the patients side is first shown.
    m_patients.build(bloc, m_navigator, m_appHost, m_appConfig.get(), m_securityModule.holders->inAppLockout,
                     m_callsModule, m_videoRoomSetup);
    ChatsCubitDependencies dependencies;
    // Asks the state machine at each call, so the chat list sees whoever is signed in then and not
    // the user of the moment it was built.
    dependencies.sessionUser = [&bloc] { return bloc.state().sessionUser; };
    dependencies.informWithNotification = [this](const IndividualEntity& sender,
                                                 const ConversationEntity& conversation,
                                                 const ChatMessageEntity& message) {
        // The cubit comes with the notifications module itself, ahead of that module's `build()`
        // below, so the conversations can be given this callback before the provider that shows
        // the messages exists.
        m_notifications.cubit->informWithNotification(sender, conversation, message);
    };
    dependencies.setAppBadge = [this](std::int64_t count) {
        // Bounded on both sides before the cast: -1 becomes 0, and a total beyond the int range
        // becomes INT_MAX.
        reportUnread(static_cast<int>(std::clamp<std::int64_t>(count, 0, INT_MAX)));
    };
    dependencies.updateUnreadMessagesReminder = [](std::int64_t receiver, bool onlyUrgent) {
        runDetached(
            [](std::int64_t id, bool urgent) -> Task<> {
                co_await AppNotificationsManager::updateUnreadMessagesReminder(id, urgent);
            }(receiver, onlyUrgent),
            QStringLiteral("Updating the unread reminder failed"));
    };
    m_conversation.build(
        std::move(dependencies),
        [this] {
            if (Home* shown = home()) {
                shown->select(AppMenuPrimary::chat);
            }
        },
        [this] { return home(); });
    // After the conversations, because it takes a reference to the chats provider their `build()`
    // has just made.
    m_notifications.build(bloc, m_navigator, m_settings, *m_securityModule.holders, *m_securityModule.lock,
                          *m_conversation.provider, m_callsModule, *m_focus, [this] {
                              // Evaluated for each question, against the window shown at that
                              // time. Without a main window the chat tab counts as not in front,
                              // so a message received behind a lock is not taken as already seen.
                              Home* shown = home();
                              return shown != nullptr &&
                                     shown->tabs()->index() == Home::tabIndex(AppMenuPrimary::chat);
                          });
    // This context takes the holders themselves and not their modules, so the settings, the calls
    // and the conversations must all have been built by now.
    m_contactTabs.build(
        ContactTabsContext{m_navigator, bloc, *m_appConfig, *m_contactsModule.contacts,
                           *m_contactsModule.selection, *m_settings.userSettings,
                           m_securityModule.holders->securitySettings, m_callsModule.calls.get(),
                           m_conversation.provider.get(), nullptr,
                           m_contactsModule.invitations ? &m_contactsModule.invitationCounts : nullptr,
                           [this] { openInvitations(); }},
        m_conversation.groupContext());
    // The second half of the settings' set-up. Their holders were made earlier by
    // `m_settings.build()`, because the notifications and the contact tabs above already need
    // them.
    m_settings.registerRoutes(bloc, m_navigator, *m_securityModule.holders, *m_appConfig,
                              *m_contactsModule.contacts, *m_visitPathModule.holders, m_appHost);
}

VideoCallContext AppScope::videoCallContext() const {
    // Throws a StateError without a video call, so a caller that can run without one has to test
    // for it first, as `buildScreen()` does.
    return m_callsModule.context(m_navigator, authBloc(), m_settings.userSettings.get());
}

QWidget* AppScope::buildTab(AppMenuPrimary item) {
    if (item == AppMenuPrimary::files) {
        return m_files.tab->buildTab();
    }
    AuthBloc* bloc = authBloc();
    if (bloc == nullptr) {
        // The shell's stand-in sources sign nobody in: the home shows its placeholder tabs.
        return nullptr;
    }
    if (item == AppMenuPrimary::contacts || item == AppMenuPrimary::onCall || item == AppMenuPrimary::calls) {
        return m_contactTabs.buildTab(item);
    }
    // Only the chat tab is left at this point. A menu entry added without a case here fails loudly
    // and does not show up as an empty tab.
    if (item != AppMenuPrimary::chat) {
        throw StateError(QStringLiteral("The home has no %1 tab").arg(fullName(item)));
    }
    return m_conversation.buildChatTab(*bloc);
}

// Each recorder gets its own set of hooks. The lockout and video call hooks stay unset when their
// holder is absent, so users of the hooks have to test them before calling.
AudioRecorderViewHooks AppScope::recorderHooks() const {
    AudioRecorderViewHooks hooks;
    hooks.capture = [this] { return makeAudioCapture(); };
    hooks.focus = m_focus.get();
    if (m_securityModule.holders) {
        hooks.lockout = [lockout = &m_securityModule.holders->inAppLockout](std::function<void()> pause) {
            // Hands the subscription to the recorder, which decides how long it listens. Each
            // locked state that is reported calls `pause`, so pausing twice has to be harmless.
            return lockout->listen([pause = std::move(pause)](const InAppLockoutState& state) {
                if (state.status == InAppLockoutStatus::locked) {
                    pause();
                }
            });
        };
    }
    if (m_callsModule.videoCall) {
        hooks.videoCall = [call = m_callsModule.videoCall.get()](std::function<void()> pause) {
            // Starts from the call's present status, so a recorder opened during a call does not
            // take the next change for a new one. It sits behind a shared pointer because the
            // listener's captures are const.
            auto previous = std::make_shared<StateStatus>(call->state().status);
            return call->listen([pause = std::move(pause), previous](const VideoCallState& state) {
                // Only the step away from the initial status counts as a start. Further changes
                // within the call do not pause again, and a return to initial arms the check for
                // the next call.
                const bool began = *previous == StateStatus::initial && state.status != StateStatus::initial;
                *previous = state.status;
                if (began) {
                    pause();
                }
            });
        };
    }
    return hooks;
}

// A factory that came with the holders takes precedence over the Qt capture. Either way each call
// gives the caller a capture of its own.
std::unique_ptr<AudioCapture> AppScope::makeAudioCapture() const {
    if (m_audioCapture) {
        return m_audioCapture();
    }
    return std::make_unique<QtAudioCapture>();
}

void AppScope::showPresence(Home* home) const {
    const AuthBloc* bloc = authBloc();
    if (home == nullptr || bloc == nullptr) {
        return;
    }
    const auto& user = bloc->state().sessionUser;
    // With nobody signed in the rail is given no value, which clears a presence left from the user
    // before.
    home->rail()->setPresence(user ? std::optional(user->presenceStatus) : std::nullopt);
}

// With a sink set, the count goes there alone and `m_unread` stays as it is until someone calls
// `setUnreadCount()`. Without one the scope keeps the count itself.
void AppScope::reportUnread(int count) {
    if (m_unreadSink) {
        m_unreadSink(count);
    } else {
        setUnreadCount(count);
    }
}

AuthBlocStateSource* AppScope::authAdapter() const {
    return dynamic_cast<AuthBlocStateSource*>(m_auth.get());
}

AuthBloc* AppScope::authBloc() const {
    AuthBlocStateSource* adapter = authAdapter();
    return adapter != nullptr ? &adapter->bloc() : nullptr;
}

void AppScope::pauseLockout() {
    if (m_securityModule.holders) {
        m_securityModule.holders->inAppLockout.pause();
    }
}

void AppScope::resumeLockout() {
    if (m_securityModule.holders) {
        m_securityModule.holders->inAppLockout.resume();
    }
}

bool AppScope::windowFocused() const {
    // The focus service is made with the modules of a sign-in; without it the application's own
    // state answers.
    return m_focus ? m_focus->isActive() : QGuiApplication::applicationState() == Qt::ApplicationActive;
}

QWidget* AppScope::failurePage(const ViewFailure& failure, Navigator& navigator) {
    return appFailurePage(*this, failure, navigator);
}

AppMenuProvider* menuOf(Navigator& navigator) {
    // Null when the navigator has no window or its window is not the application's own, so callers
    // have to allow for a missing menu.
    auto* window = qobject_cast<AppWindow*>(navigator.window());
    return window != nullptr ? &window->menu() : nullptr;
}

std::function<void()> closeForUpdate(Navigator& navigator) {
    // The returned function may run long after this call, when the person answers the update
    // dialog. The guarded pointer turns null if the window has gone by then, and neither branch
    // below runs.
    QPointer<QWidget> window = navigator.window();
    return [window] {
        if (auto* main = qobject_cast<AppWindow*>(window.data())) {
            main->closeWithoutQuestion();
        } else if (window) {
            window->close();
        }
    };
}

// Two cases: a screen past the loader is already there and its paint is awaited, or the work is
// kept for `buildScreen()`. There is a single slot, so a second call before that screen replaces
// the first one's work.
void AppScope::afterFirstScreen(std::function<void()> run) {
    QWidget* shown = m_appHome ? m_appHome->currentWidget() : nullptr;
    if (shown != nullptr && m_appHome->currentScreen() != TopLevelScreen::loader) {
        runAfterFirstPaint(shown, std::move(run));
        return;
    }
    m_afterFirstScreen = std::move(run);
}

AppRootFactory appScopeRoot(std::function<AppScope::Holders()> holders) {
    // The holders are made when the window asks for its root, not when this factory is put
    // together, so each root gets a fresh set. A set with gaps makes the call throw.
    return [holders = std::move(holders)](Navigator& navigator) -> std::unique_ptr<AppRoot> {
        return std::make_unique<AppScope>(holders(), navigator);
    };
}

AppScope* scopeOf(const AppWindow& window) {
    // Null while the window has no root yet, or has one of another kind.
    return dynamic_cast<AppScope*>(window.root());
}

void AppScope::setUnreadCount(int count) {
    // Kept even without a main window in front, because `buildScreen()` gives this value to the
    // next one. Negative counts become 0.
    m_unread = std::max(0, count);
    if (Home* current = home()) {
        current->rail()->setChatUnread(m_unread);
    }
}

Task<> AppScope::close() {
    // Before the sign-in closes, because putting away an unsent text still belongs to the
    // signed-in user.
    co_await m_conversation.settle();
    if (AuthBlocStateSource* adapter = authAdapter()) {
        co_await adapter->close();
    }
    // Each module closes its own holders, a module before the ones it reads.
    co_await m_conversation.close();
    // After the conversations, which read the patients, and before the staff calls, whose room and
    // wake lock the patients' calls use.
    co_await m_patients.close();
    co_await m_callsModule.close();
    co_await m_files.close();
    co_await m_settings.close();
    co_await m_contactsModule.close();
    co_await m_visitPathModule.close();
    // After the conversations, whose list announces received messages into this cubit.
    if (m_notifications.cubit) {
        co_await m_notifications.cubit->close();
    }
    // Read by the contacts, the lists and the files above.
    if (m_appConfig) {
        co_await m_appConfig->close();
    }
    // Last: the holders above may still have asked the lock or the record for something.
    co_await m_securityModule.close();
}

} // namespace orvo
