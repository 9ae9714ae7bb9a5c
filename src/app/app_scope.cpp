#include "app/app_scope.h"

#include "app/app_modules.h"
#include "app/chat_tab_scope.h"

#include "app/auth_state_adapter.h"
#include "app/avatar_picture_loader.h"
#include "app/contact_tabs.h"
#include "app/conversation_route.h"
#include "app/engine_catch_up_feed.h"
#include "app/lock_state_adapter.h"
#include "app/save_dialog.h"
#include "app/top_level_screens.h"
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
#include "features/conversation/settings_sound_cubit.h"
#include "features/conversation/user_settings_cubit.h"
#include "features/conversation/widgets/forward_messages_modal.h"
#include "features/ombrix/calls/ombrix_call_sign_out_gate.h"
#include "features/ombrix/calls/ombrix_calls.h"
#include "features/ombrix/calls/ombrix_video_call_cubit.h"
#include "features/ombrix/calls/ombrix_voice_call_cubit.h"
#include "features/ombrix/ombrix_chats_switcher.h"
#include "features/ombrix/patients/ombrix_start_context.h"
#include "features/ombrix/room/ombrix_conversation_provider.h"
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

void SignedOutAuthSource::appStarted() {
    ++m_appStarted;
    if (m_state.status == AuthStateStatus::initial) {
        ShellAuthState unauthorized;
        unauthorized.status = AuthStateStatus::unauthorized;
        set(unauthorized);
    }
}

void SignedOutAuthSource::signOut() {
    ShellAuthState signedOut;
    signedOut.status = AuthStateStatus::unauthorized;
    signedOut.logoutReason = LogoutReason::userAction;
    signedOut.endedSessionUserId = m_state.sessionUserId;
    signedOut.logoutProcessState = LogoutProcessState::success;
    set(signedOut);
}

void SignedOutAuthSource::clearLogoutError() {
    ShellAuthState cleared = m_state;
    cleared.logoutProcessState = LogoutProcessState::initial;
    set(cleared);
}

void SignedOutAuthSource::set(ShellAuthState state) {
    m_state = state;
    m_stream.add(std::move(state));
}

void UnlockedLockSource::considerLockState() {
    m_status = LockStatus::unlocked;
    m_stream.add(m_status);
}

QCoro::Task<> SecureWindowStateStore::save(QString rectJson, bool maximized) {
    UserStoreEntry global;
    global.isGlobal = true;
    co_await UserStoreManager::setValue(UserStoreManagerKey::windowRect, rectJson, global);
    co_await UserStoreManager::setValue(UserStoreManagerKey::windowMaximized,
                                        maximized ? QStringLiteral("true") : QStringLiteral("false"), global);
}

QCoro::Task<WindowStateStore::Saved> SecureWindowStateStore::load() {
    UserStoreEntry global;
    global.isGlobal = true;
    Saved saved;
    saved.rectJson = co_await UserStoreManager::getValue(UserStoreManagerKey::windowRect, global);
    const auto maximized = co_await UserStoreManager::getValue(UserStoreManagerKey::windowMaximized, global);
    saved.maximized = maximized == QStringLiteral("true");
    co_return saved;
}

SecurityHolders::SecurityHolders(AuthBloc& auth)
    : securitySettings(RetentionManager::starterFor(localSecurity))
    , lock(localSecurity, securitySettings, LockAuthView::of(auth))
    , inAppLockout(securitySettings)
    , logoutSuspension(auth, inAppLockout) {
    m_authorization = AuthorizationEventsBlocMixin::bus().listen([this](const AuthorizationEventPtr& event) {
        if (const auto* signIn = dynamic_cast<const AuthorizationSignInEvent*>(event.get())) {
            runDetached(loadForSignIn(signIn->orvoId), QStringLiteral("Loading the security state failed"));
        }
    });
}

// The sign-in sequence's part that the lock decision waits for: the user's local
// record (lock times cleared, the remember-password choice kept) and the policy to
// apply, the built-in one when none can be had.
QCoro::Task<> SecurityHolders::loadForSignIn(qint64 orvoId) {
    const TaskScope::Guard guard = m_tasks.enter();
    localSecurity.add(LoadLocalSecurity{orvoId, true, localSecurity.state().rememberPassword});
    const SecuritySettingsBean policy = co_await securitySettings.getSecuritySettings(orvoId);
    if (!m_tasks.isClosed()) {
        securitySettings.updateSettingsState(policy);
    }
}

QCoro::Task<> SecurityHolders::close() {
    m_authorization.cancel();
    co_await m_tasks.close();
    co_await inAppLockout.close();
    co_await lock.close();
    co_await securitySettings.close();
    co_await localSecurity.close();
}

void AppScope::askAboutCertificate(const QSslCertificate& certificate, const QString& host, int port) {
    // Every request over the connection reports the certificate; one question at a time.
    static QSet<QString> asking;
    const QString key = Networking::fingerprintOf(certificate) + QLatin1Char('@') + host + QLatin1Char(':') +
                        QString::number(port);
    if (asking.contains(key)) {
        return;
    }
    asking.insert(key);
    runDetached(
        [](QSslCertificate certificate, QString host, int port, QString key) -> QCoro::Task<> {
            try {
                co_await InAppModalProvider::show<bool>([&](Navigator& navigator) {
                    return BadCertificateDialog::show(
                        navigator, certificate, host, port,
                        [](const QSslCertificate& accepted, const QString& acceptedHost, int acceptedPort) {
                            Networking::acceptCertificate(Networking::fingerprintOf(accepted), acceptedHost,
                                                          acceptedPort);
                        });
                });
            } catch (...) {
                asking.remove(key);
                throw;
            }
            asking.remove(key);
        }(certificate, host, port, key),
        QStringLiteral("The certificate question failed"));
}

AppScope::Holders AppScope::defaultHolders() {
    Holders holders = clientHolders(std::nullopt);
    holders.firstRunGuidance = true;
    return holders;
}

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

// A conversation sent to the EMR: its capture as a stored document, then the patient
// search without the upload type and tag; `myPatientsFilter` offers the my-patients filter.
std::function<QCoro::Task<>(Navigator&, QList<QByteArray>, quint32)>
conversationToEmr(std::shared_ptr<MediaFileManager> media, AppUserEntity user,
                  std::function<std::shared_ptr<MediaFileManager>()> uploads, bool myPatientsFilter) {
    return [media = std::move(media), user = std::move(user), uploads = std::move(uploads), myPatientsFilter](
               Navigator& navigator, QList<QByteArray> pngs, quint32 background) -> QCoro::Task<> {
        const QString output = media->generateDecryptedFile(QStringLiteral("pdf"));
        const QString pdf = co_await PdfUtils::writePdfFromImages(
            std::move(pngs), media->userEncryptedFilesPath(), background, output);
        MediaFileEntity stored;
        try {
            stored = co_await media->createFile(pdf, QFileInfo(pdf).fileName(), MediaFileType::document,
                                                MediaFileStatus::normal, std::nullopt, std::nullopt,
                                                std::nullopt, false, false, false);
        } catch (...) {
            QFile::remove(pdf);
            throw;
        }
        // The store keeps its own copy.
        QFile::remove(pdf);
        co_await EmrSearchPatients::open(navigator, user, std::move(stored), myPatientsFilter, false,
                                         EmrPatientsDependencies::real(uploads()));
    };
}

