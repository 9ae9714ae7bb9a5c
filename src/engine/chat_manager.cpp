// The engine's life: creation and destruction, connection supervision,
// lifecycle hooks, and sending (the send queue and one send).
#include "engine/chat_manager.h"

#include "api/apis/messages_api.h"
#include "database/repositories/app_sound_preferences_repository.h"
#include "database/repositories/chat_repository.h"
#include "database/store/user_store_manager.h"
#include "engine/change_notifications/change_notification_processor.h"
#include "engine/contacts/contact_groups.h"
#include "engine/media/media_file_manager.h"
#include "engine/pellary/pellary_manager.h"
#include "foundation/async/detached.h"
#include "foundation/env/app_env.h"
#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"
#include "messaging/catchup/orvo_sip_catch_up_mixin.h"
#include "messaging/session/crypto_key_provider.h"
#include "messaging/sip/sip_exceptions.h"
#include "messaging/sip/sip_util.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <map>

namespace orvo {
namespace {

std::unique_ptr<ChatManager>& current() {
    static std::unique_ptr<ChatManager> engine;
    return engine;
}

// The state the engine last published; starts disconnected.
SipConnectionState& publishedState() {
    static SipConnectionState state;
    return state;
}

Timer& connectionTimeoutTimer() {
    static Timer timer;
    return timer;
}

// The session sees the engine through this: whichever engine is current.
class CurrentEngine : public OrvoSipChatEngine {
public:
    bool hasInstance() const override { return ChatManager::hasCurrent(); }
    SipConnectionStatus publishedConnectionStatus() const override { return publishedState().status; }
    QCoro::Task<> markMessageSent(ChatMessageEntity message, QDateTime serverReceivedAt) override {
        if (!ChatManager::hasCurrent()) {
            co_return;
        }
        co_await ChatManager::instance().markMessageSent(std::move(message), std::move(serverReceivedAt));
    }
};

QString kindText(OrvoContactType type) {
    switch (type) {
    case OrvoContactType::user:
        return QStringLiteral("user");
    case OrvoContactType::messagingGroup:
        return QStringLiteral("mp");
    case OrvoContactType::organizationGroup:
    case OrvoContactType::onCallGroup:
    case OrvoContactType::roleGroup:
        return QStringLiteral("group");
    default:
        return QString();
    }
}

bool is2xx(int code) {
    return code / 100 == 2;
}

SafeMessageChanges statusChange(ChatMessageStatus status) {
    SafeMessageChanges changes;
    changes.status = toOptional(status);
    return changes;
}

} // namespace

// ---- lifecycle ----

ChatManager::ChatManager(ChatManagerSettings settings, ChatEngineDependencies dependencies)
    : m_user(std::move(settings.user))
    , m_server(settings.server)
    , m_dependencies(std::move(dependencies))
    , m_sessionEngine(std::make_shared<CurrentEngine>())
    , m_messageRetentionDays(settings.messageRetentionDays)
    , m_onMessageSendingFailed(std::move(settings.onMessageSendingFailed))
    , m_pellaryMessageArchiving(settings.pellaryMessageArchiving) {
    if (!m_dependencies.catchUp) {
        m_dependencies.catchUp = std::make_shared<OrvoSipCatchUpMixin>(
            [] { return ChatManager::syncConversationStatuses(false); });
    }
    m_sip = std::make_unique<OrvoSip>(settings.server, settings.profile, std::move(settings.onSipError),
                                      OrvoSipDependencies{m_sessionEngine, m_dependencies.contacts,
                                                          m_dependencies.keys, m_dependencies.catchUp,
                                                          m_dependencies.environment});
    m_stateSubscription = m_sip->client().listenConnectionState([](const SipConnectionState&) {
        // Told inside the client's `set`: handled in a later turn, after the client is done.
        postToMainLoop([] { handleConnectionState(); });
    });
    m_sip->setOnMessage([this](SipJsonMessage message, bool isSilent, BaseOrvoContact recipient) {
        return handleMessage(std::move(message), isSilent, std::move(recipient));
    });
    m_sip->setOnMessagesBatch([this](std::vector<OrvoSipPacketProcessingSuccess> batch) {
        return handleMessagesBatch(std::move(batch));
    });
    m_sip->setOnMessageProcessingFailed(
        [this](SipJsonMessage message, OrvoSipPacketProcessingResultType type) {
            return handleMessageProcessingFailed(std::move(message), type);
        });
    m_sip->setOnNotification(
        [this](SipNotification notification) { return handleNotification(std::move(notification), false); });
    m_sip->setOnNotificationsBatch(
        [this](std::vector<SipNotification> batch) { return handleNotificationsBatch(std::move(batch)); });
    m_sip->setOnUnexpectedDisconnect([this] { markSendingAsFailed(); });
    subscribeToLifecycleEvents();
}

ChatManager::~ChatManager() {
    *m_alive = false;
}

QCoro::Task<> ChatManager::initialize(ChatManagerSettings settings, ChatEngineDependencies dependencies) {
    if (current()) {
        throw ChatManagerAlreadyInitializedException();
    }
    if (!dependencies.contacts || !dependencies.keys) {
        throw ArgumentError(QStringLiteral("The chat engine needs contacts and keys"));
    }
    AppLog::info(QStringLiteral("Initializing ChatManager for user ") +
                 QString::number(settings.user.orvoId));
    const bool freshDataLoad =
        settings.isFirstRun || settings.catchUpType == SipCatchUpType::viaWebLoadAllData;

    std::exception_ptr failure;
    try {
        // Sends cut off by a crash or a kill: they get another chance when connected.
        const std::vector<ChatMessageEntity> sending =
            co_await ChatRepository::getAllMessagesByStatuses({ChatMessageStatus::sending});
        for (const ChatMessageEntity& message : sending) {
            co_await ChatRepository::updateChatMessageWith(message.uuid,
                                                           statusChange(ChatMessageStatus::temporaryError));
        }
        if (current()) {
            throw ChatManagerAlreadyInitializedException();
        }
        ChatEngineDependencies filled = dependencies;
        if (!filled.groups) {
            // The groups of the signed-in user's database.
            filled.groups = std::make_shared<ContactGroups>();
        }
        if (!filled.media) {
            // The signed-in user's encrypted media store, <support folder>/<user id>.
            const QString supportDir = AppEnv::supportDir();
            if (supportDir.isEmpty()) {
                throw StateError(QStringLiteral("The chat engine has no support folder for the media store"));
            }
            filled.media = std::make_shared<MediaFileManager>(supportDir + QLatin1Char('/') +
                                                              QString::number(settings.user.orvoId));
        }
        if (!filled.changeNotifications) {
            // The session's queue; its events go out on the process-wide stream.
            filled.changeNotifications = std::make_shared<ChangeNotificationProcessor>(
                settings.user, [](CNEventPtr event) { changeNotificationsStream().add(std::move(event)); },
                filled.contacts);
        }
        const bool ownPellary = !filled.pellary;
        const ContactsNameOrder nameOrder = settings.nameOrder;
        current().reset(new ChatManager(std::move(settings), std::move(filled)));
        instanceStream().add(true);
        ChatManager& engine = *current();
        if (ownPellary) {
            // The cloud-store mirror sends its copies through this engine's session.
            OrvoSip* sip = engine.m_sip.get();
            auto pellary = PellaryManager::initialize(
                engine.m_user, [sip](SipJsonMessage message) { return sip->sendMessage(std::move(message)); },
                engine.m_dependencies.contacts);
            pellary->setNameOrder(nameOrder);
            pellary->setUploadServices(
                std::dynamic_pointer_cast<MediaFileManager>(engine.m_dependencies.media),
                std::make_shared<CryptoKeyProvider>(engine.m_user.orvoId, engine.m_dependencies.keys));
            engine.m_dependencies.pellary = std::move(pellary);
        }
        if (const QStringList gaps = engine.m_dependencies.missing(); !gaps.isEmpty()) {
            throw ArgumentError(QStringLiteral("The chat engine cannot start without its ") +
                                gaps.join(QStringLiteral(", ")));
        }
        co_await engine.updateSoundPreferences();
        engine.m_sip->setupInterceptors();
        co_await engine.m_sip->start(freshDataLoad);
    } catch (const ChatManagerAlreadyInitializedException&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // No half-started engine: the next initialize must be able to succeed.
        AppLog::error(QStringLiteral("ChatManager failed to start"), failure);
        co_await destroy();
        std::rethrow_exception(failure);
    }
    if (current()) {
        current()->m_dependencies.changeNotifications->processCNQueue();
    }
}

QCoro::Task<> ChatManager::destroy() {
    AppLog::info(QStringLiteral("Destroying ChatManager."));
    if (!current()) {
        AppLog::info(QStringLiteral("Destroy ChatManager already destroyed."));
        co_return;
    }
    std::unique_ptr<ChatManager> engine = std::move(current());
    instanceStream().add(false);
    PellaryManager::destroy();
    try {
        AppLog::info(QStringLiteral("Destroying ChatManager of ") + QString::number(engine->m_user.orvoId));
        engine->cancelLifecycleEventsSubscription();
        engine->m_dependencies.changeNotifications->stopProcessingCNQueue();
        engine->m_stateSubscription.cancel();
        connectionTimeoutTimer().cancel();
        publishedState() = SipConnectionState{};
        connectionStateStream().add(publishedState());
        co_await engine->pauseSip(false, true);
    } catch (...) {
        AppLog::error(QStringLiteral("Error while destroying ChatManager"), std::current_exception());
    }
    // Work still in flight checks m_alive after each wait.
}

ChatManager& ChatManager::instance() {
    if (!current()) {
        throw StateError(QStringLiteral("ChatManager not initialized. Call ChatManager.initialize() first."));
    }
    return *current();
}

bool ChatManager::hasCurrent() {
    return current() != nullptr;
}

bool ChatManager::isConnected() {
    return publishedState().isConnected();
}

bool ChatManager::canConnectOrResume() {
    return current() && !publishedState().isConnected();
}

bool ChatManager::isCatchUpInProgress() {
    return current() && current()->m_dependencies.catchUp &&
           current()->m_dependencies.catchUp->isInProgress();
}

const SipConnectionState& ChatManager::connectionState() {
    return publishedState();
}

Broadcast<ChatMessageEntity>& ChatManager::messageStream() {
    static Broadcast<ChatMessageEntity> stream;
    return stream;
}

Broadcast<CNEventPtr>& ChatManager::changeNotificationsStream() {
    static Broadcast<CNEventPtr> stream;
    return stream;
}

ReplayBroadcast<SipConnectionState>& ChatManager::connectionStateStream() {
    static ReplayBroadcast<SipConnectionState> stream{SipConnectionState{}};
    return stream;
}

Broadcast<bool>& ChatManager::instanceStream() {
    static Broadcast<bool> stream;
    return stream;
}

OrvoSipCatchUpProgress ChatManager::catchUpProgress() const {
    const auto* mixin = dynamic_cast<const OrvoSipCatchUpMixin*>(m_dependencies.catchUp.get());
    return mixin != nullptr ? mixin->progress() : OrvoSipCatchUpProgress{};
}

void ChatManager::setEagerProcessing(CatchUpEagerProcessingRequestPurpose purpose, bool on) {
    if (auto* mixin = dynamic_cast<OrvoSipCatchUpMixin*>(m_dependencies.catchUp.get())) {
        mixin->setEagerProcessing(purpose, on);
    }
}

Broadcast<OrvoSipCatchUpProgress>& ChatManager::catchUpProgressChanges() {
    if (auto* mixin = dynamic_cast<OrvoSipCatchUpMixin*>(m_dependencies.catchUp.get())) {
        return mixin->progressChanges();
    }
    static Broadcast<OrvoSipCatchUpProgress> silent;
    return silent;
}

bool ChatManager::hasInstance() const {
    return hasCurrent();
}

SipConnectionStatus ChatManager::publishedConnectionStatus() const {
    return publishedState().status;
}

void ChatManager::handleConnectionState() {
    const SipConnectionState next =
        current() ? current()->m_sip->client().connectionState() : SipConnectionState{};
    if (next == publishedState()) {
        return;
    }
    AppLog::info(QStringLiteral("SIP connection state changed: ") + toName(publishedState().status) +
                 QStringLiteral(" ~> ") + toName(next.status));
    publishedState() = next;
    connectionStateStream().add(next);
    connectionTimeoutTimer().cancel();
    if (next.isConnecting()) {
        connectionTimeoutTimer().startSingleShot(kConnectionTimeout,
                                                 [] { postToMainLoop([] { handleConnectionTimeout(); }); });
    }
    if (next.isConnected()) {
        auto resend = []() -> QCoro::Task<> {
            if (!current()) {
                co_return;
            }
            auto alive = current()->m_alive;
            co_await current()->resendFailedMessages();
            if (!*alive || !current()) {
                co_return;
            }
            co_await current()->resendFailedStatuses();
        };
        runDetached(resend(), QStringLiteral("Resending after connection failed"));
    }
}

void ChatManager::handleConnectionTimeout() {
    AppLog::warn(QStringLiteral(
        "SIP connection has been in connecting state for too long. Attempting to resume SIP."));
    if (!current()) {
        AppLog::error(QStringLiteral("ChatManager not initialized. Call ChatManager.initialize() first."));
        return;
    }
    auto resume = []() -> QCoro::Task<> {
        if (current()) {
            co_await current()->resumeSip();
        }
    };
    runDetached(resume(), QStringLiteral("Resuming SIP failed"));
}

QCoro::Task<> ChatManager::pauseSip(bool isAppPause, bool logout) {
    m_sip->stop(isAppPause, logout, true);
    co_return;
}

QCoro::Task<bool> ChatManager::resumeSip() {
    auto alive = m_alive;
    co_await m_sip->start();
    if (!*alive) {
        co_return false;
    }
    co_return m_sip->client().connectionState().isConnected();
}

void ChatManager::pauseHandling() {
    if (isCatchUpInProgress()) {
        AppLog::info(QStringLiteral("Showing local notification about catch-up interruption"));
    }
    if (!current()) {
        return;
    }
    runDetached(pauseSip(true), QStringLiteral("Pausing SIP failed"));
    m_dependencies.changeNotifications->stopProcessingCNQueue();
}

void ChatManager::resumeHandling() {
    if (!canConnectOrResume()) {
        return;
    }
    auto resume = [](ChatManager* self) -> QCoro::Task<> { co_await self->resumeSip(); };
    runDetached(resume(this), QStringLiteral("Resuming SIP failed"));
    m_dependencies.changeNotifications->processCNQueue();
}

void ChatManager::onDesktopSleep() {
    AppLog::info(QStringLiteral("Stopping SIP because computer state changed to \"sleep\""));
    pauseHandling();
}

void ChatManager::onPaused() {
    AppLog::info(QStringLiteral("Stopping SIP because app state changed to \"paused\""));
    pauseHandling();
}

void ChatManager::onDesktopWokeUp() {
    AppLog::info(QStringLiteral("Restarting SIP because computer state changed to `woke up`"));
    auto wake = [](ChatManager* self) -> QCoro::Task<> {
        auto alive = self->m_alive;
        if (publishedState().isConnected()) {
            // A connection that survived sleep is restarted.
            co_await self->pauseSip(true);
            if (!*alive) {
                co_return;
            }
            publishedState() = SipConnectionState{};
        }
        self->resumeHandling();
    };
    runDetached(wake(this), QStringLiteral("Waking SIP failed"));
}

void ChatManager::onResumed() {
    AppLog::info(QStringLiteral("Starting SIP because app state changed to \"resumed\""));
    resumeHandling();
}

void ChatManager::markSendingAsFailed() {
    auto mark = []() -> QCoro::Task<> {
        const std::vector<ChatMessageEntity> sending =
            co_await ChatRepository::getAllMessagesByStatuses({ChatMessageStatus::sending});
        for (const ChatMessageEntity& message : sending) {
            co_await ChatRepository::updateChatMessageWith(message.uuid,
                                                           statusChange(ChatMessageStatus::temporaryError));
        }
    };
    runDetached(mark(), QStringLiteral("Marking sending messages failed"));
}

QCoro::Task<> ChatManager::updateSoundPreferences() {
    const std::optional<SoundPreferencesEntity> preferences =
        co_await AppSoundPreferencesRepository::getSoundPreferences(m_user.orvoId);
    if (preferences) {
        m_sip->updateSoundPreferences(*preferences);
        AppLog::info(QStringLiteral("Updated sound preferences for OrvoSip instance"));
    }
}

void ChatManager::updateMessageRetention(int days) {
    m_messageRetentionDays = days;
    auto restart = [](ChatManager* self) -> QCoro::Task<> { co_await self->m_sip->start(true); };
    runDetached(restart(this), QStringLiteral("Restarting SIP failed"));
}

void ChatManager::setPellaryMessageArchiving(bool on) {
    if (on != m_pellaryMessageArchiving) {
        AppLog::info(QStringLiteral("Setting Pellary message archiving to ") +
                     (on ? QStringLiteral("true") : QStringLiteral("false")));
        m_pellaryMessageArchiving = on;
    }
}

// ---- message creation ----

bool ChatManager::checkMessageSizeLimit(const std::optional<ChatMessageAttachmentParams>& attachment,
                                        const std::optional<QString>& payload, const QString& text) {
    const qint64 textBytes = text.toUtf8().size();
    AppLog::info(QStringLiteral("Message size bytes: ") + QString::number(textBytes));
    qint64 total = textBytes;
    if (attachment && attachment->thumbnail) {
        const qint64 bytes = attachment->thumbnail->toUtf8().size();
        AppLog::info(QStringLiteral("Thumbnail size bytes: ") + QString::number(bytes));
        total += bytes;
    }
    if (payload) {
        const qint64 bytes = payload->toUtf8().size();
        AppLog::info(QStringLiteral("Payload size bytes: ") + QString::number(bytes));
        total += bytes;
    }
    return total > kMessageSizeLimit;
}

QCoro::Task<ChatMessageEntity>
ChatManager::createMessage(ConversationEntity conversation, QString text, ContactsNameOrder nameOrder,
                           std::optional<MediaFileEntity> mediaFile, std::optional<QString> payload,
                           ChatMessagePayloadType payloadType, std::optional<qint64> totalRecipientCount,
                           std::optional<ChatMessageAttachmentParams> attachment, bool isAckRequired,
                           ChatMessagePriority priority, std::optional<qint64> responseToOrvoId) {
    auto alive = m_alive;
    const QString uuid = SipUtil::generateCallId();
    AppLog::info(QStringLiteral("Creating chat message ") + uuid + QStringLiteral(" to ") +
                 QString::number(conversation.contactOrvoId) + QStringLiteral("(type: ") +
                 kindText(conversation.contactType) + QStringLiteral(")"));
    const QDateTime now = Clock::now().toUTC();
    if (attachment) {
        const QString fileName = attachment->fileName.value_or(QString());
        if (payloadType == ChatMessagePayloadType::audio) {
            mediaFile = co_await m_dependencies.media->create(
                attachment->filePath, fileName, attachment->thumbnail, MediaFileType::audio, true);
        }
        if (!mediaFile) {
            mediaFile = co_await m_dependencies.media->create(attachment->filePath, fileName,
                                                              attachment->thumbnail, std::nullopt, true);
        }
        if (!*alive) {
            throw StateError(QStringLiteral("The chat engine was destroyed"));
        }
    }
    ChatMessageEntity message;
    message.uuid = uuid;
    message.conversationUuid = conversation.uuid;
    message.createdAt = message.deviceReceivedAt = now;
    message.readAt = now;
    message.ackStatus = isAckRequired ? ChatMessageAckStatus::awaitingAck : ChatMessageAckStatus::none;
    message.senderOrvoId = m_user.orvoId;
    message.senderName = m_user.formatName(nameOrder);
    message.text = std::move(text);
    if (mediaFile) {
        message.mediaFileId = mediaFile->id;
        message.mediaFileType = mediaFile->mediaType;
    }
    message.isAckRequired = isAckRequired;
    message.priority = priority;
    message.type = ChatMessageType::regular;
    message.responseToOrvoId = responseToOrvoId;
    message.payloadType = payloadType;
    message.payload = std::move(payload);
    message.status = ChatMessageStatus::pending;
    message.totalRecipientCount = totalRecipientCount;
    const ChatMessageEntity stored = co_await ChatRepository::insertChatMessage(message);
    runDetached(
        [](ChatMessageEntity m) -> QCoro::Task<> {
            co_await ChatRepository::insertChatMessageStatusLog(*m.id, MessageStatus::created, m.senderOrvoId,
                                                                m.createdAt);
        }(stored),
        QStringLiteral("Adding the created status log failed"));
    co_return stored;
}

QCoro::Task<ChatMessageEntity>
ChatManager::createParticipantsChangedEventMessage(ConversationEntity conversation, QList<qint64> added,
                                                   std::optional<qint64> previousRecipient,
                                                   QList<qint64> removed) {
    Json event = Json::object();
    event["eventType"] = "participants-changed";
    event["recipient_orvo_id_before"] =
        QString::number(previousRecipient.value_or(conversation.contactOrvoId)).toStdString();
    event["recipient_orvo_id_after"] = QString::number(conversation.contactOrvoId).toStdString();
    event["originatorOrvoId"] = QString::number(m_user.orvoId).toStdString();
    auto texts = [](const QList<qint64>& ids) {
        Json list = Json::array();
        for (const qint64 id : ids) {
            list.push_back(QString::number(id).toStdString());
        }
        return list;
    };
    if (!added.isEmpty()) {
        event["added"] = texts(added);
    }
    if (!removed.isEmpty()) {
        event["removed"] = texts(removed);
    }
    const QDateTime now = Clock::now().toUTC();
    ChatMessageEntity message;
    message.uuid = SipUtil::generateCallId();
    message.conversationUuid = conversation.uuid;
    message.createdAt = message.deviceReceivedAt = now;
    message.readAt = now;
    message.senderOrvoId = m_user.orvoId;
    message.text = json::dump(event);
    message.priority = ChatMessagePriority::normal;
    message.type = ChatMessageType::event;
    message.status = ChatMessageStatus::pending;
    const ChatMessageEntity stored = co_await ChatRepository::insertChatMessage(message);
    runDetached(
        [](ChatMessageEntity m) -> QCoro::Task<> {
            co_await ChatRepository::insertChatMessageStatusLog(*m.id, MessageStatus::created, m.senderOrvoId,
                                                                m.createdAt);
        }(stored),
        QStringLiteral("Adding the created status log failed"));
    requestSendQueue();
    co_return stored;
}

QCoro::Task<MediaFileEntity> ChatManager::uploadAttachment(MediaFileEntity file, qint64 contactId) {
    AppLog::info(QStringLiteral("Uploading attachment ") + QString::number(file.id.value_or(0)));
    MediaFileEntity uploaded = co_await m_dependencies.media->upload(std::move(file), contactId);
    AppLog::info(QStringLiteral("Attachment uploaded to ") + uploaded.url.value_or(QString()));
    co_return uploaded;
}

QCoro::Task<> ChatManager::sendMessage(ConversationEntity conversation, ChatMessageEntity message) {
    auto alive = m_alive;
    if (message.mediaFileId) {
        bool failed = false;
        try {
            const std::optional<MediaFileEntity> file =
                co_await m_dependencies.media->getPreparedMediaFileById(*message.mediaFileId);
            if (file && !file->url && m_dependencies.media->shouldBeUploaded(*file)) {
                co_await uploadAttachment(*file, conversation.contactOrvoId);
            }
        } catch (...) {
            failed = true;
        }
        if (!*alive) {
            co_return;
        }
        if (failed) {
            AppLog::error(QStringLiteral("Failed to upload attachment ") +
                          QString::number(*message.mediaFileId) +
                          QStringLiteral(" while sending the message ") + message.uuid);
            const ChatMessageEntity updated =
                co_await updateChatMessageStatus(message, ChatMessageStatus::failedToSendAttachment);
            if (*alive && m_onMessageSendingFailed) {
                co_await m_onMessageSendingFailed(updated, 412);
            }
            co_return;
        }
    }
    requestSendQueue();
}

QCoro::Task<> ChatManager::forwardMessages(QStringList conversationUuids, ContactsNameOrder nameOrder,
                                           std::vector<ChatMessageEntity> messages) {
    auto alive = m_alive;
    const std::vector<ConversationEntity> conversations =
        co_await ChatRepository::getConversationsByUuids(conversationUuids);
    for (const ConversationEntity& conversation : conversations) {
        const std::optional<qint64> members =
            co_await m_dependencies.groups->getConversationMembersCount(conversation);
        for (const ChatMessageEntity& original : messages) {
            if (!*alive) {
                co_return;
            }
            std::optional<MediaFileEntity> file;
            if (original.mediaFileId) {
                file = co_await m_dependencies.media->findById(*original.mediaFileId);
            }
            const ChatMessageEntity created =
                co_await createMessage(conversation, original.text, nameOrder, file, original.payload,
                                       original.payloadType.value_or(ChatMessagePayloadType::none), members);
            if (!*alive) {
                co_return;
            }
            runDetached(sendMessage(conversation, created), QStringLiteral("Forwarding a message failed"));
        }
    }
}

// ---- send queue ----

void ChatManager::requestSendQueue() {
    runDetached(sendMessagesQueue(), QStringLiteral("The send queue failed"));
}

QCoro::Task<> ChatManager::waitForSendQueue() {
    auto alive = m_alive;
    while (*alive && m_sendQueueRun && !m_sendQueueRun->isCompleted()) {
        const Completion<> run = *m_sendQueueRun;
        co_await run;
    }
}

QCoro::Task<> ChatManager::sendMessagesQueue() {
    auto alive = m_alive;
    if (m_sendQueueRun && !m_sendQueueRun->isCompleted()) {
        m_sendQueueNeedsUpdate = true;
        AppLog::info(QStringLiteral("Send messages queue marked as needs to be updated."));
        co_return;
    }
    for (;;) {
        AppLog::info(QStringLiteral("Send messages queue requested."));
        m_sendQueueNeedsUpdate = false;
        Completion<> run;
        m_sendQueueRun = run;
        try {
            const std::vector<ChatMessageEntity> pending =
                co_await ChatRepository::getAllMessagesByStatuses({ChatMessageStatus::pending});
            if (!*alive) {
                run.complete();
                co_return;
            }
            AppLog::info(QString::number(pending.size()) + QStringLiteral(" messages to send"));
            std::vector<std::pair<QString, std::vector<ChatMessageEntity>>> groups;
            for (const ChatMessageEntity& message : pending) {
                auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& group) {
                    return group.first == message.conversationUuid;
                });
                if (it == groups.end()) {
                    groups.emplace_back(message.conversationUuid, std::vector<ChatMessageEntity>{});
                    it = std::prev(groups.end());
                }
                it->second.push_back(message);
            }
            AppLog::info(QString::number(groups.size()) + QStringLiteral(" groups to send"));
            std::vector<QCoro::Task<>> loops;
            for (auto& [uuid, messages] : groups) {
                loops.push_back(sendQueuedMessages(uuid, std::move(messages)));
            }
            for (QCoro::Task<>& loop : loops) {
                co_await loop; // each loop runs from its start; this only waits for all of them
            }
        } catch (...) {
            AppLog::error(QStringLiteral("The send queue pass failed"), std::current_exception());
        }
        run.complete();
        if (!*alive) {
            co_return;
        }
        if (!m_sendQueueNeedsUpdate) {
            AppLog::info(QStringLiteral("Sending messages complete"));
            co_return;
        }
        AppLog::info(QStringLiteral("Update send messages queue requested"));
    }
}

