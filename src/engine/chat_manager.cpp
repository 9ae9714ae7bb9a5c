// The engine's life: creation and destruction, connection supervision and
// the lifecycle hooks.
#include "engine/chat_manager.h"

#include "database/repositories/app_sound_preferences_repository.h"
#include "database/repositories/chat_repository.h"
#include "engine/change_notifications/change_notification_processor.h"
#include "engine/chat_send_queue.h"
#include "engine/contacts/contact_groups.h"
#include "engine/media/media_file_manager.h"
#include "engine/pellary/pellary_manager.h"
#include "foundation/async/detached.h"
#include "foundation/env/app_env.h"
#include "foundation/log/app_log.h"
#include "messaging/catchup/catch_up_coordinator.h"
#include "messaging/session/crypto_key_provider.h"
#include "messaging/sip/sip_exceptions.h"

namespace orvo {
namespace {

// Owns the one engine of the process. It returns a reference to the pointer itself, so that
// initialize can fill it and destroy can move the engine out; being a function-local static, it is
// created on first use.
std::unique_ptr<ChatManager>& current() {
    static std::unique_ptr<ChatManager> engine;
    return engine;
}

// The state the engine last published; starts disconnected.
SipConnectionState& publishedState() {
    static SipConnectionState state;
    return state;
}

// The watchdog for a connection stuck in connecting. It belongs to the process and not to an
// engine, so destroy has to cancel it or it would fire after the engine is gone.
Timer& connectionTimeoutTimer() {
    static Timer timer;
    return timer;
}

// The session sees the engine through this: whichever engine is current.
class CurrentEngine : public OrvoSipChatEngine {
public:
    // The methods look the engine up at the time of the call and keep no pointer, so the session
    // may hold this object while engines come and go.
    bool hasInstance() const override { return ChatManager::hasCurrent(); }
    SipConnectionStatus publishedConnectionStatus() const override { return publishedState().status; }
    Task<> markMessageSent(ChatMessageEntity message, QDateTime serverReceivedAt) override {
        // Without an engine the mark is dropped silently; instance() would throw here.
        if (!ChatManager::hasCurrent()) {
            co_return;
        }
        co_await ChatManager::instance().markMessageSent(std::move(message), std::move(serverReceivedAt));
    }
};

// The resume's result is not needed here; the resume holds the engine itself.
Task<> resumeDetached(ChatManager* engine) {
    co_await engine->resumeSip();
}

// Sets nothing but the status, so the other fields of the change set keep their defaults.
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
    , m_pellaryMessageArchiving(settings.pellaryMessageArchiving)
    , m_connectingWatchdog(settings.connectingWatchdog) {
    // Built in the constructor body because it uses m_tasks, the user's id and the failure
    // callback, which have to be initialized first. Sending and preparing a resend stay methods of
    // the engine; the queue reaches them through these two callbacks.
    m_sendQueue = std::make_unique<ChatSendQueue>(
        m_tasks, m_user.orvoId,
        [this](ConversationEntity conversation, ChatMessageEntity message, bool forceUpdateContactKeys,
               bool forceUpdateSenderKeys) {
            return inScope([&] {
                return sendOne(std::move(conversation), std::move(message), forceUpdateContactKeys,
                               forceUpdateSenderKeys);
            });
        },
        [this](ConversationEntity conversation, ChatMessageEntity message) {
            return inScope([&] {
                return prepareResendingMessage(std::move(conversation), std::move(message), false, false);
            });
        },
        m_onMessageSendingFailed);
    // Has to come before the session is built, which receives this pointer just below. The
    // callback is static and captures nothing, so the coordinator holds no reference back to this
    // engine.
    if (!m_dependencies.catchUp) {
        m_dependencies.catchUp =
            std::make_shared<CatchUpCoordinator>([] { return ChatManager::syncConversationStatuses(false); });
    }
    // The session sees the engine only through m_sessionEngine and shares the contacts, keys and
    // catch-up with it.
    m_sip = std::make_unique<OrvoSip>(settings.server, settings.profile, std::move(settings.onSipError),
                                      OrvoSipDependencies{m_sessionEngine, m_dependencies.contacts,
                                                          m_dependencies.keys, m_dependencies.catchUp,
                                                          m_dependencies.environment});
    // The state passed in is ignored: handleConnectionState reads the client again when its turn
    // comes. The posted lambda captures nothing either, so it may run after this engine has been
    // destroyed.
    m_stateSubscription = m_sip->client().listenConnectionState([](const SipConnectionState&) {
        // Told inside the client's `set`: handled in a later turn, after the client is done.
        postToMainLoop([] { handleConnectionState(); });
    });
    // This callback and the ones below capture this. The session is a member of the engine, so
    // they are freed together with it.
    m_sip->setOnMessage([this](SipJsonMessage message, bool isSilent, BaseOrvoContact recipient) {
        return inScope([&] { return handleMessage(std::move(message), isSilent, std::move(recipient)); });
    });
    m_sip->setOnMessagesBatch([this](std::vector<OrvoSipPacketProcessingSuccess> batch) {
        return inScope([&] { return handleMessagesBatch(std::move(batch)); });
    });
    m_sip->setOnMessageProcessingFailed(
        [this](SipJsonMessage message, OrvoSipPacketProcessingResultType type) {
            return inScope([&] { return handleMessageProcessingFailed(std::move(message), type); });
        });
    m_sip->setOnNotification([this](SipNotification notification) {
        return inScope([&] { return handleNotification(std::move(notification), false); });
    });
    m_sip->setOnNotificationsBatch([this](std::vector<SipNotification> batch) {
        return inScope([&] { return handleNotificationsBatch(std::move(batch)); });
    });
    // Without a connection no send can finish, so messages still marked as sending become
    // temporary errors, which the next connection can pick up.
    m_sip->setOnUnexpectedDisconnect([this] { markSendingAsFailed(); });
    // Last on purpose: a lifecycle hook may stop or start the session, which has to exist by then.
    subscribeToLifecycleEvents();
}

// Defined here, where ChatSendQueue and OrvoSip are complete types, as their unique pointers need
// for deletion.
ChatManager::~ChatManager() = default;

Task<> ChatManager::initialize(ChatManagerSettings settings, ChatEngineDependencies dependencies) {
    // Checked before the first suspension, and once more after the database work.
    if (current()) {
        throw ChatManagerAlreadyInitializedException();
    }
    // These two have no default further down. Refusing here leaves the database and the current
    // engine untouched.
    if (!dependencies.contacts || !dependencies.keys) {
        throw ArgumentError(QStringLiteral("The chat engine needs contacts and keys"));
    }
    AppLog::info(QStringLiteral("Initializing ChatManager for user ") +
                 QString::number(settings.user.orvoId));
    // Worked out now because settings is moved into the engine before the session starts.
    const bool freshDataLoad =
        settings.isFirstRun || settings.catchUpType == SipCatchUpType::viaWebLoadAllData;

    // Keeps the error until after the handler, since C++ does not allow co_await inside a catch
    // block and the cleanup has to be awaited.
    std::exception_ptr failure;
    // Declared outside the try so that it can be released before the cleanup below.
    std::optional<TaskScope::Guard> starting;
    try {
        // Sends cut off by a crash or a kill: they get another chance when connected.
        const std::vector<ChatMessageEntity> sending =
            co_await ChatRepository::getAllMessagesByStatuses({ChatMessageStatus::sending});
        for (const ChatMessageEntity& message : sending) {
            co_await ChatRepository::updateChatMessageWith(message.uuid,
                                                           statusChange(ChatMessageStatus::temporaryError));
        }
        // The queries above suspend, so another initialize may have created an engine in the
        // meantime; replacing it here would free it while it is in use.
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
            // Thrown before an engine exists, so the destroy in the failure path finds nothing to
            // tear down and the error is simply rethrown.
            if (supportDir.isEmpty()) {
                throw StateError(QStringLiteral("The chat engine has no support folder for the media store"));
            }
            filled.media = std::make_shared<MediaFileManager>(supportDir + QLatin1Char('/') +
                                                              QString::number(settings.user.orvoId));
        }
        // The callback uses the static stream and not the engine, so listeners stay subscribed
        // when one engine is replaced by the next.
        if (!filled.changeNotifications) {
            // The session's queue; its events go out on the process-wide stream.
            filled.changeNotifications = std::make_shared<ChangeNotificationProcessor>(
                settings.user, [](CNEventPtr event) { changeNotificationsStream().add(std::move(event)); },
                filled.contacts);
        }
        // Read before filled is moved away. The mirror itself has to wait, because it sends
        // through the session that the constructor creates.
        const bool ownPellary = !filled.pellary;
        const ContactsNameOrder nameOrder = settings.nameOrder;
        current().reset(new ChatManager(std::move(settings), std::move(filled)));
        // Sent after current() is set, so a listener can already call instance(), but before the
        // session has started.
        instanceStream().add(true);
        ChatManager& engine = *current();
        // A destroy while the engine starts waits for the start to end.
        starting.emplace(engine.m_tasks.enter());
        if (ownPellary) {
            // The cloud-store mirror sends its copies through this engine's session.
            OrvoSip* sip = engine.m_sip.get();
            // The sender holds a plain pointer to the session. That is why destroy shuts this
            // manager down before it frees the engine.
            auto pellary = PellaryManager::initialize(
                engine.m_user, [sip](SipJsonMessage message) { return sip->sendMessage(std::move(message)); },
                engine.m_dependencies.contacts);
            pellary->setNameOrder(nameOrder);
            // The cast gives null when the caller supplied a media store that is not a
            // MediaFileManager.
            pellary->setUploadServices(
                std::dynamic_pointer_cast<MediaFileManager>(engine.m_dependencies.media),
                std::make_shared<CryptoKeyProvider>(engine.m_user.orvoId, engine.m_dependencies.keys));
            engine.m_dependencies.pellary = std::move(pellary);
        }
        // Checked this late because the constructor fills in the catch-up and the block above the
        // cloud mirror; an earlier check would report both as gaps.
        if (const QStringList gaps = engine.m_dependencies.missing(); !gaps.isEmpty()) {
            throw ArgumentError(QStringLiteral("The chat engine cannot start without its ") +
                                gaps.join(QStringLiteral(", ")));
        }
        // Preferences and interceptors are in place before the session starts, so the first
        // incoming traffic already meets them.
        co_await engine.updateSoundPreferences();
        engine.m_sip->setupInterceptors();
        co_await engine.m_sip->start(freshDataLoad);
    } catch (const ChatManagerAlreadyInitializedException&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    // Has to precede destroy, which waits for all guards of m_tasks: still holding this one would
    // make it wait for itself.
    starting.reset();
    if (failure) {
        // No half-started engine: the next initialize must be able to succeed.
        AppLog::error(QStringLiteral("ChatManager failed to start"), failure);
        co_await destroy();
        std::rethrow_exception(failure);
    }
    // The start suspends, so a destroy may have taken the engine away by now. The queue begins
    // only after a successful start.
    if (current()) {
        current()->m_dependencies.changeNotifications->processCNQueue();
    }
}

Task<> ChatManager::destroy() {
    AppLog::info(QStringLiteral("Destroying ChatManager."));
    if (!current()) {
        AppLog::info(QStringLiteral("Destroy ChatManager already destroyed."));
        co_return;
    }
    // Taking the engine out first makes it unreachable: a second destroy returns early, instance()
    // throws, and posted callbacks find no engine.
    std::unique_ptr<ChatManager> engine = std::move(current());
    instanceStream().add(false);
    PellaryManager::destroy();
    try {
        AppLog::info(QStringLiteral("Destroying ChatManager of ") + QString::number(engine->m_user.orvoId));
        engine->cancelLifecycleEventsSubscription();
        engine->m_dependencies.changeNotifications->stopProcessingCNQueue();
        // With the listener cancelled nobody reports the final state any more, so the disconnected
        // state is published by hand just below.
        engine->m_stateSubscription.cancel();
        connectionTimeoutTimer().cancel();
        publishedState() = SipConnectionState{};
        connectionStateStream().add(publishedState());
        co_await engine->pauseSip(false, true);
    } catch (...) {
        // The error is logged and not passed on, so that the scopes below are still closed before
        // the engine is freed.
        AppLog::error(QStringLiteral("Error while destroying ChatManager"), std::current_exception());
    }
    // Every task of the engine, of its catch-up and of its change-notification queue
    // ends (the connection is gone, so their waits fail) before the engine they run
    // on is freed. All three scopes close at once: a task of one may be waiting for
    // a task of another.
    Task<> engineTasks = engine->m_tasks.close();
    Task<> catchUpTasks = engine->m_dependencies.catchUp->close();
    Task<> notificationTasks = engine->m_dependencies.changeNotifications->close();
    co_await engineTasks;
    co_await catchUpTasks;
    co_await notificationTasks;
}

// Stops new session work and waits for what is running, while the engine and its connection stay
// up. If the sign-out falls through, releaseSignOutHold can therefore undo this without a new
// engine.
Task<> ChatManager::holdForSignOut() {
    if (!current()) {
        co_return;
    }
    ChatManager& engine = *current();
    // Keeps the engine alive across the wait: a destroy during it has to wait for this guard.
    const TaskScope::Guard guard = engine.m_tasks.enter();
    AppLog::info(QStringLiteral("Signing out: the chat engine starts no more work for the session"));
    engine.m_dependencies.changeNotifications->stopProcessingCNQueue();
    co_await engine.m_sessionWork->close();
}

// Undoes holdForSignOut and does nothing when there is no hold, so it may be called after any
// failed sign-out.
void ChatManager::releaseSignOutHold() {
    if (!current() || !current()->m_sessionWork->isClosed()) {
        return;
    }
    ChatManager& engine = *current();
    AppLog::info(QStringLiteral("The sign-out did not end the session: the chat engine resumes its work"));
    // A closed scope is replaced by a fresh one. This comes first, because the work started below
    // enters it or checks that it is open.
    engine.m_sessionWork = newSessionWork();
    engine.m_dependencies.changeNotifications->processCNQueue();
    // The flag is cleared as it is read, so one release starts at most one sync.
    if (std::exchange(engine.m_statusSyncRefused, false)) {
        runDetached(syncConversationStatuses(false), QStringLiteral("Syncing conversation statuses failed"));
    }
    // A state of connecting needs neither branch: handleConnectionState calls handleConnected once
    // the connection is there.
    if (publishedState().isConnected()) {
        // What failed to send while the sign-out held the engine.
        handleConnected();
    } else if (publishedState().isDisconnected() &&
               engine.lastLifecycleState() == AppLifecycleState::resumed) {
        engine.resumeHandling();
    }
}

bool ChatManager::isHeldForSignOut() {
    return current() && current()->m_sessionWork->isClosed();
}

// Gives nothing during a sign-out hold, and the caller must then skip its work. Otherwise the
// guard has to be kept for as long as the work runs, since holdForSignOut waits for it.
std::optional<TaskScope::Guard> ChatManager::enterSessionWork() {
    if (m_sessionWork->isClosed()) {
        return std::nullopt;
    }
    return m_sessionWork->enter();
}

// Throws when there is no engine. The reference does not keep the engine alive, so code that
// suspends while using it needs a guard of m_tasks.
ChatManager& ChatManager::instance() {
    if (!current()) {
        throw StateError(QStringLiteral("ChatManager not initialized. Call ChatManager.initialize() first."));
    }
    return *current();
}

bool ChatManager::hasCurrent() {
    return current() != nullptr;
}

// Tells the published state, which can trail the client's own by one turn of the main loop.
bool ChatManager::isConnected() {
    return publishedState().isConnected();
}

// Connecting counts as resumable too, which lets a stuck attempt be started again.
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
    // Seeded with the same disconnected state that publishedState starts from, so the two agree
    // before the first change.
    static ReplayBroadcast<SipConnectionState> stream{SipConnectionState{}};
    return stream;
}

Broadcast<bool>& ChatManager::instanceStream() {
    static Broadcast<bool> stream;
    return stream;
}

// Only the built-in coordinator reports progress; with any other catch-up the result is a default
// value.
OrvoSipCatchUpProgress ChatManager::catchUpProgress() const {
    const auto* mixin = dynamic_cast<const CatchUpCoordinator*>(m_dependencies.catchUp.get());
    return mixin != nullptr ? mixin->progress() : OrvoSipCatchUpProgress{};
}

void ChatManager::setEagerProcessing(CatchUpEagerProcessingRequestPurpose purpose, bool on) {
    if (auto* mixin = dynamic_cast<CatchUpCoordinator*>(m_dependencies.catchUp.get())) {
        mixin->setEagerProcessing(purpose, on);
    }
}

Broadcast<OrvoSipCatchUpProgress>& ChatManager::catchUpProgressChanges() {
    if (auto* mixin = dynamic_cast<CatchUpCoordinator*>(m_dependencies.catchUp.get())) {
        return mixin->progressChanges();
    }
    // Stands in for a catch-up without progress: callers can subscribe as usual but receive
    // nothing from it.
    static Broadcast<OrvoSipCatchUpProgress> silent;
    return silent;
}

bool ChatManager::hasInstance() const {
    return hasCurrent();
}

SipConnectionStatus ChatManager::publishedConnectionStatus() const {
    return publishedState().status;
}

// Publishes the client's state as it is now, not as it was when the turn was posted. If the client
// goes from connecting to connected before the first turn runs, that turn publishes connected and
// the second finds no difference and returns.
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
    // A change of state ends the running watchdog, and only a new connecting state arms it again.
    connectionTimeoutTimer().cancel();
    if (next.isConnecting() && current()) {
        connectionTimeoutTimer().startSingleShot(current()->m_connectingWatchdog,
                                                 [] { postToMainLoop([] { handleConnectionTimeout(); }); });
    }
    if (next.isConnected()) {
        handleConnected();
    }
}