QCoro::Task<> showUpgradeDialog(Navigator& navigator, AppUpgradePolicy policy) {
    QPointer<QWidget> window = navigator.window();
    co_await AppUpdateAvailableDialog::show(navigator, std::move(policy),
                                            AppUpdateDependencies::fromBuild([window] {
                                                if (window) {
                                                    window->close();
                                                }
                                            }));
}

// The sign-in's optional-upgrade notice, over whatever the window shows then.
QCoro::Task<> showUpgradePolicy(AppUpgradePolicy policy) {
    co_await QCoro::sleepFor(std::chrono::milliseconds(300));
    co_await InAppModalProvider::show<void>(std::function<QCoro::Task<>(Navigator&)>(
        [policy](Navigator& navigator) { return showUpgradeDialog(navigator, policy); }));
}

QCoro::Task<std::optional<bool>> askDatabaseReset(Navigator& navigator) {
    const bool yes =
        co_await ConfirmationI18nDialog::show(navigator, QStringLiteral("message.database_error.message"),
                                              QStringLiteral("message.database_error.title"));
    co_return yes;
}

QCoro::Task<std::optional<bool>> confirmUserDatabaseReset() {
    co_return co_await InAppModalProvider::show<std::optional<bool>>(
        std::function<QCoro::Task<std::optional<bool>>(Navigator&)>(&askDatabaseReset));
}

// The contact a forward starts a new conversation with: the picker's messaging contacts of
// every kind, then the away check. Everything it uses is held by value, so it outlives the
// forward screen's hooks.
QCoro::Task<std::optional<ContactEntity>> pickForwardContact(CreateConversationContext context) {
    const std::optional<ContactEntity> picked =
        co_await ContactsSearchModal::show(*context.navigator, ContactsSearchModal::allFilters(), true);
    if (!picked) {
        co_return std::nullopt;
    }
    const ContactEntity chosen =
        co_await CreateConversationMixin::checkContactAwayForwarding(std::move(context), *picked);
    co_return std::optional(chosen);
}

} // namespace

AppScope::Holders AppScope::realHolders(AuthBlocOptions authOptions) {
    if (!authOptions.showAppUpgradePolicyDialog) {
        authOptions.showAppUpgradePolicyDialog = &showUpgradePolicy;
    }
    if (!authOptions.confirmUserDatabaseReset) {
        authOptions.confirmUserDatabaseReset = &confirmUserDatabaseReset;
    }
    Holders holders;
    holders.appHost = authOptions.defaultAppHost;
    holders.appConfig = std::make_unique<AppConfigCubit>();
    if (!authOptions.pellaryMessageArchiving) {
        authOptions.pellaryMessageArchiving = [config = holders.appConfig.get()] {
            const auto& current = config->state().appConfig;
            return current && current->pellaryMessageArchiving;
        };
    }
    auto auth = std::make_unique<AuthBlocStateSource>(std::make_unique<AuthBloc>(std::move(authOptions)));
    holders.security = std::make_unique<SecurityHolders>(auth->bloc());
    holders.contacts = std::make_unique<ContactsCubit>(*holders.appConfig);
    holders.contactsSelection = std::make_unique<ContactsSelectionCubit>();
    holders.invitations = std::make_unique<InvitationsCubit>();
    holders.auth = std::move(auth);
    holders.lock = std::make_unique<LockStateAdapter>(lockViewOf(holders.security->lock));
    holders.windowState = std::make_unique<SecureWindowStateStore>();
    holders.catchUp = std::make_unique<EngineCatchUpFeed>();
    // The visit path: made eagerly, so its sign-in load and timers run from the first sign-in.
    holders.visitPath = VisitPathHolders::createDefault();
    return holders;
}