QCoro::Task<QStringList> ChatManager::failedToSendMessages() {
    if (!m_failedMessages) {
        QStringList loaded = co_await loadFailedMessagesList();
        // Another caller may have loaded and changed it meanwhile: its copy is newer.
        if (!m_failedMessages) {
            m_failedMessages = std::move(loaded);
        }
    }
    co_return *m_failedMessages;
}

QCoro::Task<> ChatManager::changeFailedMessages(std::function<bool(QStringList&)> change) {
    auto alive = m_alive;
    co_await failedToSendMessages();
    if (!*alive) {
        co_return;
    }
    // Changed and queued for writing with no suspension in between: the store writes
    // the snapshots in the order of the changes.
    if (change(*m_failedMessages)) {
        co_await saveFailedMessagesList(*m_failedMessages);
    }
}

QCoro::Task<QStringList> ChatManager::loadFailedMessagesList() {
    const std::optional<QString> stored = co_await UserStoreManager::getValue(
        UserStoreManagerKey::failedToSendMessages, UserStoreEntry{false, std::nullopt, m_user.orvoId});
    if (!stored) {
        co_return QStringList();
    }
    const Json list = Json::parse(stored->toStdString(), nullptr, false);
    QStringList uuids;
    if (!list.is_array()) {
        AppLog::warn(QStringLiteral("Error converting failedToSendMessages to list: ") + *stored);
        co_return uuids;
    }
    for (const Json& item : list) {
        if (item.is_string()) {
            uuids.append(QString::fromStdString(item.get<std::string>()));
        }
    }
    co_return uuids;
}

