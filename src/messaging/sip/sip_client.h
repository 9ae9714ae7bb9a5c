#pragma once

#include "foundation/async/broadcast.h"
#include "foundation/async/completion.h"
#include "foundation/async/subscription.h"
#include "foundation/async/task.h"
#include "foundation/time/clock.h"
#include "messaging/sip/authenticate_challenge.h"
#include "messaging/sip/sip_connection_state.h"
#include "messaging/sip/sip_error.h"
#include "messaging/sip/sip_interceptor.h"
#include "messaging/sip/sip_packet.h"
#include "messaging/sip/sip_partial_packet.h"
#include "messaging/sip/sip_server.h"
#include "messaging/sip/sip_util.h"
#include "messaging/sip/sip_wire.h"

#include <QAbstractSocket>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QSslSocket;

namespace orvo {

// What the client takes from the platform.
// How long the session waits on the server before it gives up or tries again. The
// application runs on these; a test may pass shorter ones.
struct SipTimings {
    std::chrono::milliseconds connectTimeout = std::chrono::seconds(10);
    std::chrono::milliseconds pendingConnectWait = std::chrono::seconds(10);
    std::chrono::milliseconds registerTimeout = std::chrono::seconds(5);
    std::chrono::milliseconds reconnectDelay = std::chrono::seconds(3);
};

struct SipClientEnvironment {
    SipDeviceInfo device; // names the user agent
    // The connectivity broadcast: true when the device gains a network, false
    // when it loses it. Optional.
    Broadcast<bool>* connectivityChanges = nullptr;
    SipTimings timings;
};

// A request waiting for its response.
struct SipOutstandingRequest {
    SipPacket request; // as written, with the transport's headers
    qint64 startedAtMs = 0;
    Completion<SipPacket> completion;
};

// The one SIP connection of a signed-in user: a TCP or TLS socket to the
// messaging server, framing of what arrives, answers to the server's requests,
// responses matched to sent requests, request time-outs, keep-alive,
// registration with digest authentication, and the connection state. Lives on
// the interface thread; counters and the outstanding list survive reconnections.
class SipClient {
public:
    using ErrorCallback = std::function<void(const SipError&)>;
    using RequestHandler = std::function<Task<SipStatusCode>(SipPacket request)>;
    using DisconnectHandler = std::function<void()>;

    static constexpr std::chrono::seconds kConnectTimeout{10};
    static constexpr std::chrono::seconds kPendingConnectWait{10};
    static constexpr std::chrono::seconds kHousekeepingPeriod{1};
    static constexpr double kRequestTimeoutSeconds = 30.0;
    static constexpr std::chrono::seconds kKeepAlivePeriod{90};
    static constexpr int kRegistrationExpirySeconds = 600;
    static constexpr std::chrono::seconds kRegisterTimeout{5};
    static constexpr std::chrono::seconds kNetworkReturnRegisterTimeout{10};

    SipClient(SipServer server, SipProfile profile, ErrorCallback onError,
              SipClientEnvironment environment = {});
    ~SipClient();
    SipClient(const SipClient&) = delete;
    SipClient& operator=(const SipClient&) = delete;

    // Each may be set once; a second call throws StateError.
    void setOnRequest(RequestHandler handler);
    void setOnUnexpectedDisconnect(DisconnectHandler handler);
    void setInterceptor(std::shared_ptr<SipInterceptor> interceptor);

    // Completes when the socket is open; the state stays connecting until a
    // REGISTER is answered 200. Fails with SocketException, HandshakeException,
    // TimeoutException or SIPDisconnectDuringConnectingException.
    Task<> connect(bool forceReconnect = false);
    void disconnect(std::optional<SipConnectionDescriptor> descriptor = std::nullopt,
                    bool tryReconnect = false);

    // Sends a REGISTER (expiry 600 s) with `additionalHeaders` after the fixed
    // ones and waits at most `timeout` for its answer. A 200 makes the client
    // registered and connected. Fails with SipRegistrationTimeoutException.
    Task<SipPacket> register_(SipHeaders additionalHeaders, bool forceLoadAllData = false,
                              std::chrono::milliseconds timeout = kRegisterTimeout);

    // Adds Contact and X-instance to `headers` and sends a MESSAGE; yields its
    // response (also delivered through `completion` when one is given).
    Task<SipPacket> sendMessage(QString recipientId, std::optional<QString> body,
                                std::optional<QString> contentType, QString callId, SipHeaders headers,
                                std::optional<Completion<SipPacket>> completion = std::nullopt);