AppScope::AppScope(Holders holders, Navigator& navigator)
    : m_holders(std::move(holders))
    , m_navigator(navigator)
    , m_avatarPictures(std::make_unique<AvatarPictureLoader>())
    , m_settings(navigator)
    , m_files(navigator)
    , m_callsModule(navigator)
    , m_patients(navigator)
    , m_conversation(navigator)
    , m_contactsModule(navigator)
    , m_visitPathModule(navigator)
    , m_securityModule(navigator) {
    requireWholeHolders();
    AvatarPictureSource::install(m_avatarPictures.get());
    // The attachment preview opens the files pages' viewers that exist; the other kinds
    // open its unsupported view.
    AttachmentViewers::set(
        [this](AttachmentViewerKind kind, const MediaFileEntity& file) -> QWidget* {
            const QString path = file.decryptedFilePath.value_or(QString());
            const bool filesPageView =
                kind == AttachmentViewerKind::audio || kind == AttachmentViewerKind::video ||
                kind == AttachmentViewerKind::image || kind == AttachmentViewerKind::textDocument;
            if (filesPageView && !path.isEmpty() && m_files.tab) {
                // The Files page's views, below a holder that changes nothing stored.
                const FilePreviewContext& context = m_files.tab->context();
                if (const std::shared_ptr<MediaFileManager>& media = context.files->media();
                    media && kind == AttachmentViewerKind::audio) {
                    VoicePlayer::shared().setMediaFolder(media->userDecryptedFilesPath());
                }
                return m_files.screens.make<MediaFilePreviewProvider>(
                    context, file, MediaFilePreviewHostSettings::attachment(),
                    [context, kind](MediaFilePreviewCubit& cubit) -> QWidget* {
                        switch (kind) {
                        case AttachmentViewerKind::video:
                            return new FilesVideoPreview(context, cubit, false);
                        case AttachmentViewerKind::image:
                            return new FilesImagePreview(context, cubit, false);
                        case AttachmentViewerKind::textDocument:
                            return new FilesTextDocumentEditor(context, cubit, false);
                        default:
                            return new FilesAudioPlayer(context, cubit, false);
                        }
                    });
            }
            if (kind != AttachmentViewerKind::document || path.isEmpty()) {
                return nullptr;
            }
            if (file.isPDF()) {
                return new FilePreviewPdf(path);
            }
            if (file.isCSV()) {
                return new FilePreviewCsv(path);
            }
            if (file.isXLS()) {
                return new FilePreviewXls(path);
            }
            return nullptr;
        },
        this);
    auto* appHome = new AppHome(
        *m_holders.auth, *m_holders.lock,
        [this](TopLevelScreen screen, const ShellAuthState& state) { return buildScreen(screen, state); },
        [this](const AuthorizationReaction& reaction, const ShellAuthState&) {
            if (reaction.navigation != AuthorizationReaction::Navigation::none) {
                m_navigator.popUntilIsFirst();
            }
        });
    m_appHome = appHome;
    m_root = appHome;
    // Dialogs asked for outside the screens now open over the main window.
    InAppModalProvider::remember(m_navigator);
    FilesModule::Seams fileSeams;
    fileSeams.auth = authBloc();
    fileSeams.config = m_holders.appConfig.get();
    fileSeams.showFilesTab = [this] {
        if (Home* shown = home()) {
            shown->select(AppMenuPrimary::files);
        }
    };
    // Where the save dialogs' upload switch starts: the user's automatic-upload setting.
    fileSeams.autoUpload = [security = m_holders.security.get()] {
        return security != nullptr && security->localSecurity.state().uploadToPellary;
    };
    fileSeams.sendToConversation = [this](Navigator& navigator, MediaFileEntity file,
                                          QString route) -> QCoro::Task<> {
        AuthBloc* bloc = authBloc();
        if (bloc == nullptr || !m_conversation.chats || !m_holders.contacts || !m_holders.contactsSelection) {
            throw StateError(QStringLiteral("Sending a file to a conversation needs a signed-in chat list"));
        }
        const Json shortMap = file.toShortMap();
        co_await SendMediaFileConversationDialog::show(
            navigator, shortMap, route.isEmpty() ? std::nullopt : std::optional<QString>(route),
            sendMediaFileHooks(groupContext(*bloc), *bloc, std::move(file)));
    };
    fileSeams.recorderHooks = [this] { return recorderHooks(); };
    m_files.build(m_navigator, std::move(fileSeams));
    wireSnapAndSign();
    NavigatorUtils::navigatorObserver().observe(m_navigator);
    if (m_holders.appConfig) {
        // The sign-in sequence's configuration load, through the process-wide client.
        m_appConfigLoader = AuthorizationEventsBlocMixin::bus().listen(
            [config = m_holders.appConfig.get()](const AuthorizationEventPtr& event) {
                if (const auto* signIn = dynamic_cast<const AuthorizationSignInEvent*>(event.get())) {
                    runDetached(config->load(signIn->orvoId),
                                QStringLiteral("Loading the app configuration failed"));
                }
            });
        // The configuration usually arrives after the main window is built: the rail's
        // on-call tab follows it.
        // Both themes are built from the signed-in user's configured primary colour.
        m_primaryColour = m_holders.appConfig->listen([](const AppConfigState& state) {
            AppTheme::instance().setPrimaryColorText(state.appConfig ? state.appConfig->primaryColor
                                                                     : std::optional<QString>());
        });
        // The engine starts before the configuration arrives at a first sign-in: the
        // archive copies of sent messages follow the switch as it comes, and an engine
        // made while it came takes it when it appears.
        const auto applyArchiving = [config = m_holders.appConfig.get()] {
            const auto& current = config->state().appConfig;
            if (current && ChatManager::hasCurrent()) {
                ChatManager::instance().setPellaryMessageArchiving(current->pellaryMessageArchiving);
            }
        };
        m_messageArchiving =
            m_holders.appConfig->listen([applyArchiving](const AppConfigState&) { applyArchiving(); });
        m_archivingOfNewEngines = ChatManager::instanceStream().listen([applyArchiving](const bool& up) {
            if (up) {
                applyArchiving();
            }
        });
        m_onCallFlag = m_holders.appConfig->listen([this](const AppConfigState& state) {
            if (Home* current = home()) {
                current->rail()->setOnCallGroups(AppConfigCubit::isFeatureAvailableIn(
                    state.appConfig, OptionalFeatureValue::onCallScheduling));
                current->drawer()->setVisitPath(
                    AppConfigCubit::isFeatureAvailableIn(state.appConfig, OptionalFeatureValue::visitPath));
            }
        });
    }
    if (AuthBloc* bloc = authBloc(); bloc != nullptr && m_holders.security && m_holders.appConfig) {
        buildConversationHolders(*bloc);
        // A conversation opened by name from anywhere (a notice, a search, a file) shows on
        // a page of its own, looked up from the ids in its arguments.
        m_conversation.screens.route(
            QString::fromLatin1(NavigatorUtils::kConversationRoute), [this](const RouteSettings& settings) {
                NamedRoute route;
                route.content = new ConversationRoutePage(
                    settings.arguments.value_or(Json::object()),
                    [this](const OpenedConversation& opened, std::function<void()> close) {
                        return buildConversation(opened, std::move(close));
                    },
                    m_navigator);
                return route;
            });
        m_conversation.screens.route(
            QString::fromLatin1(ConversationQuickMessagesList::kRouteName), [this](const RouteSettings&) {
                NamedRoute route;
                route.content = new ConversationQuickMessagesList(*m_conversation.quickMessages, m_navigator);
                route.kind = RouteKind::modalPage;
                route.configure = [](Route& r) { r.barrierDismissible = true; };
                return route;
            });
        m_conversation.screens.route(
            QString::fromLatin1(ConversationQuickMessagesEdit::kRouteName),
            [this](const RouteSettings& settings) { return quickMessageEditor(settings); });
    }
    if (AuthBloc* bloc = authBloc(); bloc != nullptr && m_holders.security && m_holders.appConfig &&
                                     m_holders.contacts && m_holders.visitPath) {
        m_settings.registerRoutes(*bloc, m_navigator, *m_holders.security, *m_holders.appConfig,
                                  *m_holders.contacts, *m_holders.visitPath, m_holders.appHost);
    }
    if (m_holders.visitPath) {
        // The drawer's visit-path entry opens the map by name.
        m_visitPathModule.screens.route(VisitPathMap::kRouteName, [this](const RouteSettings&) {
            VisitPathScreenContext context;
            context.holders = m_holders.visitPath.get();
            context.navigator = &m_navigator;
            NamedRoute route;
            route.content = new VisitPathMap(std::move(context));
            route.kind = RouteKind::modalPage;
            route.configure = [](Route& r) { r.barrierDismissible = true; };
            return route;
        });
    }
    if (AuthBloc* bloc = authBloc(); bloc != nullptr && m_holders.security) {
        // The rail's avatar shows the session user's presence as it changes.
        m_securityModule.presence = bloc->listen([this](const AuthState&) { showPresence(home()); });
        m_securityModule.activity = std::make_unique<UserActivityFilter>(
            [lockout = &m_holders.security->inAppLockout] { lockout->refresh(); });
        const LockScreenHolders lockHolders = lockScreenHolders(*bloc, *m_holders.security, m_navigator);
        m_securityModule.screens.route(
            QString::fromLatin1(NavigatorUtils::kLockPasswordRoute), [lockHolders](const RouteSettings&) {
                NamedRoute route;
                route.content = new LockPassword(
                    std::make_unique<LockPasswordCubit>(lockHolders, LockPasswordIntent::unlockTimeout));
                DisableSipNotifications::attach(route.content, InAppNotificationsBlockerCubit::instance());
                // Only unlocking takes the lock away.
                route.configure = [](Route& r) { r.onPopAttempt = [] {}; };
                return route;
            });
    }
    // The auth state machine learns of the start exactly once, when the tree exists.
    m_holders.auth->appStarted();
}

// Over the real sign-in every holder the features read is there: one missing is a wiring
// fault, said at start-up instead of a tab or a route that quietly never appears. The shell's
// stand-in sources (no AuthBloc) build the window without the features.
void AppScope::requireWholeHolders() const {
    if (authBloc() == nullptr) {
        return;
    }
    QStringList missing;
    const auto require = [&missing](bool present, const char* name) {
        if (!present) {
            missing << QString::fromLatin1(name);
        }
    };
    require(m_holders.appConfig != nullptr, "the app configuration");
    require(m_holders.security != nullptr, "the security holders");
    require(m_holders.contacts != nullptr, "the contacts");
    require(m_holders.contactsSelection != nullptr, "the contacts selection");
    require(m_holders.invitations != nullptr, "the invitations");
    require(m_holders.lock != nullptr, "the lock");
    require(m_holders.windowState != nullptr, "the window state store");
    require(m_holders.catchUp != nullptr, "the engine's state feed");
    require(m_holders.visitPath != nullptr, "the visit path");
    if (!missing.isEmpty()) {
        throw StateError(QStringLiteral("The signed-in client cannot start without ") +
                         missing.join(QStringLiteral(", ")));
    }
}