QCoro::Task<> ChatManager::saveFailedMessagesList(QStringList uuids) {
    Json list = Json::array();
    for (const QString& uuid : uuids) {
        list.push_back(uuid.toStdString());
    }
    co_await UserStoreManager::setValue(UserStoreManagerKey::failedToSendMessages, json::dump(list),
                                        UserStoreEntry{false, std::nullopt, m_user.orvoId});
}

QCoro::Task<> ChatManager::removeFromFailedMessages(QString uuid) {
    co_await changeFailedMessages([uuid](QStringList& uuids) { return uuids.removeAll(uuid) > 0; });
}

QCoro::Task<> ChatManager::sendQueuedMessages(QString conversationUuid,
                                              std::vector<ChatMessageEntity> messages) {
    auto alive = m_alive;
    AppLog::info(QStringLiteral("Sending queued messages"));
    std::optional<ConversationEntity> conversation;
    try {
        conversation = co_await ChatRepository::getConversationByUuid(conversationUuid);
    } catch (...) {
        AppLog::error(QStringLiteral("Cannot read conversation ") + conversationUuid,
                      std::current_exception());
    }
    if (!*alive) {
        co_return;
    }
    if (!conversation) {
        // Nothing can be sent without its counterpart; the messages stay for a resend by the user.
        AppLog::warn(QStringLiteral("Conversation ") + conversationUuid +
                     QStringLiteral(" not found, marking its pending messages failed"));
        for (const ChatMessageEntity& message : messages) {
            SafeMessageChanges changes = statusChange(ChatMessageStatus::temporaryError);
            changes.statusTextFromServer = toOptional(QStringLiteral("444"));
            co_await ChatRepository::updateChatMessageWith(message.uuid, changes);
        }
        co_return;
    }
    const QStringList failedBefore = co_await failedToSendMessages();
    for (const ChatMessageEntity& message : messages) {
        if (!*alive) {
            co_return;
        }
        if (m_sendQueueNeedsUpdate) {
            AppLog::info(QStringLiteral("Message queue is being updated interrupt sending"));
            co_return;
        }
        const bool wasFailed = failedBefore.contains(message.uuid);
        int code = co_await sendOne(*conversation, message);
        if (!*alive) {
            co_return;
        }
        if (code == 493 || code == 492) {
            AppLog::warn(
                QStringLiteral("The recipient xhash is invalid, send message with force update keys"));
            code = co_await sendOne(*conversation, message, code == 493, code == 492);
            if (!*alive) {
                co_return;
            }
            AppLog::warn(QStringLiteral("Message sent with status: ") + QString::number(code));
        }
        if (!is2xx(code)) {
            SafeMessageChanges changes = statusChange(code == 413 ? ChatMessageStatus::permanentError
                                                                  : ChatMessageStatus::temporaryError);
            changes.statusTextFromServer = toOptional(QString::number(code));
            const ChatMessageEntity updated =
                co_await ChatRepository::updateChatMessageWith(message.uuid, changes);
            if (!*alive) {
                co_return;
            }
            if (wasFailed) {
                AppLog::info(
                    QStringLiteral("Skip handling failed sending of the message that was failed to send "
                                   "before. MUID: ") +
                    message.uuid);
                continue;
            }
            if (m_onMessageSendingFailed) {
                co_await m_onMessageSendingFailed(updated, code);
                if (!*alive) {
                    co_return;
                }
            }
            if (code == 504) {
                AppLog::info(QStringLiteral(
                    "Not connected, stop sending messages and mark pending with temporary error."));
                m_sendQueueNeedsUpdate = false;
                co_await markPendingMessagesWithTemporaryError();
                co_return;
            }
            continue;
        }
        if (wasFailed) {
            AppLog::info(QStringLiteral("Re-send succeeded. Remove message ") + message.uuid +
                         QStringLiteral(" from failed messages list."));
            co_await removeFromFailedMessages(message.uuid);
        }
    }
}

