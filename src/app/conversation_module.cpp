#include "app/app_modules.h"

#include "app/chat_tab_scope.h"
#include "app/contact_tabs.h"
#include "app/conversation_route.h"
#include "app/security_holders.h"
#include "auth/auth_bloc.h"
#include "database/repositories/media_files_repository.h"
#include "domain/device/device_info_service.h"
#include "engine/media/media_file_manager.h"
#include "features/app_services/app_routes.h"
#include "features/app_services/navigator_utils.h"
#include "features/audio/voice_player.h"
#include "features/calls/calls_cubit.h"
#include "features/calls/modals/voice_calls_dialogs.h"
#include "features/calls/video_call_cubit.h"
#include "features/calls/video_call_screens.h"
#include "features/calls/video_call_views.h"
#include "features/chat_list/chats_cubit.h"
#include "features/chat_list/chats_provider.h"
#include "features/chat_list/choose_conversation_modal.h"
#include "features/chat_list/create_conversation_mixin.h"
#include "features/contacts/contacts_cubit.h"
#include "features/contacts/contacts_search_modal.h"
#include "features/contacts/contacts_selection_cubit.h"
#include "features/conversation/conversation_quick_messages_edit.h"
#include "features/conversation/conversation_quick_messages_list.h"
#include "features/conversation/conversation_screen.h"
#include "features/conversation/conversation_stores.h"
#include "features/conversation/quick_messages_cubit.h"
#include "features/conversation/widgets/forward_messages_modal.h"
#include "features/files/conversation_printing.h"
#include "features/files/media_files_cubit.h"
#include "features/ombrix/calls/ombrix_calls.h"
#include "features/ombrix/ombrix_holders.h"
#include "features/ombrix/room/ombrix_conversation_provider.h"
#include "features/ombrix/room/ombrix_room_stores.h"
#include "features/startup/app_config_cubit.h"
#include "features/startup/settings_sound_cubit.h"
#include "features/startup/user_settings_cubit.h"
#include "features/visit_path/emr/emr_search_screens.h"
#include "foundation/async/detached.h"
#include "foundation/env/app_env.h"
#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"
#include "foundation/platform/window_focus_service.h"
#include "foundation/utils/pdf_utils.h"
#include "ui/dialogs/conversation_dialogs.h"
#include "ui/navigation/navigator.h"
#include "ui/widgets/interaction.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>

// The conversation pages and the patient rooms the chat tab opens, over their modules' holders.