void AppScope::wireSnapAndSign() {
    // The fill-and-sign channel answers over the file holders; its screen context is the
    // main window's navigator and the security holders (the lock and the upload setting).
    SnapAndSign& bridge = SnapAndSign::initialize(*m_files.files);
    SecurityHolders* security = m_holders.security.get();
    if (security == nullptr) {
        return;
    }
    SnapAndSignContext context;
    context.navigator = &m_navigator;
    context.selection = m_files.selection.get();
    context.uploadToPellary = [uploads = m_files.pellary.get()](std::int64_t id, MediaFileEntity file) {
        runDetached(
            [](MediaFilesPellaryCubit* queue, std::int64_t pellary, MediaFileEntity f) -> QCoro::Task<> {
                co_await queue->uploadToPellary(pellary, std::move(f));
            }(uploads, id, std::move(file)),
            QStringLiteral("Uploading a signed document failed"));
    };
    context.forceLock = [security] { security->inAppLockout.forceLock(); };
    context.inactivitySeconds = [security] {
        return std::chrono::duration_cast<std::chrono::seconds>(
                   security->inAppLockout.state().maxInactivityTime)
            .count();
    };
    context.uploadToPellarySetting = [security] { return security->localSecurity.state().uploadToPellary; };
    context.showFilesTab = [this] {
        if (Home* shown = home()) {
            shown->select(AppMenuPrimary::files);
        }
    };
    bridge.registerContext(std::move(context));
    security->lock.onUnlocked = [] {
        if (SnapAndSign* signing = SnapAndSign::instance()) {
            runDetached(signing->checkRestoreState(),
                        QStringLiteral("Restoring the fill-and-sign state failed"));
        }
    };
}

AppScope::~AppScope() {
    AttachmentViewers::clear(this);
    if (m_files.files) {
        SnapAndSign::release(*m_files.files);
    }
    NavigatorUtils::clearConversationOpener(this);
    AppNotificationsManager::setSelectedCallback({});
    m_appConfigLoader.cancel();
    m_onCallFlag.cancel();
    m_primaryColour.cancel();
    InAppModalProvider::forget(m_navigator);
    // The root view may outlive this scope for a moment (it leaves the route stack
    // later); it must not reach the holders destroyed here.
    if (m_appHome) {
        m_appHome->detach();
    }
    if (m_root != nullptr) {
        delete m_root;
    }
    // The modules go next, each its routes and screens before its holders.
}

QWidget* AppScope::takeRootView() {
    QWidget* root = m_root;
    m_root = nullptr;
    return root;
}

Home* AppScope::home() const {
    return m_appHome && m_appHome->currentScreen() == TopLevelScreen::home
               ? qobject_cast<Home*>(m_appHome->currentWidget())
               : nullptr;
}

QWidget* AppScope::buildScreen(TopLevelScreen screen, const ShellAuthState& state) {
    // The main window goes at every sign-out and every lock: its rectangle is kept first.
    if (m_homeShown && screen != TopLevelScreen::home && m_navigator.window() != nullptr) {
        runDetached(saveWindowPosition(m_navigator.window(), *m_holders.windowState),
                    QStringLiteral("Saving the window rect failed"));
    }
    m_homeShown = screen == TopLevelScreen::home;
    QWidget* widget = buildTopLevelScreen(
        screen, state,
        TopLevelScreenContext{m_navigator, *m_holders.windowState, *m_holders.auth, authBloc(),
                              m_holders.appHost, m_holders.security.get(), m_holders.appConfig.get(),
                              m_holders.catchUp.get(), [this](AppMenuPrimary item) { return buildTab(item); },
                              m_conversation.chatTab ? &m_conversation.chatTab->urgentCount() : nullptr,
                              [this] {
                                  if (m_conversation.chatTab) {
                                      m_conversation.chatTab->openUrgent();
                                  }
                              },
                              m_holders.invitations ? &m_contactsModule.invitationCounts : nullptr,
                              [this] {
                                  if (AuthBloc* bloc = authBloc(); bloc && m_holders.invitations) {
                                      runDetached(InvitationsList::show(invitationsContext(*bloc)),
                                                  QStringLiteral("Showing the invitations failed"));
                                  }
                              },
                              m_settings.userSettings.get(), m_holders.firstRunGuidance,
                              drawerBeforeSignOut()});
    // The count first: the new rail starts with the list's total, not an older one.
    followUnread(state, screen);
    if (auto* home = qobject_cast<Home*>(widget)) {
        if (m_settings.userSettings) {
            // The signed-in user's settings replace the previous user's; after a first
            // sign-in the notification permission is checked first.
            const bool guidance = m_holders.firstRunGuidance;
            runDetached(
                [](UserSettingsCubit& settings, QPointer<Home> screen, bool firstRun,
                   bool guidance) -> QCoro::Task<> {
                    if (firstRun) {
                        co_await PushNotificationsPermission::checkPermissions(
                            false, QPointer<QWidget>(screen.data()), {});
                    }
                    co_await settings.load();
                    if (!guidance || !screen) {
                        co_return;
                    }
                    // The loaded settings are the guidance's first change; later ones follow.
                    const auto flags = [](const UserSettingsBean& bean) {
                        return GuidanceFlags{bean.isMainShown, bean.isMenuShown, bean.isChatShown};
                    };
                    screen->setGuidanceFlags(flags(settings.state()));
                    auto follow = std::make_shared<Subscription>(
                        settings.listen([screen, flags](const UserSettingsBean& bean) {
                            if (screen) {
                                screen->setGuidanceFlags(flags(bean));
                            }
                        }));
                    QObject::connect(screen.data(), &QObject::destroyed, [follow] { follow->cancel(); });
                }(*m_settings.userSettings, home, std::exchange(m_firstRunSignIn, false), guidance),
                QStringLiteral("Loading the user settings failed"));
        }
        home->rail()->setChatUnread(m_unread);
        showPresence(home);
        if (NotificationSelection* selection = m_notificationSelection.get()) {
            AppNotificationsManager::initialize([selection](const QString& payload) {
                runDetached(selection->handleNotificationSelected(payload),
                            QStringLiteral("Error on notification selected payload"));
            });
        }
        if (ContactsCubit* contacts = m_holders.contacts.get()) {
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
            QTimer::singleShot(1000, home,
                               [call = m_callsModule.videoCall.get()] { call->checkIncomingCalls(); });
        }
        if (m_holders.visitPath) {
            // The home screen's start: a due clock-out reminder asks to snooze or dismiss.
            runDetached(m_holders.visitPath->homeStarted(m_navigator),
                        QStringLiteral("The clock-out reminder check failed"));
        }
    }
    if (screen == TopLevelScreen::lockPassword || screen == TopLevelScreen::lockPinCode) {
        DisableSipNotifications::attach(widget, InAppNotificationsBlockerCubit::instance());
    }
    if (state.status == AuthStateStatus::unauthorized && m_notificationSelection) {
        m_notificationSelection->cancelSelectedPushProcessingSubscriptions();
    }
    return widget;
}