QCoro::Task<> ChatManager::markPendingMessagesWithTemporaryError() {
    std::vector<ChatMessageEntity> pending =
        co_await ChatRepository::getAllMessagesByStatuses({ChatMessageStatus::pending});
    for (ChatMessageEntity& message : pending) {
        message.status = ChatMessageStatus::temporaryError;
        message.statusTextFromServer = QStringLiteral("504");
    }
    co_await ChatRepository::updateListOfMessages(std::move(pending));
}

QCoro::Task<> ChatManager::resendFailedMessages() {
    auto alive = m_alive;
    const std::vector<ChatMessageEntity> failed = co_await ChatRepository::getAllMessagesByStatuses(
        {ChatMessageStatus::temporaryError, ChatMessageStatus::failedToSendAttachment});
    if (!*alive) {
        co_return;
    }
    if (!failed.empty()) {
        QStringList uuids;
        for (const ChatMessageEntity& message : failed) {
            uuids.append(message.uuid);
        }
        co_await changeFailedMessages([uuids](QStringList& list) {
            list = uuids;
            return true;
        });
    }
    for (const ChatMessageEntity& message : failed) {
        if (!*alive) {
            co_return;
        }
        const std::optional<ConversationEntity> conversation =
            co_await ChatRepository::getConversationByUuid(message.conversationUuid);
        if (!conversation) {
            AppLog::warn(QStringLiteral("Failed to resend the message ") + message.uuid +
                         QStringLiteral(" since conversation ") + message.conversationUuid +
                         QStringLiteral(" not found."));
            continue;
        }
        co_await prepareResendingMessage(*conversation, message, false, false);
    }
    if (*alive) {
        requestSendQueue();
    }
}