namespace orvo {

// The routes bound below.
const RouteHandle<ConversationScreenArgs> routes::kConversationScreen{"ConversationScreen"};
const RouteHandle<NoArgs> routes::kChatsQuickMessagesList{ConversationQuickMessagesList::kRouteName};
const RouteHandle<QuickMessageEditArgs> routes::kConversationQuickMessagesAdd{
    ConversationQuickMessagesEdit::kRouteName};

namespace {

// A conversation sent to the EMR: its capture as a stored document, then the patient
// search without the upload type and tag; `myPatientsFilter` offers the my-patients filter.
std::function<Task<>(Navigator&, QList<QByteArray>, quint32)>
conversationToEmr(std::shared_ptr<MediaFileManager> media, AppUserEntity user,
                  std::function<std::shared_ptr<MediaFileManager>()> uploads, bool myPatientsFilter) {
    return [media = std::move(media), user = std::move(user), uploads = std::move(uploads),
            myPatientsFilter](Navigator& navigator, QList<QByteArray> pngs, quint32 background) -> Task<> {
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
        co_await EmrSearchPatients::open(
            navigator, std::make_unique<EmrPatientsCubit>(user, std::move(stored), myPatientsFilter, false,
                                                          emrFlowDependencies(uploads())));
    };
}

// The contact a forward starts a new conversation with: the picker's messaging contacts of
// every kind.
Task<std::optional<ContactEntity>> pickForwardContact(Navigator& navigator) {
    co_return co_await ContactsSearchModal::show(navigator, ContactsSearchModal::allFilters(), true);
}

} // namespace

MemberPickerContext ConversationModule::groupContext() const {
    return memberPickerContext(*reads.navigator, *reads.auth, *reads.config, *reads.contacts->contacts,
                               *reads.contacts->selection, *reads.settings->userSettings, *chats);
}

QWidget* ConversationModule::buildConversation(const OpenedConversation& opened,
                                               std::function<void()> close) {
    AuthBloc* bloc = reads.auth;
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
        media, *user, [files = reads.files] { return files->files->media(); }, false);
    ConversationDependencies dependencies{
        *provider,       *reads.settings->sounds,      *reads.settings->userSettings,
        *reads.focus,    reads.security->inAppLockout, *reads.navigator,
        std::move(close)};
    connectConversationStores(dependencies, std::move(media));
    dependencies.uploadToEmr = std::move(uploadToEmr);
    dependencies.printMessages =
        [printing = reads.files->printing.get()](ConversationPrintRequest request) -> Task<> {
        co_await printing->printMessages(
            ConversationPrintSource{std::move(request.conversation), std::move(request.name),
                                    std::move(request.messages), request.nameOrder, request.userId});
    };
    dependencies.appConfig = reads.config;
    dependencies.audioCapture = reads.audioCapture;
    dependencies.chatList = chats.get();
    dependencies.pickLocalFile = [](Navigator& navigator) -> Task<std::optional<QString>> {
        const QString path = QFileDialog::getOpenFileName(navigator.window());
        co_return path.isEmpty() ? std::nullopt : std::optional<QString>(path);
    };
    {
        dependencies.newChatViews = [context = groupContext()](NewChatCubit& newChat,
                                                               ChatRoomInputCubit& input,
                                                               std::function<void()> closeChat) {
            return buildNewChatViews(context, newChat, input, std::move(closeChat));
        };
        // The app bar's title opens the details of the open conversation.
        dependencies.openDetails = [context = conversationDetailsContext(groupContext(), *bloc, *provider)](
                                       Navigator&, ChatRoomCubit& room) {
            return openConversationDetails(room, context);
        };
    }
    // The chat list's conversations are the forward targets. A new conversation's contact comes
    // from the contact picker, any kind of contact that can receive messages.
    ForwardTargets targets;
    targets.conversations = [chats = chats.get()] { return chats->state().conversationViews; };
    // Only the conversations that can receive forwarded messages, searched as the chooser does.
    targets.search = [chats = chats.get()](QString term) {
        return chats->getConversationsToForwardMessage(std::move(term));
    };
    const auto creation = [chats = chats.get(), settings = reads.settings->userSettings.get(),
                           userId = user->orvoId](Navigator& navigator) {
        return CreateConversationContext{
            chats, &navigator, [settings] { return settings->state().contactsDisplayOrder; },
            [userId] { return std::optional<std::int64_t>(userId); }, &navigator};
    };
    targets.searchContact = [](Navigator& navigator) { return pickForwardContact(navigator); };
    // Everything the away check uses is held by value, so it outlives the forward screen's hooks.
    targets.checkAway = [creation](Navigator& navigator, ContactEntity contact) {
        return CreateConversationMixin::checkContactAwayForwarding(creation(navigator), std::move(contact));
    };
    targets.askSubject = [creation](Navigator& navigator, const ContactEntity& contact) {
        return CreateConversationMixin::askSubject(creation(navigator), contact);
    };
    dependencies.forwardScreen = ForwardMessagesModal::opener(user->orvoId, std::move(targets));
    dependencies.voiceCalls.blockCallerId = [security = reads.security] {
        return security->securitySettings.state().securitySettings.blockCallerid;
    };
    // The assisted call opens over the conversation, which stays where it is.
    dependencies.voiceCalls.startAssistedCall =
        [calls = reads.calls->calls.get(), auth = bloc,
         settings = reads.settings->userSettings.get()](Navigator& navigator, const QString& number) {
            AssistedCallContext context = assistedCallContext(navigator, calls, *auth, *settings);
            runDetached(VoiceCallsAssistedCall::show(std::move(context), number, false),
                        QStringLiteral("Starting the assisted call failed"));
        };
    // The header's video-call button, shown while the videoCalls feature is on.
    dependencies.videoCall = reads.calls->videoCall.get();
    dependencies.startVideoCall = [context = reads.videoCallContext](const IndividualEntity& contact) {
        runDetached(VideoCallOutgoing::show(context(), contact),
                    QStringLiteral("Starting a video call failed"));
    };
    return new ConversationProvider(opened, *user, dependencies);
}