// The badge shows the conversation list's unread total while a user is signed in
// (also behind a lock screen), and nothing once signed out.
void AppScope::followUnread(const ShellAuthState& state, TopLevelScreen screen) {
    if (!state.sessionUserId || state.status != AuthStateStatus::authorized) {
        reportUnread(0);
        return;
    }
    if (screen == TopLevelScreen::home && m_conversation.chats) {
        reportUnread(static_cast<int>(
            std::min<std::int64_t>(m_conversation.chats->state().unreadMessagesAmount, INT_MAX)));
    }
}

void AppScope::buildConversationHolders(AuthBloc& bloc) {
    m_settings.userSettings = std::make_unique<UserSettingsCubit>();
    m_callsModule.build(m_navigator, m_holders.security->inAppLockout, m_holders.videoRoomSetup);
    m_settings.sounds = std::make_unique<SettingsSoundCubit>();
    m_focus = std::make_unique<WindowFocusService>();
    m_settings.soundLoader = AuthorizationEventsBlocMixin::bus().listen(
        [sounds = m_settings.sounds.get()](const AuthorizationEventPtr& event) {
            if (const auto* signIn = dynamic_cast<const AuthorizationSignInEvent*>(event.get())) {
                runDetached(sounds->load(signIn->orvoId),
                            QStringLiteral("Loading the sound settings failed"));
            } else if (dynamic_cast<const AuthorizationSignOutEvent*>(event.get()) != nullptr) {
                sounds->reset();
            }
        });
    ChatsCubitDependencies dependencies;
    dependencies.sessionUser = [&bloc] { return bloc.state().sessionUser; };
    dependencies.informWithNotification = [this](const IndividualEntity& sender,
                                                 const ConversationEntity& conversation,
                                                 const ChatMessageEntity& message) {
        m_inAppNotifications->informWithNotification(sender, conversation, message);
    };
    dependencies.setAppBadge = [this](std::int64_t count) {
        reportUnread(static_cast<int>(std::clamp<std::int64_t>(count, 0, INT_MAX)));
    };
    dependencies.updateUnreadMessagesReminder = [](std::int64_t receiver, bool onlyUrgent) {
        runDetached(
            [](std::int64_t id, bool urgent) -> QCoro::Task<> {
                co_await AppNotificationsManager::updateUnreadMessagesReminder(id, urgent);
            }(receiver, onlyUrgent),
            QStringLiteral("Updating the unread reminder failed"));
    };
    m_conversation.chats = std::make_unique<ChatsCubit>(*m_holders.appConfig, std::move(dependencies));
    // The agent workspace: its session signs in when the patients side is first shown.
    m_patients.build(bloc, m_navigator, m_holders.appHost, m_holders.appConfig.get(),
                     m_holders.security->inAppLockout, m_callsModule, m_holders.videoRoomSetup);
    m_conversation.provider = std::make_unique<ChatsProvider>();
    m_conversation.provider->follow(*m_conversation.chats);
    followNotifications(bloc);
    // Every screen's "open this conversation" lands beside the chat list, on the chat tab.
    NavigatorUtils::setConversationOpener(
        ConversationOpener{
            [provider = m_conversation.provider.get()] {
                const auto& opened = provider->opened();
                return opened ? opened->conversation.uuid : QString();
            },
            [this](const ConversationEntity& conversation, const ConversationNavigation& options) {
                if (Home* shown = home()) {
                    shown->select(AppMenuPrimary::chat);
                }
                m_conversation.provider->openConversation(conversation, options.isNew,
                                                          options.mediaFileToPreview, options.chatMessage);
            }},
        this);
    // An individual's details from a member row or a search hit.
    IndividualDetails::Options details;
    details.userSettings = m_settings.userSettings.get();
    details.selection = m_holders.contactsSelection.get();
    details.sessionUserOrvoId = [&bloc]() -> std::optional<std::int64_t> {
        const auto& user = bloc.state().sessionUser;
        return user ? std::optional(user->orvoId) : std::nullopt;
    };
    details.recentCalls = [calls = m_callsModule.calls.get()](std::int64_t orvoId) {
        return calls->getRecentCalls(orvoId);
    };
    details.search = individualSearch(m_navigator, m_conversation.provider.get(), *m_settings.userSettings);
    IndividualDetails::registerRoute(m_navigator, std::move(details), m_contactsModule.screens.owner());
    m_contactsModule.screens.adoptRoute(QString::fromLatin1(IndividualDetails::kRoute));
    // A contact's existing conversations, offered before a new one is started.
    ChooseConversationModal::registerRoute(
        *m_conversation.chats,
        CreateConversationContext{
            &m_navigator,
            [settings = m_settings.userSettings.get()] { return settings->state().contactsDisplayOrder; },
            [&bloc]() -> std::optional<std::int64_t> {
                const auto& user = bloc.state().sessionUser;
                return user ? std::optional(user->orvoId) : std::nullopt;
            },
            nullptr},
        m_conversation.screens.owner());
    m_conversation.screens.adoptRoute(QString::fromLatin1(CreateConversationMixin::kChooseConversationRoute));
    if (m_holders.contacts && m_holders.contactsSelection) {
        ModuleScreens& contactScreens = m_contactsModule.screens;
        registerGroupRoutes(groupContext(bloc), contactScreens.owner());
        contactScreens.adoptRoute(QString::fromLatin1(ConversationGroupModifyMembers::kCreateGroupRoute));
        GroupDetails::registerRoute(
            m_navigator,
            groupDetailsOptions(m_navigator, bloc, *m_holders.contacts, *m_holders.contactsSelection,
                                *m_settings.userSettings, m_conversation.provider.get()),
            contactScreens.owner());
        contactScreens.adoptRoute(QString::fromLatin1(GroupDetails::kRoute));
        if (m_holders.security && m_holders.appConfig) {
            registerOnCallRoute(ContactTabsContext{m_navigator, bloc, *m_holders.appConfig,
                                                   *m_holders.contacts, *m_holders.contactsSelection,
                                                   *m_settings.userSettings,
                                                   m_holders.security->securitySettings,
                                                   m_callsModule.calls.get(), m_conversation.provider.get()},
                                contactScreens.owner());
            contactScreens.adoptRoute(QString::fromLatin1(kOnCallGroupRoute));
        }
    }
    if (m_holders.contacts && m_holders.contactsSelection && m_holders.appConfig) {
        ContactsSearchModal::registerRoute(ContactsViewContext{*m_holders.appConfig, *m_holders.contacts,
                                                               *m_settings.userSettings,
                                                               *m_holders.contactsSelection},
                                           m_navigator, m_contactsModule.screens.owner());
        m_contactsModule.screens.adoptRoute(ContactsSearchModal::kRouteName);
    }
    if (m_holders.invitations && m_holders.security) {
        registerInvitationRoutes(invitationsContext(bloc), m_contactsModule.screens.owner());
        m_contactsModule.screens.adoptRoute(QString::fromLatin1(InvitationsInvite::kRoute));
        m_contactsModule.screens.adoptRoute(QString::fromLatin1(InvitationsNewInvite::kRoute));
        // The app bars' invitations badge follows the pending counts.
        m_contactsModule.invitationCounts.add(InvitationCounts{});
        m_contactsModule.invitationCountFeed =
            m_holders.invitations->stream().listen([this](const InvitationsState& state) {
                m_contactsModule.invitationCounts.add(
                    InvitationCounts{state.pendingReceivedAmount(), state.pendingSentAmount()});
            });
    }
    m_conversation.quickMessages = std::make_unique<QuickMessagesCubit>();
    m_conversation.chatTab = std::make_unique<ChatTabScope>(
        bloc, *m_conversation.chats, *m_conversation.provider, *m_settings.userSettings, m_navigator,
        [this] { return home(); }, m_conversation.screens);
}