void ChatManager::handleConnected() {
    if (!current()) {
        return;
    }
    // The engine is a parameter and not a capture: parameters are kept in the coroutine's frame,
    // while captures would be gone with the lambda once this function returns.
    auto resend = [](ChatManager* self) -> Task<> {
        const TaskScope::Guard guard = self->m_tasks.enter();
        // The first guard makes destroy wait for the resend, this one makes holdForSignOut wait.
        // Under a hold there is none and nothing is sent.
        const std::optional<TaskScope::Guard> work = self->enterSessionWork();
        if (!work) {
            AppLog::info(QStringLiteral("Signing out: nothing is resent"));
            co_return;
        }
        co_await self->m_sendQueue->resendFailedMessages();
        co_await self->resendFailedStatuses();
    };
    runDetached(resend(current().get()), QStringLiteral("Resending after connection failed"));
}

void ChatManager::handleConnectionTimeout() {
    AppLog::warn(QStringLiteral(
        "SIP connection has been in connecting state for too long. Attempting to resume SIP."));
    if (!current()) {
        AppLog::error(QStringLiteral("ChatManager not initialized. Call ChatManager.initialize() first."));
        return;
    }
    if (isHeldForSignOut()) {
        AppLog::info(QStringLiteral("Signing out: SIP is not resumed"));
        return;
    }
    runDetached(resumeDetached(current().get()), QStringLiteral("Resuming SIP failed"));
}