QWidget* PatientsModule::buildRoom(const VcConversation& conversation, std::function<void()> close) {
    AuthBloc* bloc = reads.auth;
    const std::optional<AppUserEntity> user = bloc != nullptr ? bloc->state().sessionUser : std::nullopt;
    const QString supportDir = AppEnv::supportDir();
    if (!user || supportDir.isEmpty() || !ombrix || !reads.settings->userSettings ||
        !reads.settings->sounds || !reads.security) {
        throw StateError(QStringLiteral("An ombrix room opens only for a signed-in user with a media store"));
    }
    auto media =
        std::make_shared<MediaFileManager>(supportDir + QLatin1Char('/') + QString::number(user->orvoId));
    // Voice attachments and recordings play from the signed-in user's decrypted media only.
    VoicePlayer::shared().setMediaFolder(media->userDecryptedFilesPath());
    OmbrixRoomDependencies dependencies;
    dependencies.auth = ombrix->auth.get();
    dependencies.inbox = ombrix->inbox.get();
    dependencies.quickMessages = ombrix->quickMessages.get();
    dependencies.navigator = reads.navigator;
    dependencies.calls = calls.get();
    dependencies.displayNameOrder = [settings = reads.settings->userSettings.get()] {
        return settings->state().contactsDisplayOrder;
    };
    dependencies.soundPreferences = [sounds = reads.settings->sounds.get()] { return sounds->state(); };
    dependencies.prepareMediaFile = [media](MediaFileEntity file) -> Task<MediaFileEntity> {
        co_return co_await media->getPreparedMediaFile(std::move(file));
    };
    dependencies.createMediaFile = [media](QString path, MediaFileType type) -> Task<MediaFileEntity> {
        const QString name = QFileInfo(path).fileName();
        co_return co_await media->createFile(path, name, type, MediaFileStatus::normal, std::nullopt,
                                             std::nullopt, std::nullopt, true, false, true);
    };
    connectOmbrixRoomStores(dependencies, media);
    dependencies.recorderHooks = reads.recorderHooks;
    // The room's EMR search offers the my-patients filter, not the type and tag.
    dependencies.uploadToEmr = conversationToEmr(
        media, *user, [files = reads.files] { return files->files->media(); }, true);
    dependencies.emrUploadAvailable = [config = reads.config]() -> Task<bool> {
        if (config == nullptr || !config->isEmrIntegrationEnabled()) {
            co_return false;
        }
        co_return co_await config->isPellaryConfigured();
    };
    dependencies.pickFile =
        [window = QPointer<QWidget>(reads.navigator->window())]() -> Task<std::optional<QString>> {
        const QString path = QFileDialog::getOpenFileName(window);
        co_return path.isEmpty() ? std::nullopt : std::optional(path);
    };
    // The desktop's photo library is the user's pictures folder, in the file dialog filtered to
    // pictures; it asks for no permission.
    dependencies.gallery.pickFile = [](Navigator& navigator, QString folder,
                                       QStringList patterns) -> Task<std::optional<QString>> {
        const QString path =
            QFileDialog::getOpenFileName(navigator.window(), uiText(QStringLiteral("cta.photos")), folder,
                                         uiText(QStringLiteral("cta.photos")) + QStringLiteral(" (") +
                                             patterns.join(QLatin1Char(' ')) + QStringLiteral(")"));
        co_return path.isEmpty() ? std::nullopt : std::optional(path);
    };
    dependencies.gallery.photoLibrary = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    dependencies.gallery.cameraRollBlocked = [security = reads.security] {
        return security->securitySettings.state().securitySettings.blockCameraRoll;
    };
    dependencies.gallery.requestPermission = []() -> Task<PhotoPermissionStatus> {
        co_return PhotoPermissionStatus::granted;
    };
    // The stored files' list in selection mode answers the picked file (or its id); the row is
    // read again, so what goes is the file as stored now.
    dependencies.pickStoredFile = [](Navigator& navigator) -> Task<std::optional<MediaFileEntity>> {
        const QVariant result =
            co_await NavigatorUtils::pushAndWait(navigator, routes::kFilesList, {.selectionMode = true});
        std::optional<qint64> id;
        if (result.metaType() == QMetaType::fromType<MediaFileEntity>()) {
            if (const auto picked = result.value<MediaFileEntity>().id) {
                id = *picked;
            }
        } else if (result.isValid()) {
            bool ok = false;
            const qint64 number = result.toLongLong(&ok);
            if (ok) {
                id = number;
            }
        }
        if (!id) {
            co_return std::nullopt;
        }
        co_return co_await MediaFilesRepository::findById(*id);
    };
    return new OmbrixConversationProvider(conversation, dependencies, std::move(close));
}