QCoro::Task<bool> ChatManager::prepareResendingMessage(ConversationEntity conversation,
                                                       ChatMessageEntity message, bool notifyOnFailure,
                                                       bool processWithSending) {
    auto alive = m_alive;
    message = co_await updateChatMessageStatus(message, ChatMessageStatus::pending);
    if (!*alive) {
        co_return false;
    }
    if (message.mediaFileId) {
        const std::optional<MediaFileEntity> file =
            co_await m_dependencies.media->getPreparedMediaFileById(*message.mediaFileId);
        if (!*alive) {
            co_return false;
        }
        bool failed = !file;
        if (!file) {
            AppLog::info(QStringLiteral("Failed to resend the message ") + message.uuid +
                         QStringLiteral(" since attachment ") + QString::number(*message.mediaFileId) +
                         QStringLiteral(" not found."));
        } else if (m_dependencies.media->shouldBeUploaded(*file)) {
            try {
                co_await uploadAttachment(*file, conversation.contactOrvoId);
            } catch (...) {
                failed = true;
                AppLog::error(QStringLiteral("Failed to upload attachment ") +
                              QString::number(*message.mediaFileId) +
                              QStringLiteral(" while resend the message ") + message.uuid);
            }
        }
        if (!*alive) {
            co_return false;
        }
        if (failed) {
            const ChatMessageEntity updated =
                co_await updateChatMessageStatus(message, ChatMessageStatus::failedToSendAttachment);
            if (*alive && notifyOnFailure && m_onMessageSendingFailed) {
                co_await m_onMessageSendingFailed(updated, 412);
            }
            co_return false;
        }
    }
    if (notifyOnFailure) {
        co_await removeFromFailedMessages(message.uuid);
    }
    if (*alive && processWithSending) {
        requestSendQueue();
    }
    co_return true;
}