    // Builds a request (next CSeq, a new Call-ID when `callId` is empty) and
    // sends it; yields the response.
    Task<SipPacket> sendRequest(SipMethod method, QString recipientId, SipHeaders headers,
                                std::optional<QString> body = std::nullopt, QString callId = {},
                                std::optional<Completion<SipPacket>> completion = std::nullopt,
                                std::optional<QString> contentType = std::nullopt);

    SipPacket buildRequest(SipMethod method, const QString& recipientId, SipHeaders headers,
                           const std::optional<QString>& body, const QString& callId,
                           const std::optional<QString>& contentType);

    const SipConnectionState& connectionState() const { return m_state.value(); }
    Subscription listenConnectionState(SipConnectionStateNotifier::Listener listener) {
        return m_state.listen(std::move(listener));
    }
    bool registered() const { return m_registered; }
    const SipServer& server() const { return m_server; }
    const SipProfile& profile() const { return m_profile; }
    const SipTimings& timings() const { return m_environment.timings; }
    const QString& userAgent() const { return m_userAgent; }
    const SipHeaders& lastRegistrationHeaders() const { return m_lastRegistrationHeaders; }
    qsizetype outstandingRequestCount() const { return static_cast<qsizetype>(m_outstanding.size()); }
    // The address Via and Contact show (empty without a socket).
    QString localAddress() const;

private:
    struct SocketDeleter {
        void operator()(QSslSocket* socket) const;
    };
    using SocketPtr = std::unique_ptr<QSslSocket, SocketDeleter>;
    struct PendingConnect {
        SocketPtr socket;
        Completion<> opened;
    };

    Task<> openSocket();
    void abortPendingConnect();
    void listenToSocket(QSslSocket* socket);
    // Drops the current socket without callbacks; true when one was open.
    bool destroySocket();
    void onReadyRead(QSslSocket* socket);
    void onSocketError(QSslSocket* socket, QAbstractSocket::SocketError error);
    void onSocketDone(QSslSocket* socket);
    void finishSocketClose();
    void drainPartialPacket();
    void subscribeToNetworkChanges();
    void onNetworkChanged(bool available);
    Task<> reconnectAfterNetworkReturned();

    Task<SipPacket> sendPacket(SipPacket packet, std::optional<Completion<SipPacket>> completion);
    Task<> sendResponse(const SipPacket& request, int number, QString reason);
    Task<> writeText(QString text);
    void rawEvent(const QString& text);
    SipWireContext wireContext(const QString& method) const;

    Task<> processPacket(SipPacket packet);
    Task<> processResponse(SipOutstandingRequest request, SipPacket response);
    Task<bool> handleChallenge(const SipOutstandingRequest& request, const SipPacket& response);
    void failAuthentication(const SipError& error);
    SipHeaders registerHeaders(const SipHeaders& additional, bool forceLoadAllData) const;

    void setRegistered(bool registered);
    void housekeep();
    Task<> refreshRegistration();
    void completeConnection(std::exception_ptr error);

    SipServer m_server;
    SipProfile m_profile;
    SipClientEnvironment m_environment;
    QString m_userAgent;
    ErrorCallback m_onError;
    RequestHandler m_onRequest;
    DisconnectHandler m_onUnexpectedDisconnect;
    std::shared_ptr<SipInterceptor> m_interceptor;

    SipConnectionStateNotifier m_state;
    bool m_tryReconnect = false;
    bool m_registered = false;
    SipHeaders m_lastRegistrationHeaders;
    std::vector<SipOutstandingRequest> m_outstanding;
    SocketPtr m_socket;
    std::optional<PendingConnect> m_pending;
    Subscription m_networkSubscription;
    SipPartialPacket m_partial;
    qint64 m_nextCseq = 1;
    qint64 m_nextSequenceNumber = 1;
    Timer m_housekeeping;
    std::optional<qint64> m_registrationStartedAtMs;
    std::optional<AuthenticateChallenge> m_challenge;
    std::optional<Completion<>> m_connectionCompletion;
    Timer m_keepAlive;
    // Coroutines of this client hold a QPointer to it and check it after each wait: the
    // client may be gone. The destructor frees it first, before it fails the pending
    // work, so a coroutine that this failure resumes finds it gone.
    std::unique_ptr<QObject> m_lifetime = std::make_unique<QObject>();
};

} // namespace orvo