VideoCallContext AppScope::videoCallContext() const {
    if (!m_callsModule.videoCall) {
        throw StateError(QStringLiteral("The call screens need the video call"));
    }
    VideoCallContext context;
    context.navigator = &m_navigator;
    context.cubit = m_callsModule.videoCall.get();
    context.rooms = m_callsModule.videoRoom.get();
    AuthBloc* bloc = authBloc();
    context.sessionUser = [bloc]() -> std::optional<AppUserEntity> {
        return bloc != nullptr ? bloc->state().sessionUser : std::nullopt;
    };
    context.nameOrder = [settings = m_settings.userSettings.get()] {
        return settings != nullptr ? settings->state().contactsDisplayOrder
                                   : ContactsNameOrder::firstNameLastName;
    };
    return context;
}

InvitationsScreenContext AppScope::invitationsContext(AuthBloc& bloc) {
    InvitationsScreenContext context;
    context.navigator = &m_navigator;
    context.invitations = m_holders.invitations.get();
    context.sessionUser = [auth = &bloc] { return auth->state().sessionUser; };
    if (m_holders.security) {
        context.canInviteNewUser =
            [policy = &m_holders.security->securitySettings](const std::optional<AppUserEntity>& user) {
                return policy->canInviteNewUser(user);
            };
    }
    return context;
}

QWidget* AppScope::buildTab(AppMenuPrimary item) {
    if (item == AppMenuPrimary::files) {
        return m_files.tab->buildTab();
    }
    if (item == AppMenuPrimary::contacts || item == AppMenuPrimary::onCall || item == AppMenuPrimary::calls) {
        AuthBloc* bloc = authBloc();
        if (bloc == nullptr || !m_holders.contacts || !m_holders.security || !m_settings.userSettings) {
            return nullptr;
        }
        const ContactTabsContext context{m_navigator,
                                         *bloc,
                                         *m_holders.appConfig,
                                         *m_holders.contacts,
                                         *m_holders.contactsSelection,
                                         *m_settings.userSettings,
                                         m_holders.security->securitySettings,
                                         m_callsModule.calls.get(),
                                         m_conversation.provider.get()};
        ModuleScreens& screens = m_contactsModule.screens;
        if (item == AppMenuPrimary::calls) {
            return screens.track(buildCallsTab(context));
        }
        return screens.track(item == AppMenuPrimary::contacts ? buildContactsTab(context)
                                                              : buildOnCallTab(context));
    }
    if (item != AppMenuPrimary::chat || !m_conversation.chats) {
        return nullptr;
    }
    ChatsScreen::ConversationPane pane;
    pane.build = [this](const OpenedConversation& opened) { return buildConversation(opened); };
    pane.update = [](QWidget* widget, const OpenedConversation& opened) {
        if (auto* provider = qobject_cast<ConversationProvider*>(widget)) {
            provider->update(opened);
        }
    };
    QWidget* chats = m_conversation.screens.make<ChatsScreen>(
        *m_conversation.chats, *m_conversation.provider, std::move(pane),
        [settings = m_settings.userSettings.get()] { return settings->state().contactsDisplayOrder; },
        m_conversation.chatTab->screenHooks());
    if (m_holders.appConfig && m_patients.ombrix) {
        AuthBloc* bloc = authBloc();
        auto* switcher = m_patients.screens.make<OmbrixChatsSwitcher>(
            chats, *m_patients.ombrix, [bloc]() -> std::optional<AppUserEntity> {
                return bloc != nullptr ? bloc->state().sessionUser : std::nullopt;
            });
        // The segments follow the ombrixChat feature as the configuration arrives and changes.
        AppConfigCubit* config = m_holders.appConfig.get();
        const auto follow = [config, target = QPointer<OmbrixChatsSwitcher>(switcher)] {
            if (target) {
                target->setWorkspaceEnabled(config->isFeatureAvailable(OptionalFeatureValue::ombrixChat));
            }
        };
        follow();
        m_patients.workspaceFeature = config->listen([follow](const auto&) { follow(); });
        switcher->setRoomFactory([this](const VcConversation& conversation, std::function<void()> close) {
            return buildOmbrixRoom(conversation, std::move(close));
        });
        chats = switcher;
    }
    if (!m_holders.visitPath) {
        return chats;
    }
    // The way into the visit path: the active-visit bar over the chat tab while clocked in.
    VisitPathScreenContext context;
    context.holders = m_holders.visitPath.get();
    context.navigator = &m_navigator;
    // The window always shows the two panes: the compact bar.
    return m_visitPathModule.screens.make<ActiveVisitingPopup>(std::move(context), true, chats);
}

// The drawer's sign-out clocks out first, as the settings menu's does.
std::function<QCoro::Task<bool>()> AppScope::drawerBeforeSignOut() {
    if (!m_holders.visitPath) {
        return {};
    }
    return [this]() -> QCoro::Task<bool> {
        VisitPathScreenContext context;
        context.holders = m_holders.visitPath.get();
        context.navigator = &m_navigator;
        return clockOutBeforeSignOut(std::move(context));
    };
}

MemberPickerContext AppScope::groupContext(AuthBloc& bloc) const {
    return memberPickerContext(m_navigator, bloc, *m_holders.appConfig, *m_holders.contacts,
                               *m_holders.contactsSelection, *m_settings.userSettings, *m_conversation.chats);
}

