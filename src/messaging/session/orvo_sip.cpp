/*
 * Runs one user's SIP session: it connects and registers the client, retries after failures,
 * encrypts and sends messages, and turns received packets into values for the callbacks. A live
 * MESSAGE goes from handleRequest to processMessage, which resolves contacts, decrypts, decodes
 * and then calls back in arrival order; a NOTIFY goes to handleNotify. Coroutines hold a QPointer
 * to m_lifetime to learn after a wait whether the session still exists, and start compares m_stops
 * to notice a stop. A message or notification callback that is missing when needed raises
 * StateError.
 */
#include "messaging/session/orvo_sip.h"
#include "foundation/errors/error_text.h"

#include "database/repositories/chat_repository.h"
#include "database/store/user_store_manager.h"
#include "domain/device/device_info_service.h"
#include "foundation/async/detached.h"
#include "foundation/async/event_loop.h"
#include "foundation/async/run_on_worker.h"
#include "foundation/connectivity/connectivity_service.h"
#include "foundation/crypto/crypto_error.h"
#include "foundation/crypto/crypto_rsa.h"
#include "foundation/crypto/crypto_util.h"
#include "foundation/crypto/rsa_key_helper.h"
#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"
#include "messaging/log/sip_log.h"
#include "messaging/log/sip_logging_interceptor.h"
#include "messaging/session/sip_sender.h"
#include "messaging/sip/sip_exceptions.h"

#include <QElapsedTimer>
#include <QRegularExpression>

#include <algorithm>

