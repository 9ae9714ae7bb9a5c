#pragma once

#include "database/app/sound_preferences_entity.h"
#include "foundation/async/completion.h"
#include "foundation/async/subscription.h"
#include "foundation/async/task.h"
#include "foundation/crypto/rsa_key_helper.h"
#include "foundation/time/clock.h"
#include "messaging/session/arrival_order.h"
#include "messaging/session/crypto_key_provider.h"
#include "messaging/session/orvo_sip_catch_up_params.h"
#include "messaging/session/orvo_sip_dependencies.h"
#include "messaging/session/orvo_sip_packet_processing_result.h"
#include "messaging/session/sip_json_message.h"
#include "messaging/session/sip_notification.h"
#include "messaging/session/undecipherable_limiter.h"
#include "messaging/sip/sip_client.h"

#include <QHash>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvo {

// What the session needs of its neighbours. Absent parts make the matching
// steps fail or do nothing (no catch-up).
struct OrvoSipDependencies {
    std::shared_ptr<OrvoSipChatEngine> chatEngine;
    std::shared_ptr<OrvoSipContacts> contacts;
    std::shared_ptr<OrvoSipKeys> keys;
    std::shared_ptr<OrvoSipCatchUp> catchUp;
    // The device that names the user agent and the connectivity broadcast;
    // `defaultEnvironment()` when absent.
    std::optional<SipClientEnvironment> environment;
};

// The messaging session of one signed-in user over its SipClient: decides when
// to connect, register, stop and reconnect, sends the sound settings with each
// REGISTER, answers the server's requests, sends chat and status MESSAGEs with
// encrypted envelopes, and hands what it receives to the chat engine through
// callbacks. Interface thread only.
class OrvoSip {
public:
    using MessageCallback = std::function<Task<OrvoMessageProcessingResponse>(
        SipJsonMessage message, bool isSilent, BaseOrvoContact recipientContact)>;
    using MessageFailedCallback = std::function<Task<OrvoMessageProcessingResponse>(
        SipJsonMessage message, OrvoSipPacketProcessingResultType fallbackType)>;
    using NotificationCallback = std::function<Task<SipStatusCode>(SipNotification notification)>;
    using MessagesBatchCallback = std::function<Task<>(std::vector<OrvoSipPacketProcessingSuccess>)>;
    using NotificationsBatchCallback = std::function<Task<>(std::vector<SipNotification>)>;
    using DisconnectCallback = std::function<void()>;

    OrvoSip(SipServer server, SipProfile profile, SipClient::ErrorCallback onError,
            OrvoSipDependencies dependencies);
    ~OrvoSip();
    OrvoSip(const OrvoSip&) = delete;
    OrvoSip& operator=(const OrvoSip&) = delete;

    // The device identity (when DeviceInfoService is initialised) and the
    // connectivity service's broadcast.
    static SipClientEnvironment defaultEnvironment();

    // Each is set once; a second call throws StateError.
    void setOnMessage(MessageCallback callback);
    void setOnMessageProcessingFailed(MessageFailedCallback callback);
    void setOnNotification(NotificationCallback callback);
    void setOnMessagesBatch(MessagesBatchCallback callback);
    void setOnNotificationsBatch(NotificationsBatchCallback callback);
    void setOnUnexpectedDisconnect(DisconnectCallback callback);

    // True when connected and registered (or already so); false after
    // scheduling the recovery. Never throws.
    Task<bool> start(std::optional<bool> freshDataLoad = std::nullopt);
    void stop(bool isAppPause = false, bool logout = false, bool saveLastSyncMarker = false);
    void setupInterceptors();
    void updateSoundPreferences(SoundPreferencesEntity preferences);
    Task<> onCatchUpCompleted(bool success);

    // An integer result: the SIP status of the answer, -2 no key pair, 502
    // socket error, 444 any other failure.
    Task<int> sendMessage(SipJsonMessage message,
                          std::optional<Completion<SipPacket>> completion = std::nullopt,
                          bool forceUpdateKeys = false);
    Task<> sendStatus(QString callId, std::optional<Completion<SipPacket>> completion,
                      std::optional<QString> serverContext, QString status, QString recipientId);

    Task<OrvoMessageProcessingResponse> processMessage(SipPacket packet, bool isSilent = false,
                                                       std::optional<QDateTime> receivedAt = std::nullopt);
    // Absent when X-Event is missing or does not match; throws when a required
    // field of the event is missing.
    std::optional<SipNotification> resolveSipNotification(const SipPacket& packet) const;
    Task<SipStatusCode> handleNotify(SipPacket packet);