// ---- one send ----

QCoro::Task<> ChatManager::ensureSipConnected() {
    if (publishedState().isConnected() && m_sip->client().connectionState().isConnected()) {
        co_return;
    }
    AppLog::info(QStringLiteral("SIP is not connected. Trying to connect"));
    if (lastLifecycleState() != AppLifecycleState::resumed) {
        AppLog::warn(QStringLiteral("SIP is not connected and app is not active to start connection"));
        throw SipCannotConnectError(QStringLiteral("Cant connect. App is not active"));
    }
    const bool started = co_await m_sip->start();
    if (!started) {
        throw SipCannotConnectError(QStringLiteral("Connecting failed"));
    }
}

QCoro::Task<ChatMessageEntity>
ChatManager::updateChatMessageStatus(ChatMessageEntity message, std::optional<ChatMessageStatus> status,
                                     bool clearPreviousServerStatusText,
                                     std::optional<QDateTime> serverReceivedAt) {
    if (status && *status == message.status) {
        co_return message;
    }
    try {
        SafeMessageChanges changes;
        if (status) {
            changes.status = toOptional(*status);
        }
        if (serverReceivedAt) {
            changes.serverReceivedAt = toOptional(*serverReceivedAt);
        }
        if (clearPreviousServerStatusText) {
            changes.statusTextFromServer = Optional<QString>();
        }
        co_return co_await ChatRepository::updateChatMessageWith(message.uuid, changes);
    } catch (...) {
        AppLog::warn(QStringLiteral("Error while updating message status ") +
                         (status ? toName(*status) : QStringLiteral("null")) +
                         QStringLiteral(" for message ") + message.uuid,
                     std::current_exception());
    }
    co_return message;
}