NamedRoute ConversationModule::quickMessageEditor(const QuickMessageEditArgs& arguments) {
    const QString text = arguments.text.value_or(QString());
    const bool ombrix = arguments.isOmbrix;
    // An edit names its quick message by id: the entity is the listed one of that id.
    std::optional<QuickMessageEntity> message;
    if (const std::optional<std::int64_t> id = arguments.quickMessage) {
        for (const QuickMessageEntity& listed : quickMessages->state().searchResult) {
            if (listed.id == *id) {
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
        ombrix && reads.patients->ombrix ? reads.patients->ombrix->quickMessages.get() : nullptr;
    route.content =
        new ConversationQuickMessagesEdit(*quickMessages, *reads.navigator, message, text, ombrix, service);
    route.kind = RouteKind::modalPage;
    return route;
}

void ConversationModule::build(ChatsCubitDependencies dependencies, std::function<void()> showChatTab,
                               std::function<Home*()> home) {
    chats = std::make_unique<ChatsCubit>(*reads.config, std::move(dependencies));
    provider = std::make_unique<ChatsProvider>();
    provider->follow(*chats);
    // Every screen's "open this conversation" lands beside the chat list, on the chat tab.
    NavigatorUtils::setConversationOpener(
        ConversationOpener{[provider = provider.get()] {
                               const auto& opened = provider->opened();
                               return opened ? opened->conversation.uuid : QString();
                           },
                           [this, showChatTab](const ConversationEntity& conversation,
                                               const ConversationNavigation& options) {
                               showChatTab();
                               provider->openConversation(conversation, options.isNew,
                                                          options.mediaFileToPreview, options.chatMessage);
                           }},
        this);
    // A contact's existing conversations, offered before a new one is started.
    ChooseConversationModal::registerRoute(
        screens, *chats,
        CreateConversationContext{chats.get(), reads.navigator,
                                  [settings = reads.settings->userSettings.get()] {
                                      return settings->state().contactsDisplayOrder;
                                  },
                                  [bloc = reads.auth]() -> std::optional<std::int64_t> {
                                      const auto& user = bloc->state().sessionUser;
                                      return user ? std::optional(user->orvoId) : std::nullopt;
                                  },
                                  nullptr});
    // The forward screen and the subject question that a conversation pushes and awaits read
    // its selection and the settings: they go with this module's screens, before the holders.
    screens.followRoute(ForwardMessagesModal::kRoute);
    screens.followRoute(CreateConversationSubjectDialog::kRoute);
    quickMessages = std::make_unique<QuickMessagesCubit>();
    chatTab = std::make_unique<ChatTabScope>(*reads.auth, *chats, *provider, *reads.settings->userSettings,
                                             *reads.navigator, std::move(home), screens);
    // A conversation opened by name from anywhere (a notice, a search, a file) shows on
    // a page of its own, looked up from the ids in its arguments.
    screens.route(routes::kConversationScreen, [this](const ConversationScreenArgs& arguments) {
        NamedRoute route;
        route.content = new ConversationRoutePage(
            std::make_unique<ConversationRouteCubit>(arguments),
            [this](const OpenedConversation& opened, std::function<void()> close) {
                return buildConversation(opened, std::move(close));
            },
            *reads.navigator);
        return route;
    });
    screens.route(routes::kChatsQuickMessagesList, [this](const NoArgs&) {
        NamedRoute route;
        route.content = new ConversationQuickMessagesList(*quickMessages, *reads.navigator);
        route.kind = RouteKind::modalPage;
        route.configure = [](Route& r) { r.barrierDismissible = true; };
        return route;
    });
    screens.route(routes::kConversationQuickMessagesAdd,
                  [this](const QuickMessageEditArgs& arguments) { return quickMessageEditor(arguments); });
}

} // namespace orvo