    // The catch-up's way to the callbacks.
    Task<> handleMessagesBatch(std::vector<OrvoSipPacketProcessingSuccess> results);
    Task<> handleNotificationsBatch(std::vector<SipNotification> notifications);
    Task<OrvoMessageProcessingResponse> handleFailedToProcessMessage(OrvoSipPacketProcessingResult result);

    // The four sound headers of every REGISTER, in order.
    SipHeaders registrationHeaders() const;

    SipClient& client() { return *m_client; }
    const OrvoSipCatchUpParams& catchUpParams() const { return m_catchUpParams; }
    const SoundPreferencesEntity& soundPreferences() const { return m_soundPreferences; }
    CryptoKeyProvider& keyProvider() { return m_keyProvider; }
    std::shared_ptr<OrvoSipContacts> contacts() const { return m_dependencies.contacts; }
    // The credential the key cache asks for. A secret: never logged.
    const QString& password() const { return m_profile.password; }
    // The contact a received envelope is filed under (the counterpart of the
    // user's own copies from another device); the recipient or sender otherwise.
    Task<std::optional<BaseOrvoContact>> fileUnder(const SipJsonMessage& message);
    bool isReconnectScheduled() const { return m_reconnectTimer.isActive(); }
    bool isWaitingForNetwork() const { return m_connectivitySubscription.isActive(); }

private:
    struct PeerLookup {
        std::optional<BaseOrvoContact> contact;
        std::exception_ptr error; // ContactException when the id is unknown or not a number
    };

    Task<SipStatusCode> handleRequest(SipPacket request);
    void onClientUnexpectedDisconnect();
    void scheduleReconnect(std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    void waitForNetwork(std::function<void()> action);
    void startDetached();
    Task<> markMessageSent(SipPacket response);
    // The parsed public key a message to `recipientId` is encrypted with: the user's own,
    // or the recipient's, parsed once (the last few are kept). Throws StateError without an
    // installed CryptoUtil, CryptoError for a missing or unreadable public key.
    RsaPublicKey encryptionKey(const ContactKeyPairEntity& keyPair, const QString& recipientId);
    Task<OrvoMessageProcessingResponse> failedProcessing(const SipPacket& packet, const QDateTime& receivedAt,
                                                         std::optional<BaseOrvoContact> sender,
                                                         BaseOrvoContact recipient,
                                                         OrvoSipPacketProcessingResultType type);
    // failedProcessing with failedDecryption, its 493 answer rate-limited per sender.
    Task<OrvoMessageProcessingResponse> failedDecryption(const SipPacket& packet, const QDateTime& receivedAt,
                                                         std::optional<BaseOrvoContact> sender,
                                                         BaseOrvoContact recipient);
    Task<PeerLookup> resolvePeer(QString id, OrvoContactType fallbackType, std::optional<QString> nameHint,
                                 bool encrypted);
    QString ownId() const { return QString::number(m_profile.userId); }
    bool catchUpInProgress() const;

    SipProfile m_profile;
    OrvoSipDependencies m_dependencies;
    std::unique_ptr<SipClient> m_client;
    CryptoKeyProvider m_keyProvider;
    OrvoSipCatchUpParams m_catchUpParams;
    SoundPreferencesEntity m_soundPreferences = SoundPreferencesEntity::initial();
    Timer m_reconnectTimer;
    // Counts stops: a start under way when one comes connects nothing more.
    quint64 m_stops = 0;
    UndecipherableLimiter m_undecipherable;
    // Recipients' public keys by their PEM text; used on the interface thread only.
    QHash<QString, RsaPublicKey> m_recipientKeys;
    Subscription m_connectivitySubscription;

    MessageCallback m_onMessage;
    MessageFailedCallback m_onMessageProcessingFailed;
    NotificationCallback m_onNotification;
    MessagesBatchCallback m_onMessagesBatch;
    NotificationsBatchCallback m_onNotificationsBatch;
    DisconnectCallback m_onUnexpectedDisconnect;

    // Coroutines of this session hold a QPointer to it and check it after each wait: the
    // session may be gone. The destructor frees it first, before it fails the pending
    // work, so a coroutine that this failure resumes finds it gone.
    std::unique_ptr<QObject> m_lifetime = std::make_unique<QObject>();
    // Received messages reach the engine in arrival order, whatever their decryption took.
    ArrivalOrder m_arrivals;
};

} // namespace orvo