QCoro::Task<> ChatManager::markMessageSent(ChatMessageEntity message, QDateTime serverReceivedAt) {
    runDetached(
        [](ChatMessageEntity m) -> QCoro::Task<> {
            if (m.id) {
                co_await ChatRepository::insertChatMessageStatusLog(*m.id, MessageStatus::sent,
                                                                    m.senderOrvoId, Clock::now().toUTC());
            }
        }(message),
        QStringLiteral("Adding the sent status log failed"));
    // One read-modify-write: a delivery NOTIFY that won the race keeps its status,
    // and the server time and cleared status text are always written.
    try {
        co_await ChatRepository::runInTransaction([&](const ChatTransaction& tx) -> QCoro::Task<> {
            const std::optional<ChatMessageEntity> stored = co_await tx.messages().findByUuid(message.uuid);
            if (!stored) {
                co_return;
            }
            ChatMessageEntity updated = *stored;
            if (isNotSentYet(updated.status)) {
                updated.status = ChatMessageStatus::sent;
            }
            updated.serverReceivedAt = serverReceivedAt;
            updated.statusTextFromServer.reset();
            co_await tx.messages().update(updated);
        });
    } catch (...) {
        AppLog::warn(QStringLiteral("Error while updating message status sent for message ") + message.uuid,
                     std::current_exception());
    }
}

QCoro::Task<int> ChatManager::sendOne(ConversationEntity conversation, ChatMessageEntity message,
                                      bool forceUpdateContactKeys, bool forceUpdateSenderKeys) {
    try {
        co_return co_await sendOneUnguarded(std::move(conversation), message, forceUpdateContactKeys,
                                            forceUpdateSenderKeys);
    } catch (const SipCannotConnectError&) {
        AppLog::error(QStringLiteral("Error while sending message: ") + message.uuid,
                      std::current_exception());
        co_return 504;
    } catch (const SIPDisconnectDuringConnectingException&) {
        AppLog::error(QStringLiteral("Error while sending message: ") + message.uuid,
                      std::current_exception());
        co_return 504;
    } catch (const AttachmentUploadError&) {
        AppLog::error(QStringLiteral("Error while sending message: ") + message.uuid,
                      std::current_exception());
        co_return 412;
    } catch (const TimeoutException&) {
        AppLog::error(QStringLiteral("Error while sending message: ") + message.uuid,
                      std::current_exception());
        co_return 408;
    } catch (...) {
        AppLog::error(QStringLiteral("Error while sending message: ") + message.uuid,
                      std::current_exception());
        co_return 444;
    }
}