// Stops the session without suspending; it is a task only so that callers can await it or run it
// detached.
Task<> ChatManager::pauseSip(bool isAppPause, bool logout) {
    m_sip->stop(isAppPause, logout, true);
    co_return;
}

// The result is the client's state after the start, not the start's own return value. The guard
// keeps the engine alive while it waits.
Task<bool> ChatManager::resumeSip() {
    const TaskScope::Guard guard = m_tasks.enter();
    co_await m_sip->start();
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

// Decides on the published state, so a caller that has just stopped the session has to publish
// that first, as the wake handler does.
void ChatManager::resumeHandling() {
    if (!canConnectOrResume()) {
        return;
    }
    if (m_sessionWork->isClosed()) {
        AppLog::info(QStringLiteral("Signing out: SIP is not resumed"));
        return;
    }
    runDetached(resumeDetached(this), QStringLiteral("Resuming SIP failed"));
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
    auto wake = [](ChatManager* self) -> Task<> {
        const TaskScope::Guard guard = self->m_tasks.enter();
        // A connected engine would be turned away by resumeHandling. After the stop and its
        // publication the state is no longer connected, and the resume goes through.
        if (publishedState().isConnected()) {
            // A connection that survived sleep is restarted.
            co_await self->pauseSip(true);
            // Published now, not in the listener's later turn: the resume below must see
            // the stop, and listeners must hear of it even if no new connecting follows.
            handleConnectionState();
        }
        self->resumeHandling();
    };
    runDetached(wake(this), QStringLiteral("Waking SIP failed"));
}

void ChatManager::onResumed() {
    AppLog::info(QStringLiteral("Starting SIP because app state changed to \"resumed\""));
    resumeHandling();
}

// Changes the messages in sending to temporaryError one by one, as initialize does for those left
// over from an earlier run.
void ChatManager::markSendingAsFailed() {
    auto mark = [](ChatManager* self) -> Task<> {
        // In the scope: the user database stays open until the marks are written.
        const TaskScope::Guard guard = self->m_tasks.enter();
        const std::vector<ChatMessageEntity> sending =
            co_await ChatRepository::getAllMessagesByStatuses({ChatMessageStatus::sending});
        for (const ChatMessageEntity& message : sending) {
            co_await ChatRepository::updateChatMessageWith(message.uuid,
                                                           statusChange(ChatMessageStatus::temporaryError));
        }
    };
    runDetached(mark(this), QStringLiteral("Marking sending messages failed"));
}

Task<> ChatManager::updateSoundPreferences() {
    const TaskScope::Guard guard = m_tasks.enter();
    const std::optional<SoundPreferencesEntity> preferences =
        co_await AppSoundPreferencesRepository::getSoundPreferences(m_user.orvoId);
    // A user without stored preferences leaves the session's current ones in place.
    if (preferences) {
        m_sip->updateSoundPreferences(*preferences);
        AppLog::info(QStringLiteral("Updated sound preferences for OrvoSip instance"));
    }
}

// Restarts the session with a fresh data load, unless the last reload was already for this value.
// Both fields are compared because followMessageRetention can lower one alone: after a reload for
// 30 and a drop to 7, a return to 30 still finds 30 in m_reloadedForRetention but 7 in
// m_messageRetentionDays, so it reloads.
void ChatManager::updateMessageRetention(int days) {
    if (m_reloadedForRetention == days && m_messageRetentionDays == days) {
        return;
    }
    // Both are set before the restart begins, so a repeated call with the same value returns at
    // once.
    m_messageRetentionDays = days;
    m_reloadedForRetention = days;
    auto restart = [](ChatManager* self) -> Task<> {
        const TaskScope::Guard guard = self->m_tasks.enter();
        co_await self->m_sip->start(true);
    };
    runDetached(restart(this), QStringLiteral("Restarting SIP failed"));
}

void ChatManager::followMessageRetention(int days) {
    if (days == m_messageRetentionDays) {
        return;
    }
    AppLog::info(
        QStringLiteral("Message retention changed from %1 to %2 days").arg(m_messageRetentionDays).arg(days));
    // A longer period needs messages that were not loaded before, a shorter one does not. Going
    // from 7 to 30 days reloads, while going from 30 to 7 only stores the new number.
    if (days > m_messageRetentionDays) {
        updateMessageRetention(days);
    } else {
        m_messageRetentionDays = days;
    }
}

void ChatManager::setPellaryMessageArchiving(bool on) {
    if (on != m_pellaryMessageArchiving) {
        AppLog::info(QStringLiteral("Setting Pellary message archiving to ") +
                     (on ? QStringLiteral("true") : QStringLiteral("false")));
        m_pellaryMessageArchiving = on;
    }
}

// ---- connection for a send ----

Task<> ChatManager::ensureSipConnected() {
    // Both states have to agree, since the published one can trail: after a drop it may still say
    // connected for a turn while the client already knows better.
    if (publishedState().isConnected() && m_sip->client().connectionState().isConnected()) {
        co_return;
    }
    // An engine being destroyed connects no more.
    m_tasks.throwIfClosed();
    AppLog::info(QStringLiteral("SIP is not connected. Trying to connect"));
    // Pausing the app stops the session, so a send does not bring it back up in the background; it
    // fails with the same error type as a failed start.
    if (lastLifecycleState() != AppLifecycleState::resumed) {
        AppLog::warn(QStringLiteral("SIP is not connected and app is not active to start connection"));
        throw SipCannotConnectError(QStringLiteral("Cant connect. App is not active"));
    }
    const bool started = co_await m_sip->start();
    if (!started) {
        throw SipCannotConnectError(QStringLiteral("Connecting failed"));
    }
}

} // namespace orvo