namespace orvo {
namespace {

const QString kXEvent = QStringLiteral("X-Event");

QString orvoSipBoolText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString ms(const QElapsedTimer& timer) {
    return QString::number(timer.elapsed());
}

// The reminder is multiplied by 60, after widening to 64 bits: a sound named "bell" with remind 5
// gives "sound=bell.caf; repeat=300".
QString soundHeader(const SoundPreference& preference) {
    return QStringLiteral("sound=") + preference.soundName + QStringLiteral(".caf; repeat=") +
           QString::number(static_cast<qint64>(preference.remind) * 60);
}

// The recipient's kind as the MESSAGE headers tell it.
OrvoContactType derivedRecipientType(const SipHeaders& headers) {
    const std::optional<QString> group = headers.value(QStringLiteral("X-groupmessage"));
    if (group == QStringLiteral("yes")) {
        return OrvoContactType::organizationGroup;
    }
    // The value "no" alone does not make a messaging group: X-multiparty has to be present as
    // well, with whatever value. Values are compared exactly, so "YES" ends as unknown.
    if (group == QStringLiteral("no") && headers.contains(QStringLiteral("X-multiparty"))) {
        return OrvoContactType::messagingGroup;
    }
    return OrvoContactType::unknown;
}

// A peer-supplied contact id: decimal digits only.
std::optional<qint64> contactIdOf(const QString& text) {
    // Eighteen digits reach at most 999,999,999,999,999,999, which fits a qint64, so the
    // conversion below cannot overflow. \A and \z hold the whole text to digits; a $ would let a
    // trailing line feed through.
    static const QRegularExpression digits(QStringLiteral("\\A\\d{1,18}\\z"));
    if (!digits.match(text).hasMatch()) {
        return std::nullopt;
    }
    return text.toLongLong();
}

// "toUserId" of a chat message's Data, as a number or a decimal text.
std::optional<QString> toUserIdOf(const Json& data) {
    if (!data.is_object() || !data.contains("toUserId")) {
        return std::nullopt;
    }
    const Json& value = data["toUserId"];
    if (value.is_number_integer()) {
        return QString::number(value.get<qint64>());
    }
    // The text is returned as it came; fileUnder passes it through contactIdOf before using it as
    // an id.
    if (value.is_string()) {
        return QString::fromStdString(value.get<std::string>());
    }
    return std::nullopt;
}

// The envelope of a decoded body; nothing when it is not one.
struct Envelope {
    QString type;
    QString command;
    QString subject;
    Json data;
};

std::optional<Envelope> envelopeOf(const Json& body) {
    if (!body.is_object() || !body.contains("Message") || !body["Message"].is_object()) {
        return std::nullopt;
    }
    const Json& message = body["Message"];
    // Each of the three has to be present and a string, or the body does not count as an envelope.
    // This check also lets the conversions below call get without a type error.
    for (const char* key : {"Type", "Command", "Subject"}) {
        if (!message.contains(key) || !message[key].is_string()) {
            return std::nullopt;
        }
    }
    Envelope envelope;
    envelope.type = QString::fromStdString(message["Type"].get<std::string>());
    envelope.command = QString::fromStdString(message["Command"].get<std::string>());
    envelope.subject = QString::fromStdString(message["Subject"].get<std::string>());
    // Data is optional: without it the field holds a null Json, so readers test is_object first,
    // as toUserIdOf does.
    envelope.data = message.contains("Data") ? message["Data"] : Json();
    return envelope;
}

SipHeaders headersOf(const SipPacket& packet) {
    return packet.headers.value_or(SipHeaders());
}

// A read time and a recall are the server's word on a kept message (a catch-up
// reply); on a MESSAGE relayed live they can only be its sender's.
void dropServerOnlyHeaders(SipPacket& packet) {
    if (!packet.headers) {
        return;
    }
    auto serverOnly = [](const QString& name) {
        return name.compare(QLatin1String("X-opened"), Qt::CaseInsensitive) == 0 ||
               name.compare(QLatin1String("X-recalled"), Qt::CaseInsensitive) == 0;
    };
    const auto& entries = packet.headers->entries();
    // A packet with neither header is left as it is, without rebuilding its headers.
    if (std::none_of(entries.begin(), entries.end(), [&](const auto& e) { return serverOnly(e.first); })) {
        return;
    }
    SipHeaders kept;
    for (const auto& [name, value] : entries) {
        if (!serverOnly(name)) {
            kept.set(name, value);
        } else {
            AppLog::warn(QStringLiteral("Dropping header ") + name + QStringLiteral(" of live MESSAGE ") +
                         packet.callId);
        }
    }
    // Assigned after the loop, because entries may refer into the headers being replaced.
    packet.headers = std::move(kept);
}

} // namespace

// The client and the key provider are built from m_profile and m_dependencies, so those two have
// to be declared before them in the class: members are initialised in declaration order, not in
// the order of this list. m_profile also has to copy the profile before the client's initialiser
// moves it away.
OrvoSip::OrvoSip(SipServer server, SipProfile profile, SipClient::ErrorCallback onError,
                 OrvoSipDependencies dependencies)
    : m_profile(profile)
    , m_dependencies(std::move(dependencies))
    , m_client(std::make_unique<SipClient>(std::move(server), std::move(profile), std::move(onError),
                                           m_dependencies.environment.value_or(defaultEnvironment())))
    , m_keyProvider(m_profile.userId, m_dependencies.keys) {
    // Both handlers capture this, and m_client belongs to this object, so the client must not call
    // them once the session is gone.
    m_client->setOnRequest([this](SipPacket request) { return handleRequest(std::move(request)); });
    m_client->setOnUnexpectedDisconnect([this] { onClientUnexpectedDisconnect(); });
    if (m_dependencies.catchUp) {
        m_dependencies.catchUp->attach(this);
    }
}

OrvoSip::~OrvoSip() {
    // Reset first: closing the arrival order completes the waiting turns, and a processMessage
    // that resumes from one has to find its QPointer null so that it leaves without touching
    // members.
    m_lifetime.reset();
    m_arrivals.close();
    if (m_dependencies.catchUp) {
        // Takes back the pointer given in the constructor, since the catch-up object may live
        // longer than the session.
        m_dependencies.catchUp->attach(nullptr);
    }
}

SipClientEnvironment OrvoSip::defaultEnvironment() {
    SipClientEnvironment environment;
    // Device details are filled in only when the service has been initialised; otherwise the
    // environment keeps its defaults.
    if (DeviceInfoService::isInitialised()) {
        const DeviceInfo& device = DeviceInfoService::deviceInfo();
        environment.device = {device.deviceAppVersion, device.deviceOs, device.deviceOsVersion,
                              device.deviceName};
    }
    // The stream is handed over by address, so it has to outlive each client that uses this
    // environment.
    environment.connectivityChanges = &ConnectivityService::connectionStatusChangesStream();
    return environment;
}

namespace {
// Gives a slot one receiver for the life of the session: a second call throws StateError instead
// of silently replacing the first. An empty function leaves the slot testing as unset, so a later
// call would still be accepted.
template <typename F> void setOnce(F& slot, F value, const char* name) {
    if (slot) {
        throw StateError(QString::fromLatin1(name) + QStringLiteral(" is already set"));
    }
    slot = std::move(value);
}
} // namespace

void OrvoSip::setOnMessage(MessageCallback callback) {
    setOnce(m_onMessage, std::move(callback), "onMessage");
}
void OrvoSip::setOnMessageProcessingFailed(MessageFailedCallback callback) {
    setOnce(m_onMessageProcessingFailed, std::move(callback), "onMessageProcessingFailed");
}
void OrvoSip::setOnNotification(NotificationCallback callback) {
    setOnce(m_onNotification, std::move(callback), "onNotification");
}
void OrvoSip::setOnMessagesBatch(MessagesBatchCallback callback) {
    setOnce(m_onMessagesBatch, std::move(callback), "onMessagesBatch");
}
void OrvoSip::setOnNotificationsBatch(NotificationsBatchCallback callback) {
    setOnce(m_onNotificationsBatch, std::move(callback), "onNotificationsBatch");
}
void OrvoSip::setOnUnexpectedDisconnect(DisconnectCallback callback) {
    setOnce(m_onUnexpectedDisconnect, std::move(callback), "onUnexpectedDisconnect");
}

// ---- start, stop, reconnection ----

Task<bool> OrvoSip::start(std::optional<bool> freshDataLoad) {
    // Becomes null when the destructor resets m_lifetime. As a local it lives in the coroutine's
    // own frame, so it can still be tested after a wait when this no longer exists.
    const QPointer<QObject> alive(m_lifetime.get());
    AppLog::info(QStringLiteral("SIP start requested"));
    if (!m_dependencies.chatEngine || !m_dependencies.chatEngine->hasInstance()) {
        AppLog::warn(QStringLiteral("Aborting SIP start since ChatManager is not initialized"));
        co_return false;
    }
    // A retry or network wait left from an earlier failure is dropped; otherwise it would begin a
    // second start beside this one.
    m_reconnectTimer.cancel();
    m_connectivitySubscription.cancel();
    // Remembered for comparison after each wait: if it is 4 here and stop runs meanwhile, m_stops
    // is 5 and the start gives up.
    const quint64 stops = m_stops;
    // A stop (sleep, pause) during one of the waits below wins over this start. A stop that
    // found nothing to stop (a pause while disconnected) leaves what this start opened.
    const auto stoppedMeanwhile = [&] {
        if (m_stops == stops) {
            return false;
        }
        AppLog::info(QStringLiteral("SIP start abandoned: the session was stopped meanwhile"));
        // Reached when the stop came before the connection opened or while it was opening: what
        // this start has opened since is closed here, as that stop could not do it.
        if (!m_client->connectionState().isDisconnected()) {
            m_client->disconnect(std::nullopt, false);
        }
        return true;
    };

    const UserStoreEntry entry{false, std::nullopt, m_profile.userId};
    bool statusesSynced = false;
    std::exception_ptr storeError;
    try {
        // A fresh load resets the stored flag and leaves statusesSynced false, so the statuses are
        // synced again. Otherwise just the text "true" counts as synced; a missing value or a
        // failed read leads to a sync.
        if (freshDataLoad.value_or(false)) {
            co_await UserStoreManager::setValue(UserStoreManagerKey::conversationStatusesSynced,
                                                QStringLiteral("false"), entry);
        } else {
            const std::optional<QString> stored =
                co_await UserStoreManager::getValue(UserStoreManagerKey::conversationStatusesSynced, entry);
            statusesSynced = stored == QStringLiteral("true");
        }
    } catch (...) {
        storeError = std::current_exception();
    }
    // alive has to be tested first, since stoppedMeanwhile reads members through this.
    if (!alive || stoppedMeanwhile()) {
        co_return false;
    }
    if (storeError) {
        // Syncing the statuses once more is harmless; skipping the session is not.
        AppLog::warn(QStringLiteral("Cannot read the conversation statuses sync flag"), storeError);
    }
    m_catchUpParams = m_catchUpParams.copyWith(freshDataLoad, !statusesSynced);

    // The exception is carried out of the handler because C++ does not allow co_await inside a
    // catch block, and the failure path below has to await the connectivity check.
    std::exception_ptr connectError;
    try {
        co_await m_client->connect(m_catchUpParams.freshDataLoad);
    } catch (...) {
        connectError = std::current_exception();
    }
    if (!alive) {
        co_return false;
    }
    if (connectError) {
        AppLog::fatal(QStringLiteral("Exception while starting SIP Client."), connectError);
        // No retry is planned after a SIPDisconnectDuringConnectingException or when a stop came
        // in. In the other cases the network decides: with a connection the timer tries again
        // after the delay, without one the next start waits for the connectivity stream to report
        // a connection.
        if (!exceptionIs<SIPDisconnectDuringConnectingException>(connectError) && !stoppedMeanwhile()) {
            const bool network = co_await ConnectivityService::checkConnection();
            // The connectivity check is one more wait, so both conditions are tested again before
            // a retry is planned; otherwise a stop during the check would be followed by a
            // reconnect.
            if (!alive || stoppedMeanwhile()) {
                co_return false;
            }
            if (network) {
                AppLog::info(QStringLiteral("Triggering reconnect callback"));
                scheduleReconnect(m_client->timings().reconnectDelay);
            } else {
                waitForNetwork([this] { startDetached(); });
            }
        }
        co_return false;
    }
    if (stoppedMeanwhile()) {
        co_return false;
    }

    // A client that counts as registered once connected is registered again only for a fresh data
    // load.
    if (!m_client->registered() || m_catchUpParams.freshDataLoad) {
        std::exception_ptr registerError;
        try {
            co_await m_client->register_(registrationHeaders(), m_catchUpParams.freshDataLoad,
                                         m_client->timings().registerTimeout);
        } catch (...) {
            registerError = std::current_exception();
        }
        if (!alive || stoppedMeanwhile()) {
            co_return false;
        }
        if (registerError) {
            AppLog::fatal(QStringLiteral("Exception while registering SIP Client"), registerError);
            if (!exceptionIs<SipConnectionLostException>(registerError)) {
                // The order matters: stop cancels m_reconnectTimer, so scheduling first would lose
                // the retry. A SipConnectionLostException skips both steps and just ends this
                // start.
                stop();
                scheduleReconnect(m_client->timings().reconnectDelay);
            }
            co_return false;
        }
    }
    co_return true;
}

// Ends the session's activity: it cancels a pending retry and a network wait, marks running starts
// as overtaken, interrupts a catch-up in progress and disconnects the client. It does not wait for
// anything, so a start that is suspended notices the stop when it resumes.
void OrvoSip::stop(bool isAppPause, bool logout, bool saveLastSyncMarker) {
    AppLog::info(QStringLiteral("SIP stop requested logout: ") + orvoSipBoolText(logout) +
                 QStringLiteral("; connected: ") + m_client->connectionState().toString() +
                 QStringLiteral("; saveLastSyncMarker: ") + orvoSipBoolText(saveLastSyncMarker) +
                 QStringLiteral("; catchUpInProgress: ") + orvoSipBoolText(catchUpInProgress()) +
                 QStringLiteral(";"));
    m_reconnectTimer.cancel();
    m_connectivitySubscription.cancel();
    // Counted before the early return below, so that a pause with nothing to disconnect still
    // makes a start in progress give up.
    ++m_stops;
    // The early return applies just to an app pause with a chat engine that has published
    // "disconnected"; any other stop goes on to disconnect the client.
    if (isAppPause && m_dependencies.chatEngine &&
        m_dependencies.chatEngine->publishedConnectionStatus() == SipConnectionStatus::disconnected) {
        AppLog::info(QStringLiteral("Skipping SIP stop process since it is already disconnected"));
        return;
    }
    if (catchUpInProgress()) {
        // The catch-up is told before its connection is taken away by the disconnect below.
        m_dependencies.catchUp->interrupt();
    }
    m_client->disconnect(std::nullopt, false);
    AppLog::info(QStringLiteral("SIP disconnected"));
}

bool OrvoSip::catchUpInProgress() const {
    return m_dependencies.catchUp && m_dependencies.catchUp->isInProgress();
}

void OrvoSip::startDetached() {
    // The lambda captures nothing and takes the session as a parameter: parameters are copied into
    // the coroutine's frame, while captures would sit in the closure, which is destroyed when this
    // method returns.
    auto run = [](OrvoSip* self) -> Task<> { co_await self->start(); };
    runDetached(run(this), QStringLiteral("SIP start failed"));
}

void OrvoSip::scheduleReconnect(std::chrono::milliseconds delay) {
    // One retry is pending at a time: a new request replaces the earlier one and its delay.
    m_reconnectTimer.cancel();
    m_reconnectTimer.startSingleShot(delay, [this, delay, alive = QPointer<QObject>(m_lifetime.get())] {
        // Started from the event loop, not from inside the timer that start cancels.
        postToMainLoop([this, delay, alive] {
            // The posted step may run after the session was destroyed, so it tests alive before it
            // uses this.
            if (!alive) {
                return;
            }
            AppLog::info(QStringLiteral("Trying to reconnect after ") +
                         QString::number(std::chrono::duration<double>(delay).count()) +
                         QStringLiteral(" seconds delay"));
            startDetached();
        });
    });
}

void OrvoSip::waitForNetwork(std::function<void()> action) {
    AppLog::info(QStringLiteral("Subscribing to connection changes to wait for connection"));
    m_connectivitySubscription = ConnectivityService::connectionStatusChangesStream().listen(
        [this, action = std::move(action)](bool connected) {
            // Reports of "not connected" leave the subscription in place; the first "connected"
            // ends it and runs the action once.
            if (!connected) {
                return;
            }
            AppLog::info(QStringLiteral(
                "Connection changes stream received connected state. Running onConnected callback."));
            // Copied to the stack first, because cancelling may destroy this very lambda together
            // with its captured action.
            std::function<void()> run = action;
            m_connectivitySubscription.cancel();
            run();
        });
}

void OrvoSip::onClientUnexpectedDisconnect() {
    // The retry is planned before the callback runs, so a callback that calls stop() also cancels
    // it; in the reverse order the retry would survive that stop.
    scheduleReconnect();
    if (m_onUnexpectedDisconnect) {
        m_onUnexpectedDisconnect();
    }
}

Task<SipStatusCode> OrvoSip::handleRequest(SipPacket request) {
    switch (request.method) {
    case SipMethod::message: {
        // The headers are dropped here rather than in processMessage, which can also be called for
        // packets that did not arrive live and whose headers then have to stay.
        dropServerOnlyHeaders(request);
        const OrvoMessageProcessingResponse response = co_await processMessage(std::move(request));
        co_return response.statusCode;
    }
    case SipMethod::notify:
        co_return co_await handleNotify(std::move(request));
    default:
        // Requests other than MESSAGE and NOTIFY are answered with ok and otherwise ignored.
        co_return SipStatusCode::ok;
    }
}

// SipLog has to be initialised before this call: logEvent throws StateError without a writer, and
// so would the interceptor's own log calls.
void OrvoSip::setupInterceptors() {
    m_client->setInterceptor(std::make_shared<SipLoggingInterceptor>());
    SipLog::logEvent(QStringLiteral("SIP started"));
}

// Built anew from m_soundPreferences for each registration, so start and updateSoundPreferences
// send the same four headers, one per urgency.
SipHeaders OrvoSip::registrationHeaders() const {
    return SipHeaders{{QStringLiteral("X-urgent"), soundHeader(m_soundPreferences.incomingMessageUrgent)},
                      {QStringLiteral("X-asap"), soundHeader(m_soundPreferences.incomingMessageAsap)},
                      {QStringLiteral("X-normal"), soundHeader(m_soundPreferences.incomingMessageNormal)},
                      {QStringLiteral("X-fyi"), soundHeader(m_soundPreferences.incomingMessageFyi)}};
}

void OrvoSip::updateSoundPreferences(SoundPreferencesEntity preferences) {
    m_soundPreferences = std::move(preferences);
    // An unregistered client just keeps the new preferences, and the next registration sends them.
    // A registered one registers again at once, in the background, and a failure there does not
    // reach the caller.
    if (m_client->registered()) {
        // Session and headers are parameters, not captures, for the same reason as in
        // startDetached: the coroutine outlives the lambda object.
        auto run = [](OrvoSip* self, SipHeaders headers) -> Task<> {
            co_await self->m_client->register_(std::move(headers), false,
                                               self->m_client->timings().registerTimeout);
        };
        runDetached(run(this, registrationHeaders()), QStringLiteral("Sound settings registration failed"));
    }
}

// Records that the conversation statuses have been synced. A failed catch-up changes nothing, so
// the sync request stays set for the next attempt. The stored flag is written before the one in
// memory is cleared; if the write throws, the request also stays.
Task<> OrvoSip::onCatchUpCompleted(bool success) {
    if (!success) {
        co_return;
    }
    const QPointer<QObject> alive(m_lifetime.get());
    if (m_catchUpParams.syncConversationStatuses) {
        co_await UserStoreManager::setValue(UserStoreManagerKey::conversationStatusesSynced,
                                            QStringLiteral("true"),
                                            UserStoreEntry{false, std::nullopt, m_profile.userId});
        if (!alive) {
            co_return;
        }
    }
    m_catchUpParams = m_catchUpParams.copyWith(std::nullopt, false);
}

// ---- sending ----

namespace {

// A short body's public-key blocks take less time than the hand-off to the pool and
// back: a wake there, and a posted turn here behind everything queued meanwhile. A
// block's cost grows with the square of the key's size; a 2048-bit key's is the unit.
bool encryptsInTurn(const QString& plain, const RsaPublicKey& key) {
    constexpr qint64 kMaxBlocksInTurn = 4;
    const qint64 keyBytes = key.byteSize();
    const qint64 blockBytes = keyBytes - 11; // PKCS #1 v1.5 padding
    // A key of 11 bytes or fewer leaves no room for text, and the division below would fail or
    // turn negative; such a key takes the worker path.
    if (blockBytes <= 0) {
        return false;
    }
    // Rounded up. A 2048-bit key has 256 bytes and 245 per block: 980 bytes of text make 4 blocks,
    // and 4 * 256 * 256 just meets the limit, while 981 bytes make 5 and go to the pool. With a
    // 4096-bit key one block of 501 bytes already uses up the limit, as 512 * 512 equals 4 * 256 *
    // 256.
    const qint64 blocks = (qint64(plain.toUtf8().size()) + blockBytes - 1) / blockBytes;
    return blocks * keyBytes * keyBytes <= kMaxBlocksInTurn * 256 * 256;
}

} // namespace

// Fetches the recipient's key pair, encrypts, sends, and marks the message as sent. Failures come
// back as numbers: -2 when the key cannot be fetched or used, 502 for a socket error, 444 for
// other send errors or when the session is destroyed before sending. Otherwise the result is the
// status code of the server's response.
Task<int> OrvoSip::sendMessage(SipJsonMessage message, std::optional<Completion<SipPacket>> completion,
                               bool forceUpdateKeys) {
    const QPointer<QObject> alive(m_lifetime.get());
    std::optional<ContactKeyPairEntity> keyPair;
    std::exception_ptr keyError;
    try {
        const std::optional<qint64> recipientId = contactIdOf(message.recipient.id);
        if (!recipientId) {
            throw ArgumentError(QStringLiteral("Recipient id is not a number"));
        }
        // forceUpdateKeys is passed on so that a caller can have the pair fetched again instead of
        // taking the one already held.
        keyPair = co_await m_keyProvider.keyPair(*recipientId, message.recipient.type, m_profile.password,
                                                 forceUpdateKeys);
    } catch (...) {
        keyError = std::current_exception();
    }
    if (!alive) {
        co_return 444;
    }
    if (keyError) {
        AppLog::fatal(QStringLiteral("Cannot retrieve key pair for ") + message.recipient.id +
                          QStringLiteral(" message ") + message.callId,
                      keyError);
        co_return -2;
    }

    std::optional<SipOutgoingMessage> built;
    std::exception_ptr encryptError;
    try {
        built = message.toSipMessage();
        if (keyPair) {
            // A long body's RSA blocks go to the worker pool, where the messages of several
            // conversations encrypt side by side while the interface thread goes on.
            const RsaPublicKey key = encryptionKey(*keyPair, message.recipient.id);
            // plainBody is read without a test here, so toSipMessage has to have set it.
            if (encryptsInTurn(*built->plainBody, key)) {
                built->encryptedBody = CryptoRsa::encryptToBase64(*built->plainBody, key);
            } else {
                // Text and key are copied into the closure: the job runs on another thread and
                // must not depend on this coroutine's message or on the session.
                built->encryptedBody = co_await runOnWorker(
                    [plain = *built->plainBody, key] { return CryptoRsa::encryptToBase64(plain, key); });
            }
            // Set together with the encrypted body, because the hash has to name the key that body
            // was encrypted with.
            built->xHash = keyPair->xHash;
        }
    } catch (...) {
        encryptError = std::current_exception();
    }
    if (!alive) {
        co_return 444;
    }
    if (encryptError) {
        // A key that cannot be used (unreadable, under 2048 bits) is no key pair.
        AppLog::fatal(QStringLiteral("Cannot encrypt message ") + message.callId + QStringLiteral(" for ") +
                          message.recipient.id,
                      encryptError);
        co_return -2;
    }
    const SipOutgoingMessage& outgoing = *built;
    SipHeaders headers = message.headers;
    if (outgoing.isEncrypted()) {
        // The receiving side compares this hash with that of its own key pair before decrypting,
        // as processMessage does.
        headers.set(QStringLiteral("X-hash"), *outgoing.xHash);
    }
    AppLog::info(QStringLiteral("Sending message ") + message.callId + QStringLiteral(" to ") +
                 message.recipient.id);

    std::exception_ptr sendError;
    int result = 444;
    try {
        const bool encrypted = outgoing.isEncrypted();
        const SipPacket response = co_await m_client->sendMessage(
            outgoing.to, encrypted ? outgoing.encryptedBody : outgoing.plainBody,
            encrypted ? QStringLiteral("application/octet-stream") : QStringLiteral("text/plain"),
            outgoing.callId, std::move(headers), std::move(completion));
        // The response is a local value, so its code can still be returned, but marking the
        // message needs the session and is skipped.
        if (!alive) {
            co_return static_cast<int>(response.statusCode);
        }
        // markMessageSent logs its store and engine errors itself, so a message the server has
        // accepted is not reported as unsent because of them.
        co_await markMessageSent(response);
        result = static_cast<int>(response.statusCode);
    } catch (...) {
        sendError = std::current_exception();
    }
    if (sendError) {
        AppLog::warn(QStringLiteral("Message sending failed"), sendError);
        co_return exceptionIs<SocketException>(sendError) ? 502 : 444;
    }
    co_return result;
}

// Finds a parsed key for the pair's PEM text, from the cheapest source first: the user's own key
// from CryptoUtil, then the keys parsed earlier, then a new parse. The cache is keyed by the text
// rather than the contact, so a contact with a new key does not get the old one.
RsaPublicKey OrvoSip::encryptionKey(const ContactKeyPairEntity& keyPair, const QString& recipientId) {
    const std::shared_ptr<CryptoUtil> crypto = CryptoUtil::instance();
    if (!keyPair.publicKey) {
        throw CryptoError(QStringLiteral("The key pair of ") + recipientId +
                          QStringLiteral(" has no public key"));
    }
    const QString& pem = *keyPair.publicKey;
    if (pem == crypto->publicKeyPem()) {
        return crypto->publicKey();
    }
    if (const auto found = m_recipientKeys.constFind(pem); found != m_recipientKeys.constEnd()) {
        return *found;
    }
    // An unreadable key throws and is not kept.
    RsaPublicKey parsed = RsaKeyHelper::parsePublicKeyFromPem(pem);
    constexpr qsizetype kKeptKeys = 64;
    // The cache is emptied as a whole when full: the 65th distinct key clears the 64 before it and
    // is then stored alone. Dropped keys are simply parsed again when next needed.
    if (m_recipientKeys.size() >= kKeptKeys) {
        m_recipientKeys.clear();
    }
    m_recipientKeys.insert(pem, parsed);
    return parsed;
}

Task<> OrvoSip::markMessageSent(SipPacket response) {
    // Integer division keeps the codes from 200 to 299; other responses leave the message
    // unmarked.
    if (response.statusCode / 100 != 2) {
        co_return;
    }
    // Responses whose call id starts with "xsp-", and those where sender and recipient are the
    // same, are left out before the store is asked.
    if (response.callId.startsWith(QStringLiteral("xsp-")) || response.toOrvoId == response.fromOrvoId) {
        co_return;
    }
    const QPointer<QObject> alive(m_lifetime.get());
    try {
        const std::optional<ChatMessageEntity> message =
            co_await ChatRepository::getMessageByUuid(response.callId);
        // Without a stored message under this call id there is nothing to mark.
        if (!alive || !message) {
            co_return;
        }
        const SipHeaders headers = headersOf(response);
        std::optional<QDateTime> serverTime;
        try {
            serverTime = SipUtil::parseTimestampHeader(headers, QStringLiteral("X-inctime"), false);
        } catch (const ArgumentError&) {
            // A malformed time is treated like a missing one, so both cases share the fallback to
            // local time below.
            serverTime.reset();
        }
        if (!serverTime) {
            AppLog::warn(
                QStringLiteral("Response does not contain server timestamp or parsing have failed - ") +
                headers.value(QStringLiteral("X-inctime")).value_or(QStringLiteral("null")) +
                QStringLiteral(". Adding current local time which can cause message order issue"));
            serverTime = Clock::nowUtc();
        }
        if (!m_dependencies.chatEngine) {
            throw StateError(QStringLiteral("No chat engine"));
        }
        co_await m_dependencies.chatEngine->markMessageSent(*message, *serverTime);
    } catch (...) {
        // The error ends here: the send has already succeeded, and sendMessage goes on to return
        // its status.
        AppLog::warn(QStringLiteral("Error marking message (") + response.callId +
                         QStringLiteral(" sent with server timestamp"),
                     std::current_exception());
    }
}

Task<> OrvoSip::sendStatus(QString callId, std::optional<Completion<SipPacket>> completion,
                           std::optional<QString> serverContext, QString status, QString recipientId) {
    // A status travels as a message without body or content type; the X-status header carries it.
    // Unlike sendMessage, this method lets exceptions reach its caller.
    SipHeaders headers{{QStringLiteral("X-status"), status}};
    if (serverContext) {
        headers.set(QStringLiteral("X-server-context"), *serverContext);
    }
    co_await m_client->sendMessage(std::move(recipientId), std::nullopt, std::nullopt, std::move(callId),
                                   std::move(headers), std::move(completion));
}

// ---- receiving ----

Task<OrvoMessageProcessingResponse> OrvoSip::failedProcessing(const SipPacket& packet,
                                                              const QDateTime& receivedAt,
                                                              std::optional<BaseOrvoContact> sender,
                                                              BaseOrvoContact recipient,
                                                              OrvoSipPacketProcessingResultType type) {
    SipJsonMessage failed;
    failed.receivedAt = receivedAt;
    failed.callId = packet.callId;
    failed.sender = std::move(sender);
    failed.recipient = std::move(recipient);
    // These packets are reported without a decoded envelope, so the three names are placeholders
    // and the payload is the whole packet as JSON text.
    failed.type = failed.command = failed.subject = QStringLiteral("Unknown");
    failed.payload = packet.toJson().toStdString();
    failed.headers = headersOf(packet);
    if (!m_onMessageProcessingFailed) {
        throw StateError(QStringLiteral("onMessageProcessingFailed is not set"));
    }
    // The copy lives in this coroutine's frame, so the callable and what it captured stay alive
    // during the wait even if the session and its member are destroyed.
    MessageFailedCallback callback = m_onMessageProcessingFailed;
    co_return co_await callback(std::move(failed), type);
}

Task<OrvoMessageProcessingResponse> OrvoSip::failedDecryption(const SipPacket& packet,
                                                              const QDateTime& receivedAt,
                                                              std::optional<BaseOrvoContact> sender,
                                                              BaseOrvoContact recipient) {
    const QPointer<QObject> alive(m_lifetime.get());
    // Read before sender is moved into the call below; the limiter counts by this id.
    const QString senderId = sender ? sender->id : packet.fromOrvoId;
    OrvoMessageProcessingResponse response =
        co_await failedProcessing(packet, receivedAt, std::move(sender), std::move(recipient),
                                  OrvoSipPacketProcessingResultType::failedDecryption);
    // Just the undecipherable answer is limited; when the callback chose another status, it is
    // returned unchanged and not counted.
    if (!alive || response.statusCode != SipStatusCode::undecipherable) {
        co_return response;
    }
    const UndecipherableLimiter::Decision decision = m_undecipherable.record(senderId, Clock::nowMs());
    if (!decision.undecipherable) {
        if (decision.firstSuppressed) {
            AppLog::warn(
                QStringLiteral("More than %1 undecipherable messages from %2 within an hour (%3 held "
                               "back): answered as unreadable bodies")
                    .arg(UndecipherableLimiter::kLimit)
                    .arg(senderId)
                    .arg(decision.suppressed));
        }
        // Over the limit the sender gets ok instead of undecipherable, although the failure has
        // already been reported to the callback.
        response.statusCode = SipStatusCode::ok;
    }
    co_return response;
}

Task<OrvoSip::PeerLookup> OrvoSip::resolvePeer(QString id, OrvoContactType fallbackType,
                                               std::optional<QString> nameHint, bool encrypted) {
    PeerLookup lookup;
    // Errors are returned in the lookup instead of thrown, so that the caller can test alive first
    // and then await failedProcessing, which it could not do inside a catch block. The error's
    // type matters there: a ContactException is reported as failed processing, anything else ends
    // the handling.
    try {
        const std::optional<qint64> number = contactIdOf(id);
        if (!number) {
            throw ContactException(QStringLiteral("The contact id is not a number"));
        }
        if (!m_dependencies.contacts) {
            throw StateError(QStringLiteral("No contact resolution is set"));
        }
        // Deleted and failed contacts are fine for plain messages (from the server), not for encrypted ones.
        lookup.contact = co_await m_dependencies.contacts->getBaseContact(
            *number, fallbackType, std::move(nameHint), true, !encrypted, !encrypted);
        if (!lookup.contact) {
            throw ContactException(QStringLiteral("No contact for the id"));
        }
    } catch (...) {
        lookup.error = std::current_exception();
    }
    co_return lookup;
}

// Takes one MESSAGE from packet to callback: sender, recipient, body checks, decryption, envelope,
// conversation, then the turn in arrival order. Each wait is followed by a test of alive before
// members are used again. A default-constructed response is returned when handling ends without a
// report, as for an empty body or a destroyed session.
Task<OrvoMessageProcessingResponse> OrvoSip::processMessage(SipPacket packet, bool isSilent,
                                                            std::optional<QDateTime> givenReceivedAt) {
    const QPointer<QObject> alive(m_lifetime.get());
    // Taken before the first wait, so ticket numbers follow the order in which calls begin. If
    // message 6 is decrypted before message 5, it waits at arrival.turn() until 5 is released. An
    // early return destroys the ticket and so lets the later messages pass.
    ArrivalOrder::Ticket arrival = m_arrivals.take();
    const QString from = packet.fromOrvoId;
    const QString to = packet.toOrvoId;
    const QString callId = packet.callId;
    AppLog::info(QStringLiteral("Got MESSAGE ") + callId + QStringLiteral(" from ") + from +
                 QStringLiteral(" to ") + to);
    const QDateTime receivedAt = givenReceivedAt ? *givenReceivedAt : Clock::nowUtc();
    const bool encrypted = packet.isEncrypted();
    const SipHeaders headers = headersOf(packet);
    const OrvoContactType derivedType = derivedRecipientType(headers);
    const BaseOrvoContact own{ownId(), OrvoContactType::user};
    // The recipient as the packet names it, for failure reports made before or instead of a
    // successful lookup.
    const BaseOrvoContact toAsGiven{to, derivedType};

    // Sender.
    std::optional<BaseOrvoContact> sender;
    const SipSender decided = sipSenderOf(from, headers);
    // The server and the user's own id are known without a lookup; other senders are resolved
    // through the contacts, with X-sendername as a hint for the name.
    if (decided.isServer) {
        sender = serverSenderContact();
    } else {
        const QString& senderId = decided.id;
        if (senderId == ownId()) {
            sender = own;
        } else {
            QElapsedTimer timer;
            timer.start();
            const PeerLookup lookup = co_await resolvePeer(
                senderId, OrvoContactType::user, headers.value(QStringLiteral("X-sendername")), encrypted);
            if (!alive) {
                co_return OrvoMessageProcessingResponse{};
            }
            AppLog::info(QStringLiteral("From contact returned in ") + ms(timer) + QStringLiteral(" ms"));
            if (lookup.error) {
                // A contact that cannot be resolved is reported with the sender's kind unknown.
                // Other errors are only logged, and the callback is not told about the message.
                if (exceptionIs<ContactException>(lookup.error)) {
                    AppLog::warn(QStringLiteral("Contact error while getting \"from\" contact (") + senderId +
                                     QStringLiteral("). Handle message as failed processing"),
                                 lookup.error);
                    co_return co_await failedProcessing(
                        packet, receivedAt, BaseOrvoContact{senderId, OrvoContactType::unknown}, toAsGiven,
                        OrvoSipPacketProcessingResultType::failedContact);
                }
                AppLog::fatal(QStringLiteral("Unknown exception while getting \"from\" contact (") +
                                  senderId + QStringLiteral("). Abort further handling"),
                              lookup.error);
                co_return OrvoMessageProcessingResponse{};
            }
            sender = lookup.contact;
        }
    }

    // Recipient.
    BaseOrvoContact recipient = own;
    // Resolved after the sender, and only when the message is not addressed to the user, for
    // example when it goes to a group.
    if (to != ownId()) {
        QElapsedTimer timer;
        timer.start();
        const PeerLookup lookup = co_await resolvePeer(to, derivedType, std::nullopt, encrypted);
        if (!alive) {
            co_return OrvoMessageProcessingResponse{};
        }
        AppLog::info(QStringLiteral("To contact returned in ") + ms(timer) + QStringLiteral(" ms"));
        if (lookup.error) {
            if (exceptionIs<ContactException>(lookup.error)) {
                AppLog::warn(QStringLiteral("Contact error while getting \"to\" contact (") + to +
                                 QStringLiteral("). Handle message as failed processing"),
                             lookup.error);
                co_return co_await failedProcessing(packet, receivedAt, sender, toAsGiven,
                                                    OrvoSipPacketProcessingResultType::failedContact);
            }
            AppLog::fatal(QStringLiteral("Unknown exception while getting \"to\" contact (") + to +
                              QStringLiteral("). Abort further handling"),
                          lookup.error);
            co_return OrvoMessageProcessingResponse{};
        }
        // resolvePeer sets an error whenever it has no contact, so after the error check above the
        // contact is present.
        recipient = *lookup.contact;
    }

    // Checked after both lookups: an empty message still has its contacts resolved, but no
    // callback is called for it.
    if (packet.contentLength < 1) {
        co_return OrvoMessageProcessingResponse{};
    }
    if (!packet.contentType) {
        AppLog::fatal(QStringLiteral("No Content-Type for message ") + callId + QStringLiteral(" from ") +
                      from + QStringLiteral(" to ") + to);
        co_return OrvoMessageProcessingResponse{};
    }

    if (!encrypted && !decided.isServer) {
        // Only the server sends plain bodies; from anyone else one would skip
        // the encryption that names its sender.
        AppLog::warn(QStringLiteral("Plain message ") + callId + QStringLiteral(" from ") + from +
                     QStringLiteral(" is not from the server. Handle message as failed processing"));
        OrvoMessageProcessingResponse response = co_await failedProcessing(
            packet, receivedAt, sender, recipient, OrvoSipPacketProcessingResultType::failedDecryption);
        // Replaces whatever status the callback chose; this path also bypasses failedDecryption,
        // so the limiter does not count it.
        response.statusCode = SipStatusCode::ok;
        co_return response;
    }

    QString bodyText = packet.body.value_or(QString());
    if (encrypted) {
        QElapsedTimer timer;
        timer.start();
        std::optional<ContactKeyPairEntity> pair;
        std::exception_ptr keyError;
        try {
            const std::optional<qint64> id = contactIdOf(to);
            if (!id) {
                throw ArgumentError(QStringLiteral("Recipient id is not a number"));
            }
            // The pair belongs to the addressee, not the sender, because the body was encrypted
            // with the addressee's public key; for a group message that is the group's pair.
            pair = co_await m_keyProvider.keyPair(*id, derivedType, m_profile.password);
        } catch (...) {
            keyError = std::current_exception();
        }
        if (!alive) {
            co_return OrvoMessageProcessingResponse{};
        }
        if (keyError) {
            AppLog::fatal(QStringLiteral("Cannot retrieve key pair for ") + to + QStringLiteral(" message ") +
                              callId,
                          keyError);
            co_return co_await failedDecryption(packet, receivedAt, sender, recipient);
        }
        const std::optional<QString> xHash = headers.value(QStringLiteral("X-hash"));
        // Without an X-hash header the current pair is tried as it is. With one, a different hash
        // means that another key was used, and decrypting with this pair would fail.
        if (xHash && *xHash != pair->xHash.value_or(QString())) {
            // Earlier pairs are looked up just for the user's own id; for another addressee a
            // mismatch goes straight to the check below.
            if (to == ownId()) {
                std::optional<ContactKeyPairEntity> earlier;
                try {
                    earlier = co_await m_keyProvider.sessionUserKeyPair(*xHash);
                } catch (...) {
                    keyError = std::current_exception();
                }
                if (!alive) {
                    co_return OrvoMessageProcessingResponse{};
                }
                // A failed lookup is no more than a warning, since the pair then still has the
                // wrong hash and the next check ends the attempt.
                if (keyError) {
                    AppLog::warn(QStringLiteral("Cannot look up an earlier key for message ") + callId,
                                 keyError);
                }
                if (earlier) {
                    pair = std::move(earlier);
                    AppLog::info(QStringLiteral("Using old key ") + pair->xHash.value_or(QString()) +
                                 QStringLiteral(" to decrypt message ") + callId);
                }
            }
            // Compared again because pair may have been replaced. If the header says B and the
            // current pair is A, a stored pair B passes here, while without one A is still
            // compared with B and the message counts as undecryptable.
            if (*xHash != pair->xHash.value_or(QString())) {
                AppLog::fatal(QStringLiteral("Cannot decrypt message ") + callId + QStringLiteral(" to ") +
                              to + QStringLiteral(" because local public key ") +
                              pair->xHash.value_or(QString()) +
                              QStringLiteral(" doesn't match the used one \"") + *xHash + QLatin1Char('"'));
                co_return co_await failedDecryption(packet, receivedAt, sender, recipient);
            }
        }
        AppLog::info(QStringLiteral("Key pair retrieved in ") + ms(timer) + QStringLiteral(" ms"));
        timer.restart();
        bool decrypted = false;
        try {
            if (!pair->privateKey) {
                throw StateError(QStringLiteral("The key pair has no private key"));
            }
            // On the worker pool: the RSA blocks are most of a message's cost, and several
            // messages decrypt side by side while the interface thread goes on.
            std::optional<RsaPrivateKey> own;
            // When the pair is the current own one, the key CryptoUtil has already parsed is
            // reused; otherwise the worker parses the PEM text. This own hides the contact of the
            // same name outside the block.
            if (*pair->privateKey == CryptoUtil::instance()->privateKeyPem()) {
                own = CryptoUtil::instance()->privateKey();
            }
            // Everything the job needs is captured by value, since it runs on another thread and
            // the session may be destroyed meanwhile.
            QString plain = co_await runOnWorker([cipher = bodyText, pem = *pair->privateKey, own] {
                return CryptoRsa::decryptFromBase64(cipher,
                                                    own ? *own : RsaKeyHelper::parsePrivateKeyFromPem(pem));
            });
            bodyText = std::move(plain);
            // A flag instead of a look at the text, as a message may decrypt to an empty text. It
            // also moves the failure path out of the handler, where co_await is not allowed.
            decrypted = true;
        } catch (...) {
            // The error text of a failed decryption names no key material; logged as is.
            AppLog::fatal(QStringLiteral("Failed to decrypt message ") + callId, std::current_exception());
        }
        if (!alive) {
            co_return OrvoMessageProcessingResponse{};
        }
        if (!decrypted) {
            co_return co_await failedDecryption(packet, receivedAt, sender, recipient);
        }
        AppLog::info(QStringLiteral("Decrypted message ") + callId + QStringLiteral(" in ") + ms(timer) +
                     QStringLiteral(" ms"));
    }

    QElapsedTimer decodeTimer;
    decodeTimer.start();
    Json decoded = json::parseOrDiscarded(bodyText);
    // envelopeOf copies its values out of the JSON, which is why decoded can be moved into the
    // payload further down.
    const std::optional<Envelope> envelope = decoded.is_discarded() ? std::nullopt : envelopeOf(decoded);
    if (!envelope) {
        if (!encrypted) {
            // Answered 200 by the client, which logs this error.
            throw JsonReadError(QStringLiteral("Message"), QStringLiteral("the body is not a JSON envelope"));
        }
        AppLog::error(QStringLiteral("Decrypted message ") + callId +
                      QStringLiteral(" is not a valid envelope. Handle message as failed processing"));
        OrvoMessageProcessingResponse response = co_await failedProcessing(
            packet, receivedAt, sender, recipient, OrvoSipPacketProcessingResultType::failedDecryption);
        // Peers expect the answer an unreadable body always had.
        response.statusCode = SipStatusCode::ok;
        co_return response;
    }
    AppLog::info(QStringLiteral("Decoded message ") + callId + QStringLiteral(" in ") + ms(decodeTimer) +
                 QStringLiteral(" ms"));

    SipJsonMessage message;
    message.receivedAt = receivedAt;
    message.callId = callId;
    message.sender = sender;
    message.recipient = recipient;
    message.type = envelope->type;
    message.command = envelope->command;
    message.subject = envelope->subject;
    message.data = envelope->data;
    message.payload = std::move(decoded);
    message.headers = headers;

    // Done before waiting for the turn, so that a slow contact lookup runs beside the other
    // messages instead of holding them up.
    const std::optional<BaseOrvoContact> filed = co_await fileUnder(message);
    if (!alive) {
        co_return OrvoMessageProcessingResponse{};
    }
    if (!m_onMessage) {
        throw StateError(QStringLiteral("onMessage is not set"));
    }
    // Copied for the same reason as in failedProcessing: the callable has to outlive the waits
    // below.
    MessageCallback callback = m_onMessage;
    co_await arrival.turn();
    if (!alive) {
        co_return OrvoMessageProcessingResponse{};
    }
    // The engine takes its place in its own order before this returns; the next
    // message may go on.
    Task<OrvoMessageProcessingResponse> handled =
        callback(std::move(message), isSilent, filed.value_or(recipient));
    // Released as soon as the callback has returned its task. Left to the destructor, the ticket
    // would be held until handled completes, and messages would be handled one at a time.
    arrival.release();
    co_return co_await handled;
}

// Names the conversation a message belongs to. Anything not addressed to the user, or not a chat
// message, goes under its recipient; a chat message to the user goes under its sender. If user 100
// writes to 200 from another device, the copy arrives from 100 to 100 with toUserId 200 and is
// filed under 200.
Task<std::optional<BaseOrvoContact>> OrvoSip::fileUnder(const SipJsonMessage& message) {
    if (message.recipient.id != ownId() || !message.isChatMessage()) {
        co_return message.recipient;
    }
    if (!message.sender || message.sender->id != ownId()) {
        co_return message.sender;
    }
    // The user's own message, sent from another device: file it under its counterpart.
    std::optional<QString> counterpart = toUserIdOf(message.data);
    // The header is the fallback for a body without a usable toUserId.
    if (!counterpart) {
        counterpart = message.headers.value(QStringLiteral("X-conversation-contact-orvo-id"));
    }
    const std::optional<qint64> id = counterpart ? contactIdOf(*counterpart) : std::nullopt;
    // Without a valid id or a contact resolver the message stays under its sender, here the user.
    if (!id || !m_dependencies.contacts) {
        co_return message.sender;
    }
    OrvoContactType kind = OrvoContactType::unknown;
    if (message.data.is_object() && message.data.contains("recipientType") &&
        message.data["recipientType"].is_string()) {
        try {
            kind = orvoContactTypeResolveFromApi(
                QString::fromStdString(message.data["recipientType"].get<std::string>()));
        } catch (const ArgumentError&) {
            // An unrecognised kind is no reason to lose the message; the lookup goes on with
            // unknown.
            kind = OrvoContactType::unknown;
        }
    }
    std::optional<BaseOrvoContact> contact;
    try {
        contact =
            co_await m_dependencies.contacts->getBaseContact(*id, kind, std::nullopt, false, true, true);
    } catch (const ContactException&) {
        // An unresolved counterpart falls back to the sender. Exceptions of other types pass
        // through to processMessage and its caller.
        contact.reset();
    }
    co_return contact ? contact : message.sender;
}

// ---- NOTIFY ----

std::optional<SipNotification> OrvoSip::resolveSipNotification(const SipPacket& packet) const {
    const SipHeaders headers = headersOf(packet);
    const std::optional<QString> xEvent = headers.value(kXEvent);
    if (!xEvent) {
        AppLog::fatal(QStringLiteral("No ") + kXEvent + QStringLiteral(" header in packet \"") +
                      packet.rawReceived.value_or(packet.toJson()));
        return std::nullopt;
    }
    // Group 2 is the optional number and group 3 the event name: "200; id=m-status; dcount=1;
    // rcount=3;" gives 200 and "m-status". The semicolon after the id is required, so "id=opened"
    // alone does not match.
    static const QRegularExpression kind(QStringLiteral("((\\d+); )?id=([^;]+);"));
    const QRegularExpressionMatch match = kind.match(*xEvent);
    if (!match.hasMatch()) {
        AppLog::fatal(QStringLiteral("No match for ") + kXEvent + QStringLiteral(": \"") + *xEvent +
                      QLatin1Char('"'));
        return std::nullopt;
    }
    const QString& value = *xEvent;
    SipNotification n;
    n.callId = packet.callId;
    // Stays unknown when none of the branches below knows the event; the value is still returned,
    // and handleNotify logs it and answers ok.
    n.type = SipNotificationType::unknown;
    n.receivedAt = Clock::nowUtc();
    n.statusCode = match.capturedLength(2) > 0 ? match.captured(2).toLongLong() : 0;
    n.xEvent = value;
    const QString event = match.captured(3);
    if (event == QStringLiteral("m-status")) {
        n.type = SipNotificationType::messageStatus;
        n.processedRecipientCount = SipUtil::parseIntField(QStringLiteral("dcount"), value);
        n.totalRecipientCount = SipUtil::parseIntField(QStringLiteral("rcount"), value);
        n.timestamp = SipUtil::parseTimestampField(QStringLiteral("delivered-at"), value);
        n.orvoId = SipUtil::parseIntField(QStringLiteral("delivered-to"), value);
    } else if (event == QStringLiteral("opened") || event == QStringLiteral("acked")) {
        n.type = event == QStringLiteral("opened") ? SipNotificationType::opened : SipNotificationType::acked;
        n.processedRecipientCount = SipUtil::parseIntField(QStringLiteral("count"), value);
        n.totalRecipientCount = SipUtil::parseIntField(QStringLiteral("rcount"), value);
        n.timestamp = SipUtil::parseTimestampField(QStringLiteral("at"), value);
        n.orvoId = SipUtil::parseIntField(QStringLiteral("by"), value);
        // An acknowledgement's call id may carry a prefix that is removed here: "ac-77" becomes
        // "77".
        if (n.type == SipNotificationType::acked && n.callId.startsWith(QStringLiteral("ac-"))) {
            n.callId = n.callId.mid(3);
        }
    } else if (event == QStringLiteral("recipient-status")) {
        n.type = SipNotificationType::recipientStatus;
        n.totalRecipientCount = SipUtil::parseIntField(QStringLiteral("rcount"), value);
        n.timestamp = SipUtil::parseTimestampField(QStringLiteral("at"), value);
        n.orvoId = SipUtil::parseIntField(QStringLiteral("recipient-id"), value);
        n.statusText = SipUtil::parseStringField(QStringLiteral("status"), value);
        // Replaces the number taken from the start of the header, which this event does not use.
        n.statusCode = SipUtil::parseIntField(QStringLiteral("status-code"), value);
    } else if (event == QStringLiteral("deleted")) {
        // One event name covers two cases: with the reason "recall" it is a recall, and any other
        // reason makes it a deletion.
        if (SipUtil::parseStringField(QStringLiteral("reason"), value) == QStringLiteral("recall")) {
            n.type = SipNotificationType::recalled;
            n.timestamp = SipUtil::parseTimestampField(QStringLiteral("at"), value);
            n.orvoId = SipUtil::parseIntField(QStringLiteral("by"), value);
        } else {
            n.type = SipNotificationType::deleted;
            // Who deleted, when the server says: the chat engine checks it against the sender.
            static const QRegularExpression by(QStringLiteral("(^|[ ;])by=\\d+;"));
            if (by.match(value).hasMatch()) {
                n.orvoId = SipUtil::parseIntField(QStringLiteral("by"), value);
                if (value.contains(QStringLiteral("at="))) {
                    n.timestamp = SipUtil::parseTimestampField(QStringLiteral("at"), value);
                }
            }
        }
    } else if (event == QStringLiteral("reginfo")) {
        n.type = SipNotificationType::registrationInfo;
        n.pendingMessageCount = SipUtil::parseIntField(QStringLiteral("pending-messages"), value);
    }
    return n;
}

// Registration info is dealt with here by starting a catch-up; other known types go to the
// notification callback, whose status becomes the answer. Packets that cannot be resolved and
// unknown events are logged and answered with ok.
Task<SipStatusCode> OrvoSip::handleNotify(SipPacket packet) {
    AppLog::info(QStringLiteral("Got NOTIFY ") + packet.callId + QStringLiteral(" from ") +
                 packet.fromOrvoId + QStringLiteral(" to ") + packet.toOrvoId);
    const std::optional<SipNotification> notification = resolveSipNotification(packet);
    if (!notification) {
        AppLog::warn(QStringLiteral("Failed to resolve SIP notification from packet ") + packet.toJson());
        co_return SipStatusCode::ok;
    }
    switch (notification->type) {
    case SipNotificationType::registrationInfo: {
        AppLog::info(QStringLiteral("Registration info: ") + notification->xEvent);
        // Read before the catch-up starts, because onCatchUpCompleted may change m_catchUpParams.
        const bool sync = m_catchUpParams.syncConversationStatuses;
        if (m_dependencies.catchUp) {
            auto catchUp = m_dependencies.catchUp;
            if (SipUtil::parseStringField(QStringLiteral("reverse-catchup"), notification->xEvent) ==
                QStringLiteral("yes")) {
                // Run detached, so the NOTIFY is answered without waiting for the catch-up to
                // finish.
                runDetached(catchUp->apiCatchUp(sync), QStringLiteral("API catch-up failed"));
            } else {
                runDetached(catchUp->localCatchUp(sync), QStringLiteral("Local catch-up failed"));
            }
        }
        // The request for a fresh load is used up by this registration and is not carried into the
        // next connect through m_catchUpParams.
        m_catchUpParams = m_catchUpParams.copyWith(false);
        co_return SipStatusCode::ok;
    }
    case SipNotificationType::unknown:
        AppLog::warn(QStringLiteral("Unknown SIP notification: ") + notification->xEvent);
        co_return SipStatusCode::ok;
    default:
        break;
    }
    if (!m_onNotification) {
        throw StateError(QStringLiteral("onNotification is not set"));
    }
    NotificationCallback callback = m_onNotification;
    co_return co_await callback(*notification);
}

// ---- catch-up pass-throughs ----

Task<> OrvoSip::handleMessagesBatch(std::vector<OrvoSipPacketProcessingSuccess> results) {
    // Without a receiver the batch is refused with StateError, so the caller learns that it was
    // not taken over.
    if (!m_onMessagesBatch) {
        throw StateError(QStringLiteral("onMessagesBatch is not set"));
    }
    MessagesBatchCallback callback = m_onMessagesBatch;
    co_await callback(std::move(results));
}

Task<> OrvoSip::handleNotificationsBatch(std::vector<SipNotification> notifications) {
    if (!m_onNotificationsBatch) {
        throw StateError(QStringLiteral("onNotificationsBatch is not set"));
    }
    // The local copy keeps the callable alive until the batch has been handled.
    NotificationsBatchCallback callback = m_onNotificationsBatch;
    co_await callback(std::move(notifications));
}

Task<OrvoMessageProcessingResponse>
OrvoSip::handleFailedToProcessMessage(OrvoSipPacketProcessingResult result) {
    if (!m_onMessageProcessingFailed) {
        throw StateError(QStringLiteral("onMessageProcessingFailed is not set"));
    }
    MessageFailedCallback callback = m_onMessageProcessingFailed;
    // Goes to the same callback as failedProcessing but not through failedDecryption, so the
    // limiter for undecipherable messages does not count these results.
    co_return co_await callback(std::move(result.message), result.type);
}

} // namespace orvo