AudioRecorderViewHooks AppScope::recorderHooks() const {
    AudioRecorderViewHooks hooks;
    hooks.capture = [this] { return makeAudioCapture(); };
    hooks.focus = m_focus.get();
    if (m_holders.security) {
        hooks.lockout = [lockout = &m_holders.security->inAppLockout](std::function<void()> pause) {
            return lockout->listen([pause = std::move(pause)](const InAppLockoutState& state) {
                if (state.status == InAppLockoutStatus::locked) {
                    pause();
                }
            });
        };
    }
    if (m_callsModule.videoCall) {
        hooks.videoCall = [call = m_callsModule.videoCall.get()](std::function<void()> pause) {
            auto previous = std::make_shared<StateStatus>(call->state().status);
            return call->listen([pause = std::move(pause), previous](const VideoCallState& state) {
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

std::unique_ptr<AudioCapture> AppScope::makeAudioCapture() const {
    if (m_holders.audioCapture) {
        return m_holders.audioCapture();
    }
    return std::make_unique<QtAudioCapture>();
}

QWidget* AppScope::buildConversation(const OpenedConversation& opened, std::function<void()> close) {
    AuthBloc* bloc = authBloc();
    const std::optional<AppUserEntity> user = bloc != nullptr ? bloc->state().sessionUser : std::nullopt;
    if (!user) {
        throw StateError(QStringLiteral("A conversation opens only for a signed-in user"));
    }
    const QString supportDir = AppEnv::supportDir();
    if (supportDir.isEmpty()) {
        throw StateError(QStringLiteral("The conversation has no support folder for the media store"));
    }
    auto media =
        std::make_shared<MediaFileManager>(supportDir + QLatin1Char('/') + QString::number(user->orvoId));
    // Voice messages play from the signed-in user's decrypted media, and from nowhere else.
    VoicePlayer::shared().setMediaFolder(media->userDecryptedFilesPath());
    // The conversation's EMR search offers neither the my-patients filter nor the type and tag.
    auto uploadToEmr = conversationToEmr(
        media, *user, [this] { return m_files.files->media(); }, false);
    ConversationDependencies dependencies{*m_conversation.provider,
                                          *m_settings.sounds,
                                          *m_settings.userSettings,
                                          *m_focus,
                                          m_holders.security->inAppLockout,
                                          std::move(media),
                                          m_navigator,
                                          std::move(close)};
    dependencies.uploadToEmr = std::move(uploadToEmr);
    dependencies.printMessages =
        [printing = m_files.printing.get()](ConversationPrintRequest request) -> QCoro::Task<> {
        co_await printing->printMessages(
            ConversationPrintSource{std::move(request.conversation), std::move(request.name),
                                    std::move(request.messages), request.nameOrder, request.userId});
    };
    dependencies.appConfig = m_holders.appConfig.get();
    dependencies.audioCapture = [this] { return makeAudioCapture(); };
    dependencies.pickLocalFile = [](Navigator& navigator) -> QCoro::Task<std::optional<QString>> {
        const QString path = QFileDialog::getOpenFileName(navigator.window());
        co_return path.isEmpty() ? std::nullopt : std::optional<QString>(path);
    };
    if (bloc != nullptr && m_holders.contacts && m_holders.contactsSelection) {
        dependencies.newChatViews = [context = groupContext(*bloc)](NewChatCubit& newChat,
                                                                    ChatRoomInputCubit& input,
                                                                    std::function<void()> closeChat) {
            return buildNewChatViews(context, newChat, input, std::move(closeChat));
        };
        // The app bar's title opens the details of the open conversation.
        dependencies.openDetails =
            [context = conversationDetailsContext(groupContext(*bloc), *bloc, *m_conversation.provider)](
                Navigator&, ChatRoomCubit& room) { return openConversationDetails(room, context); };
    }
    // The chat list's conversations are the forward targets. A new conversation's contact comes
    // from the contact picker, any kind of contact that can receive messages.
    ForwardTargets targets;
    targets.conversations = [chats = m_conversation.chats.get()] { return chats->state().conversationViews; };
    const auto creation = [settings = m_settings.userSettings.get(),
                           userId = user->orvoId](Navigator& navigator) {
        return CreateConversationContext{
            &navigator, [settings] { return settings->state().contactsDisplayOrder; },
            [userId] { return std::optional<std::int64_t>(userId); }, &navigator};
    };
    targets.searchContact = [creation](Navigator& navigator) {
        return pickForwardContact(creation(navigator));
    };
    targets.askSubject = [creation](Navigator& navigator, const ContactEntity& contact) {
        return CreateConversationMixin::askSubject(creation(navigator), contact);
    };
    dependencies.forwardScreen = ForwardMessagesModal::opener(user->orvoId, std::move(targets));
    dependencies.voiceCalls.blockCallerId = [security = m_holders.security.get()] {
        return security->securitySettings.state().securitySettings.blockCallerid;
    };
    // The header's video-call button, shown while the videoCalls feature is on.
    dependencies.videoCall = m_callsModule.videoCall.get();
    dependencies.startVideoCall = [this](const IndividualEntity& contact) {
        runDetached(VideoCallOutgoing::show(videoCallContext(), contact),
                    QStringLiteral("Starting a video call failed"));
    };
    return new ConversationProvider(opened, *user, dependencies);
}

QWidget* AppScope::buildOmbrixRoom(const VcConversation& conversation, std::function<void()> close) {
    AuthBloc* bloc = authBloc();
    const std::optional<AppUserEntity> user = bloc != nullptr ? bloc->state().sessionUser : std::nullopt;
    const QString supportDir = AppEnv::supportDir();
    if (!user || supportDir.isEmpty() || !m_patients.ombrix || !m_settings.userSettings ||
        !m_settings.sounds) {
        throw StateError(QStringLiteral("An ombrix room opens only for a signed-in user with a media store"));
    }
    auto media =
        std::make_shared<MediaFileManager>(supportDir + QLatin1Char('/') + QString::number(user->orvoId));
    // Voice attachments and recordings play from the signed-in user's decrypted media only.
    VoicePlayer::shared().setMediaFolder(media->userDecryptedFilesPath());
    OmbrixRoomDependencies dependencies;
    dependencies.auth = m_patients.ombrix->auth.get();
    dependencies.inbox = m_patients.ombrix->inbox.get();
    dependencies.quickMessages = m_patients.ombrix->quickMessages.get();
    dependencies.navigator = &m_navigator;
    dependencies.calls = m_patients.calls.get();
    dependencies.displayNameOrder = [settings = m_settings.userSettings.get()] {
        return settings->state().contactsDisplayOrder;
    };
    dependencies.soundPreferences = [sounds = m_settings.sounds.get()] { return sounds->state(); };
    dependencies.prepareMediaFile = [media](MediaFileEntity file) -> QCoro::Task<MediaFileEntity> {
        co_return co_await media->getPreparedMediaFile(std::move(file));
    };
    dependencies.createMediaFile = [media](QString path, MediaFileType type) -> QCoro::Task<MediaFileEntity> {
        const QString name = QFileInfo(path).fileName();
        co_return co_await media->createFile(path, name, type, MediaFileStatus::normal, std::nullopt,
                                             std::nullopt, std::nullopt, true, false, true);
    };
    dependencies.media = media;
    dependencies.recorderHooks = [this] { return recorderHooks(); };
    // The room's EMR search offers the my-patients filter, not the type and tag.
    dependencies.uploadToEmr = conversationToEmr(
        media, *user, [this] { return m_files.files->media(); }, true);
    dependencies.emrUploadAvailable = [config = m_holders.appConfig.get()]() -> QCoro::Task<bool> {
        if (config == nullptr || !config->isEmrIntegrationEnabled()) {
            co_return false;
        }
        co_return co_await config->isPellaryConfigured();
    };
    dependencies.pickFile =
        [window = QPointer<QWidget>(m_navigator.window())]() -> QCoro::Task<std::optional<QString>> {
        const QString path = QFileDialog::getOpenFileName(window);
        co_return path.isEmpty() ? std::nullopt : std::optional(path);
    };
    return new OmbrixConversationProvider(conversation, dependencies, std::move(close));
}

NamedRoute AppScope::quickMessageEditor(const RouteSettings& settings) {
    const Json arguments = settings.arguments.value_or(Json::object());
    const auto text = [&]() -> QString {
        const auto found = arguments.find("text");
        return found != arguments.end() && found->is_string()
                   ? QString::fromStdString(found->get<std::string>())
                   : QString();
    }();
    const auto isOmbrix = arguments.find("isOmbrix");
    const bool ombrix = isOmbrix != arguments.end() && isOmbrix->is_boolean() && isOmbrix->get<bool>();
    // An edit names its quick message by id: the entity is the listed one of that id.
    std::optional<QuickMessageEntity> message;
    if (const auto id = arguments.find("quickMessage"); id != arguments.end() && id->is_number_integer()) {
        for (const QuickMessageEntity& listed : m_conversation.quickMessages->state().searchResult) {
            if (listed.id == id->get<std::int64_t>()) {
                message = listed;
            }
        }
        if (!message) {
            AppLog::warn(QStringLiteral("The quick message to edit is not listed: nothing is shown"));
            return {};
        }
    }
    NamedRoute route;
    // The service mode creates through the workspace's quick messages.
    OmbrixQuickMessages* service =
        ombrix && m_patients.ombrix ? m_patients.ombrix->quickMessages.get() : nullptr;
    route.content = new ConversationQuickMessagesEdit(*m_conversation.quickMessages, m_navigator, message,
                                                      text, ombrix, service);
    route.kind = RouteKind::modalPage;
    return route;
}

void AppScope::showPresence(Home* home) const {
    const AuthBloc* bloc = authBloc();
    if (home == nullptr || bloc == nullptr) {
        return;
    }
    const auto& user = bloc->state().sessionUser;
    home->rail()->setPresence(user ? std::optional(user->presenceStatus) : std::nullopt);
}

void AppScope::reportUnread(int count) {
    if (m_unreadSink) {
        m_unreadSink(count);
    } else {
        setUnreadCount(count);
    }
}

AuthBlocStateSource* AppScope::authAdapter() const {
    return dynamic_cast<AuthBlocStateSource*>(m_holders.auth.get());
}

AuthBloc* AppScope::authBloc() const {
    AuthBlocStateSource* adapter = authAdapter();
    return adapter != nullptr ? &adapter->bloc() : nullptr;
}

void AppScope::pauseLockout() {
    if (m_holders.security) {
        m_holders.security->inAppLockout.pause();
    }
}

void AppScope::resumeLockout() {
    if (m_holders.security) {
        m_holders.security->inAppLockout.resume();
    }
}

bool AppScope::windowFocused() const {
    return m_focus ? m_focus->isActive() : QGuiApplication::applicationState() == Qt::ApplicationActive;
}

// The notifications manager follows the session: each sign-in, the sound settings and
// the presence restart the reminder; the sign-out removes the badge and the reminder.
void AppScope::followNotifications(AuthBloc& bloc) {
    m_notificationsSession =
        AuthorizationEventsBlocMixin::bus().listen([this](const AuthorizationEventPtr& event) {
            if (const auto* signIn = dynamic_cast<const AuthorizationSignInEvent*>(event.get())) {
                m_firstRunSignIn = signIn->isFirstRun;
                runDetached(AppNotificationsManager::handleUserLogin(signIn->orvoId),
                            QStringLiteral("The notifications' sign-in step failed"));
            } else if (dynamic_cast<const AuthorizationSignOutEvent*>(event.get()) != nullptr) {
                AppNotificationsManager::clearAll();
                AppNotificationsManager::cancelUnreadMessagesReminder();
            }
        });
    m_notificationSounds = m_settings.sounds->listen([&bloc](const SoundPreferencesEntity& preferences) {
        if (const auto& user = bloc.state().sessionUser) {
            AppNotificationsManager::updateNotificationSoundPreferences(user->orvoId, preferences);
        }
    });
    auto presence = std::make_shared<std::optional<PresenceStatus>>();
    m_notificationPresence = bloc.listen([presence](const AuthState& state) {
        const auto& user = state.sessionUser;
        const std::optional<PresenceStatus> now =
            user ? std::optional(user->presenceStatus) : std::optional<PresenceStatus>();
        const bool changed = *presence && now && **presence != *now;
        *presence = now;
        if (changed) {
            runDetached(AppNotificationsManager::presenceStatusChange(*now, user->orvoId),
                        QStringLiteral("Updating the unread reminder failed"));
        }
    });
    InAppNotificationProvider::Dependencies dependencies{
        *m_inAppNotifications, InAppNotificationsBlockerCubit::instance(), *m_settings.sounds,
        *m_settings.userSettings, m_holders.security->inAppLockout, *m_conversation.provider, *m_focus,
        [this] {
            Home* shown = home();
            return shown != nullptr && shown->tabs()->index() == Home::tabIndex(AppMenuPrimary::chat);
        },
        // This client places no calls, so no call screen is ever open during one.
        [] { return false; },
        [this] {
            if (QWidget* window = m_navigator.window()) {
                QApplication::alert(window);
            }
        }};
    m_inAppProvider = std::make_unique<InAppNotificationProvider>(std::move(dependencies));
    m_notificationSelection = std::make_unique<NotificationSelection>(NotificationSelection::Dependencies{
        [&bloc]() -> std::optional<std::int64_t> {
            const auto& user = bloc.state().sessionUser;
            return user ? std::optional(user->orvoId) : std::nullopt;
        },
        *m_holders.lock, m_holders.security->inAppLockout,
        [this](ConversationEntity conversation, ChatMessageEntity message) -> QCoro::Task<> {
            ConversationNavigation options;
            options.chatMessage = std::move(message);
            co_await NavigatorUtils::navigateToConversation(m_navigator, conversation, std::move(options));
        }});
}

void AppScope::setUnreadCount(int count) {
    m_unread = std::max(0, count);
    if (Home* current = home()) {
        current->rail()->setChatUnread(m_unread);
    }
}

QCoro::Task<> AppScope::close() {
    // The open composer's unsent text is put away while the user database is still open.
    if (m_conversation.provider) {
        co_await m_conversation.provider->settle();
    }
    if (AuthBlocStateSource* adapter = authAdapter()) {
        co_await adapter->close();
    }
    if (m_conversation.chatTab) {
        co_await m_conversation.chatTab->close();
    }
    if (m_conversation.chats) {
        co_await m_conversation.chats->close();
    }
    if (m_conversation.quickMessages) {
        co_await m_conversation.quickMessages->close();
    }
    if (m_callsModule.videoCall) {
        co_await m_callsModule.videoCall->close();
    }
    if (m_callsModule.calls) {
        co_await m_callsModule.calls->close();
    }
    m_patients.signOutGate.reset();
    if (m_patients.videoCall) {
        co_await m_patients.videoCall->close();
        co_await m_patients.voiceCall->close();
    }
    if (m_patients.ombrix) {
        co_await m_patients.ombrix->close();
    }
    if (m_holders.visitPath) {
        co_await m_holders.visitPath->close();
    }
    if (m_holders.invitations) {
        m_contactsModule.invitationCountFeed.cancel();
        co_await m_holders.invitations->close();
    }
    if (m_holders.contacts) {
        co_await m_holders.contacts->close();
    }
    // Read by the holders above: closed after them, so their work is done.
    if (m_settings.sounds) {
        co_await m_settings.sounds->close();
    }
    if (m_holders.appConfig) {
        co_await m_holders.appConfig->close();
    }
    co_await m_files.pellary->close();
    co_await m_files.files->close();
    // Last: the holders above may still have asked the lock or the record for something.
    if (m_holders.security) {
        co_await m_holders.security->close();
    }
}

} // namespace orvo