QCoro::Task<int> ChatManager::sendOneUnguarded(ConversationEntity conversation, ChatMessageEntity message,
                                               bool forceUpdateContactKeys, bool forceUpdateSenderKeys) {
    auto alive = m_alive;
    auto gone = [&] {
        if (!*alive) {
            throw StateError(QStringLiteral("The chat engine was destroyed"));
        }
    };
    // Preparation.
    co_await ensureSipConnected();
    gone();
    message = co_await updateChatMessageStatus(message, ChatMessageStatus::sending);
    gone();
    BaseOrvoContact recipient{QString::number(conversation.contactOrvoId), conversation.contactType};
    std::optional<MediaFileEntity> mediaFile;
    if (message.mediaFileId) {
        try {
            mediaFile = co_await m_dependencies.media->findById(*message.mediaFileId);
            if (!mediaFile) {
                throw StateError(QStringLiteral("Can't find media file ") +
                                 QString::number(*message.mediaFileId) +
                                 QStringLiteral(" to upload before send."));
            }
            if (m_dependencies.media->shouldBeUploaded(*mediaFile)) {
                mediaFile = co_await m_dependencies.media->upload(*mediaFile, conversation.contactOrvoId);
            }
        } catch (...) {
            AppLog::error(QStringLiteral("Error uploading media file"), std::current_exception());
            throw AttachmentUploadError(QStringLiteral("Uploading the attachment failed"));
        }
        gone();
    }

    // Inactive individuals get the message through the web service.
    if (recipient.type == OrvoContactType::user) {
        const std::optional<ChatEngineContact> individual =
            co_await m_dependencies.contacts->getIndividual(conversation.contactOrvoId);
        gone();
        if (!individual) {
            throw StateError(QStringLiteral("No individual ") + recipient.id);
        }
        if (individual->isInactiveUser) {
            AppLog::info(QStringLiteral("Sending chat message ") + message.uuid +
                         QStringLiteral(" using webservice to non-orvo user"));
            try {
                MessageToNonOrvoUserRequest request;
                request.body = message.text;
                request.subject = conversation.subject.value_or(QString());
                request.callId = message.uuid;
                request.conversationUuid = conversation.uuid;
                request.email = individual->email;
                request.mobile = individual->mobile;
                if (mediaFile) {
                    request.attachment = ChatMessageEntity::mediaFileToSipMap(*mediaFile);
                }
                co_await MessagesAPI::sendMessageToNonOrvoUser(request);
                gone();
                co_await markMessageSent(message, Clock::now().toUTC());
                co_return 220;
            } catch (...) {
                AppLog::error(QStringLiteral("Error while sending message ") + message.uuid +
                                  QStringLiteral(" to non-orvo user"),
                              std::current_exception());
            }
            gone();
            co_await updateChatMessageStatus(message, ChatMessageStatus::temporaryError);
            co_return 444;
        }
    }

    SipHeaders headers{
        {QStringLiteral("X-created"),
         QStringLiteral("at=") + QString::number(message.createdAt.toSecsSinceEpoch()) + QStringLiteral(";")},
        {QStringLiteral("X-priority"), toWire(message.priority)},
        {QStringLiteral("X-conversation-uuid"), message.conversationUuid},
        {QStringLiteral("X-sendername"), message.senderName.value_or(m_user.displayName)},
        {QStringLiteral("X-offline"), QStringLiteral("yes")},
        {QStringLiteral("X-conversation-contact-orvo-id"), QString::number(conversation.contactOrvoId)},
    };
    if (conversation.type == ConversationType::sentBroadcast) {
        headers.set(QStringLiteral("X-group-broadcast"), QStringLiteral("yes"));
    }

    SipJsonMessage envelope;
    envelope.callId = message.uuid;
    envelope.recipient = BaseOrvoContact{QString::number(m_user.orvoId), OrvoContactType::user};
    envelope.type = QStringLiteral("u2u");
    envelope.command = QStringLiteral("extended-im");
    envelope.subject = QStringLiteral("text");
    envelope.data = message.toSipMap(conversation, mediaFile);
    envelope.headers = headers;
    const int own = co_await m_sip->sendMessage(envelope, std::nullopt, forceUpdateSenderKeys);
    gone();
    if (!is2xx(own)) {
        co_return own == 493 ? 492 : own;
    }

    headers.set(QStringLiteral("X-pushnotify"), QStringLiteral("yes"));
    if (message.responseToOrvoId || conversation.redirectOrvoId) {
        qint64 target = 0;
        if (message.responseToOrvoId) {
            target = *message.responseToOrvoId;
        } else {
            bool ok = false;
            target = conversation.redirectOrvoId->toLongLong(&ok);
            if (!ok) {
                throw ArgumentError(QStringLiteral("The conversation's redirect is not a number"));
            }
        }
        recipient = co_await m_dependencies.contacts->getBaseContactEnsuringKey(target);
        gone();
    }
    if (isGroup(recipient.type)) {
        headers.set(QStringLiteral("X-multiparty"),
                    QString::number(conversation.contactOrvoId) + QStringLiteral("@") + m_server.host);
        if (recipient.type == OrvoContactType::messagingGroup) {
            headers.set(QStringLiteral("X-groupmessage"), QStringLiteral("no"));
        } else {
            headers.set(QStringLiteral("X-groupmessage"), QStringLiteral("yes"));
            const std::optional<QList<qint64>> members =
                co_await m_dependencies.groups->findOnCallGroupMembers(conversation.contactOrvoId);
            gone();
            if (members) {
                QStringList ids;
                for (const qint64 id : *members) {
                    ids.append(QString::number(id));
                }
                headers.set(QStringLiteral("X-recipient-scope"), ids.join(QLatin1Char(',')));
            }
        }
    }
    QSet<qint64> pellary;
    if (m_pellaryMessageArchiving) {
        pellary = co_await m_dependencies.pellary->getPellaryListForMessage(conversation, message);
        gone();
    }
    if (!pellary.isEmpty()) {
        QList<qint64> ids = pellary.values();
        std::sort(ids.begin(), ids.end());
        QStringList texts;
        for (const qint64 id : ids) {
            texts.append(QString::number(id));
        }
        headers.set(QStringLiteral("X-also-notify"), texts.join(QLatin1Char(';')));
    }
    envelope.recipient = recipient;
    envelope.headers = headers;
    const int code = co_await m_sip->sendMessage(envelope, std::nullopt, forceUpdateContactKeys);
    gone();
    runDetached(updateLastConversationMessage(conversation, true),
                QStringLiteral("Updating the conversation's last message failed"));
    if (!pellary.isEmpty()) {
        co_await m_dependencies.pellary->pushMessageToAllPellary(conversation, message);
    }
    co_return code;
}

} // namespace orvo
