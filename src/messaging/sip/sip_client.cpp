/*
 * Runs one SIP connection over TCP or TLS: it opens the socket, writes requests and matches them
 * to their answers, and passes the peer's requests to a handler whose result goes back as the
 * answer. Outgoing packets go through sendPacket() and writeText(); incoming bytes go from
 * onReadyRead() through the partial packet to processPacket(). Outside the destructor, the end of
 * an open socket leads to finishSocketClose(), which fails the waiting requests and may ask for a
 * reconnection. Coroutines keep a QPointer to m_lifetime to notice that the client was destroyed
 * while they were suspended.
 */
#include "messaging/sip/sip_client.h"

#include "foundation/async/detached.h"
#include "foundation/errors/argument_error.h"
#include "foundation/errors/error_text.h"
#include "foundation/errors/guard.h"
#include "foundation/log/app_log.h"
#include "messaging/sip/sip_async.h"
#include "messaging/sip/sip_exceptions.h"

#include <QSslError>
#include <QSslSocket>

#include <algorithm>

namespace orvo {
namespace {

QString sipClientBoolText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Separates TLS failures from network failures, because connect() reports the two with different
// descriptors.
bool isHandshakeError(QAbstractSocket::SocketError error) {
    return error == QAbstractSocket::SslHandshakeFailedError || error == QAbstractSocket::SslInternalError ||
           error == QAbstractSocket::SslInvalidUserDataError;
}

} // namespace

void SipClient::SocketDeleter::operator()(QSslSocket* socket) const {
    if (socket) {
        // Our handlers go first, so closing the socket reports nothing; the
        // object may be inside one of its own signals, hence deleteLater.
        QObject::disconnect(socket, nullptr, socket, nullptr);
        // abort() closes at once and drops unsent bytes, where disconnectFromHost() would first
        // try to write them.
        socket->abort();
        socket->deleteLater();
    }
}

// The application's waits are the ones named here.
static_assert(SipTimings{}.connectTimeout == SipClient::kConnectTimeout);
static_assert(SipTimings{}.pendingConnectWait == SipClient::kPendingConnectWait);
static_assert(SipTimings{}.registerTimeout == SipClient::kRegisterTimeout);

// Opens nothing; connect() does. m_userAgent is built from m_environment, so the class has to
// declare m_environment before it: members are initialised in the order of their declaration.
SipClient::SipClient(SipServer server, SipProfile profile, ErrorCallback onError,
                     SipClientEnvironment environment)
    : m_server(std::move(server))
    , m_profile(std::move(profile))
    , m_environment(std::move(environment))
    , m_userAgent(SipUtil::userAgent(m_environment.device))
    , m_onError(std::move(onError)) {}

// Does not go through disconnect(), so destruction changes no state value and calls no disconnect
// handler; it only fails whatever is still being waited for.
SipClient::~SipClient() {
    // Must come first: a coroutine resumed by one of the completions failed below then finds its
    // alive pointer null and leaves the members alone.
    m_lifetime.reset();
    m_housekeeping.cancel();
    m_keepAlive.cancel();
    m_networkSubscription.cancel();
    m_socket.reset();
    if (m_pending) {
        m_pending->opened.completeError(std::make_exception_ptr(SIPDisconnectDuringConnectingException()));
        m_pending.reset();
    }
    completeConnection(std::make_exception_ptr(SIPDisconnectDuringConnectingException()));
    for (auto& request : m_outstanding) {
        request.completion.completeError(std::make_exception_ptr(SipConnectionLostException(
            QStringLiteral("The SIP client was closed while the request was waiting "
                           "for the response"))));
    }
}

// Can be set once: a second call throws instead of silently unhooking the first handler. The
// interceptor, by contrast, may be replaced at will.
void SipClient::setOnRequest(RequestHandler handler) {
    if (m_onRequest) {
        throw StateError(QStringLiteral("onRequest is already set"));
    }
    m_onRequest = std::move(handler);
}

void SipClient::setOnUnexpectedDisconnect(DisconnectHandler handler) {
    if (m_onUnexpectedDisconnect) {
        throw StateError(QStringLiteral("onUnexpectedDisconnect is already set"));
    }
    m_onUnexpectedDisconnect = std::move(handler);
}

void SipClient::setInterceptor(std::shared_ptr<SipInterceptor> interceptor) {
    m_interceptor = std::move(interceptor);
}

QString SipClient::localAddress() const {
    return m_socket ? SipUtil::localAddressText(m_socket->localAddress()) : QString();
}

// ---- connecting ----

Task<> SipClient::connect(bool forceReconnect) {
    // Taken before the first suspension. After each co_await in this method a null pointer here
    // means that this object is gone.
    const QPointer<QObject> alive(m_lifetime.get());
    if (m_state.value().isConnecting()) {
        AppLog::warn(QStringLiteral("SIP is connecting now, awaiting completion"));
        // Connecting, but with nothing to wait on: control falls through and starts a new attempt,
        // and openSocket() aborts one that is still pending.
        if (!m_connectionCompletion || m_connectionCompletion->isCompleted()) {
            AppLog::warn(QStringLiteral("SIP connection completer is null, cannot wait for connection"));
        } else {
            // A flag, because C++ allows no co_await inside a catch block and the restart below
            // needs one. Failures other than a timeout pass on to this caller unchanged.
            bool timedOut = false;
            try {
                // The wait works on a copy of the completion, since disconnect() resets the member
                // while callers may still be waiting.
                co_await sip_async::awaitWithTimeout(sip_async::waitCompletion(*m_connectionCompletion),
                                                     m_environment.timings.pendingConnectWait,
                                                     QStringLiteral("SIP connection timed out"));
            } catch (const TimeoutException&) {
                timedOut = true;
            }
            if (!alive || !timedOut) {
                co_return;
            }
            AppLog::warn(QStringLiteral("SIP connection timed out, restarting connection"));
            disconnect();
            // The state is disconnected by now, so this nested call skips both the waiting branch
            // and the connected branch and opens a fresh socket.
            co_await connect(true);
            co_return;
        }
    }
    if (m_state.value().isConnected()) {
        AppLog::warn(QStringLiteral("Already connected to server. Force reconnect: ") +
                     sipClientBoolText(forceReconnect));
        if (!forceReconnect) {
            co_return;
        }
        disconnect();
    }

    if (m_socket) {
        // A socket left open under a disconnected state (a REGISTER that timed
        // out): replaced on purpose, so its close asks for no reconnection.
        m_tryReconnect = false;
        destroySocket();
        finishSocketClose();
    }
    m_state.set({SipConnectionStatus::connecting, std::nullopt});
    // Later callers of connect() wait on this one. An open socket does not fulfil it: connect()
    // returns with the state still connecting and the completion pending.
    m_connectionCompletion = Completion<>();

    try {
        co_await openSocket();
    } catch (const SIPDisconnectDuringConnectingException&) {
        // No disconnect() in this branch: the exception means that a disconnect, the destructor or
        // a newer attempt has ended this one, and a call here could tear the newer attempt down.
        if (alive) {
            AppLog::warn(
                QStringLiteral("Disconnect triggered while connecting. Aborting connection and calling "
                               "disconnect()"));
        }
        throw;
    } catch (const SocketException& e) {
        // The socket never reached m_socket, so this call sets the state and the descriptor but
        // does not run finishSocketClose(). The caller learns of the failure from the rethrown
        // exception, not from the disconnect handler.
        if (alive) {
            disconnect(SipConnectionDescriptor::of(e.message(), std::current_exception()));
        }
        throw;
    } catch (const HandshakeException&) {
        if (alive) {
            disconnect(SipConnectionDescriptor::of(QStringLiteral("message.sip_client.handshake_error"),
                                                   std::current_exception()));
        }
        throw;
    } catch (const TimeoutException&) {
        if (alive) {
            AppLog::error(QStringLiteral("Socket Timeout error"));
            disconnect(SipConnectionDescriptor::of(QStringLiteral("Socket connection timed out"),
                                                   std::current_exception()),
                       false);
        }
        throw;
    } catch (...) {
        if (alive) {
            disconnect(SipConnectionDescriptor::of(QStringLiteral("message.sip_client.unknown_error"),
                                                   std::current_exception()));
        }
        throw;
    }

    // The local shared_ptr keeps the interceptor alive across the wait, even if setInterceptor()
    // replaces it meanwhile.
    if (auto interceptor = m_interceptor) {
        co_await interceptor->onEvent(QStringLiteral("Socket connected\n"));
    }
    if (!alive) {
        throw SIPDisconnectDuringConnectingException();
    }
    // A disconnect() made while the interceptor ran has already destroyed the socket, which the
    // log line below would read.
    if (m_state.value().isDisconnected()) {
        AppLog::warn(QStringLiteral(
            "Disconnect triggered while connecting. Aborting connection and calling disconnect()"));
        disconnect();
        throw SIPDisconnectDuringConnectingException();
    }
    AppLog::info(QStringLiteral("Connected to: ") + m_socket->peerAddress().toString() + QLatin1Char(':') +
                 QString::number(m_socket->peerPort()) + QLatin1Char(' ') + toName(m_server.transport) +
                 QLatin1Char('(') + m_server.host + QLatin1Char(':') + QString::number(m_server.port) +
                 QLatin1Char(')'));
    // A new socket starts unregistered, so the keep-alive timer stays off until
    // setRegistered(true).
    setRegistered(false);
    subscribeToNetworkChanges();
}

// Opens one socket and waits on a single completion that the socket's signals, the timer or an
// abort can settle. Until then m_pending owns the socket; on success ownership moves to m_socket
// and the permanent handlers replace the ones used for opening.
Task<> SipClient::openSocket() {
    const QPointer<QObject> alive(m_lifetime.get());
    abortPendingConnect();
    SocketPtr socket(new QSslSocket());
    QSslSocket* raw = socket.get();
    Completion<> opened;
    const bool tls = m_server.transport == SipTransport::tls;

    if (tls) {
        // For TLS the wait lasts until the handshake is done; the connected signal comes earlier,
        // when only the TCP connection stands.
        QObject::connect(raw, &QSslSocket::encrypted, raw, [opened]() mutable { opened.complete(); });
        // No error is ignored here, so a certificate that fails verification ends the attempt,
        // with the texts of its errors joined into one message.
        QObject::connect(raw, &QSslSocket::sslErrors, raw, [opened](const QList<QSslError>& errors) mutable {
            QStringList texts;
            for (const QSslError& error : errors) {
                texts << error.errorString();
            }
            opened.completeError(
                std::make_exception_ptr(HandshakeException(texts.join(QStringLiteral("; ")))));
        });
    } else {
        QObject::connect(raw, &QAbstractSocket::connected, raw, [opened]() mutable { opened.complete(); });
    }
    QObject::connect(
        raw, &QAbstractSocket::errorOccurred, raw, [opened, raw](QAbstractSocket::SocketError error) mutable {
            const QString text = raw->errorString();
            opened.completeError(isHandshakeError(error) ? std::make_exception_ptr(HandshakeException(text))
                                                         : std::make_exception_ptr(SocketException(text)));
        });
    Timer timeout;
    // For TLS this timer stays idle: such an attempt ends by a signal of the socket or by being
    // aborted.
    if (!tls) {
        timeout.startSingleShot(m_environment.timings.connectTimeout, [opened]() mutable {
            opened.completeError(
                std::make_exception_ptr(TimeoutException(QStringLiteral("Socket connection timed out"))));
        });
    }
    // Stored before the connect call, so that disconnect() and the destructor can find the attempt
    // and fail it from the moment it starts.
    m_pending = PendingConnect{std::move(socket), opened};
    if (tls) {
        raw->connectToHostEncrypted(m_server.host, static_cast<quint16>(m_server.port));
    } else {
        raw->connectToHost(m_server.host, static_cast<quint16>(m_server.port));
    }

    co_await opened;

    if (!alive) {
        throw SIPDisconnectDuringConnectingException();
    }
    // The attempt may have been aborted or replaced before this coroutine resumed. Only the
    // pointer's value is compared, since the object behind raw may no longer exist.
    if (!m_pending || m_pending->socket.get() != raw) {
        throw SIPDisconnectDuringConnectingException();
    }
    SocketPtr open = std::move(m_pending->socket);
    m_pending.reset();
    // Drops the handlers that settle the opening completion; listenToSocket() below installs those
    // for the life of the connection.
    QObject::disconnect(raw, nullptr, raw, nullptr);
    // Requests are small and answered one by one: without this, Nagle's algorithm
    // holds a MESSAGE written right after an answer until the peer's delayed ACK
    // (about 40 ms per message). It only takes effect on a connected socket.
    raw->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_socket = std::move(open);
    // Bytes left from an earlier connection would otherwise be read as the start of this one's
    // first packet.
    m_partial = SipPartialPacket();
    listenToSocket(raw);
}

void SipClient::abortPendingConnect() {
    if (!m_pending) {
        return;
    }
    // Moved out before the completion fails, so that a waiter resumed at that point finds no
    // pending attempt instead of one half torn down.
    PendingConnect pending = std::move(*m_pending);
    m_pending.reset();
    pending.opened.completeError(std::make_exception_ptr(SIPDisconnectDuringConnectingException()));
    pending.socket.reset();
}

// Each handler gets the socket it was connected for and compares it with m_socket, so that a
// signal from a socket already replaced is dropped.
void SipClient::listenToSocket(QSslSocket* socket) {
    QObject::connect(socket, &QIODevice::readyRead, socket, [this, socket] { onReadyRead(socket); });
    QObject::connect(socket, &QAbstractSocket::errorOccurred, socket,
                     [this, socket](QAbstractSocket::SocketError error) { onSocketError(socket, error); });
    QObject::connect(socket, &QAbstractSocket::disconnected, socket,
                     [this, socket] { onSocketDone(socket); });
}

// Tells whether there was a socket to destroy. Cleaning up what belonged to the connection is left
// to the caller, and disconnect() uses the result to do it only when a socket was really closed.
bool SipClient::destroySocket() {
    if (!m_socket) {
        return false;
    }
    try {
        m_socket.reset();
    } catch (...) {
        AppLog::error(QStringLiteral("Error while destroying socket."), std::current_exception());
    }
    return true;
}

// ---- disconnecting ----

void SipClient::disconnect(std::optional<SipConnectionDescriptor> descriptor, bool tryReconnect) {
    // Set before the socket goes, because finishSocketClose(), called at the end of this method,
    // reads it to decide about reconnecting.
    m_tryReconnect = tryReconnect;
    // The state changes before any waiter is failed, so that code resumed by the next line already
    // sees a disconnected client.
    m_state.set({SipConnectionStatus::disconnected, descriptor});
    completeConnection(std::make_exception_ptr(SIPDisconnectDuringConnectingException()));
    m_connectionCompletion.reset();
    AppLog::info(QStringLiteral("Destroy socket, descriptor: ") +
                 (descriptor ? descriptor->toString() : QStringLiteral("null")));
    // A connection is either still pending or already open; this and the next line cover both
    // phases, and each does nothing when its socket is absent.
    abortPendingConnect();
    const bool closed = destroySocket();
    AppLog::info(QStringLiteral("Canceling network connection changes subscription"));
    m_networkSubscription.cancel();
    if (closed) {
        finishSocketClose();
    }
}

void SipClient::onSocketDone(QSslSocket* socket) {
    if (socket != m_socket.get()) {
        return;
    }
    if (!m_state.value().isDisconnected()) {
        // Closed by the server or the network: disconnect() reports the close.
        disconnect(std::nullopt, true);
        return;
    }
    // Already disconnected while the socket was still open: the state keeps its earlier
    // descriptor, and only the socket and its leftovers are cleaned up.
    destroySocket();
    finishSocketClose();
}

// Clears what belongs to a single connection once its socket is gone. The disconnect handler comes
// last, so that one which reconnects at once starts from a clean state.
void SipClient::finishSocketClose() {
    const bool wantReconnect = m_tryReconnect;
    AppLog::info(QStringLiteral("Socket disconnected.\nwantReconnect - ") + sipClientBoolText(wantReconnect));
    rawEvent(QStringLiteral("Socket disconnected\n"));
    m_housekeeping.cancel();
    // Without a challenge wireContext() adds no Authorization, so requests on the next connection
    // go out without one until a new challenge is stored.
    m_challenge.reset();
    m_partial = SipPartialPacket();

    // Taken out of the member first: a waiter resumed by its failure may send again, which appends
    // to m_outstanding and would disturb a loop over it.
    auto outstanding = std::exchange(m_outstanding, {});
    for (auto& request : outstanding) {
        AppLog::fatal(QStringLiteral("Request ") + request.request.methodString +
                      QStringLiteral(" failed due to socket disconnection."));
        request.completion.completeError(std::make_exception_ptr(SipConnectionLostException(
            QStringLiteral("Socket disconnected while request was waiting for the response"))));
    }

    setRegistered(false);
    // Cleared before the handler runs, so that the wish applies to this close only and a value set
    // by the handler's own calls is not overwritten.
    m_tryReconnect = false;
    if (wantReconnect) {
        AppLog::info(QStringLiteral("Disconnected by server. Try to reconnect."));
        if (m_onUnexpectedDisconnect) {
            runGuarded(m_onUnexpectedDisconnect);
        }
    }
}

void SipClient::onSocketError(QSslSocket* socket, QAbstractSocket::SocketError error) {
    if (socket != m_socket.get()) {
        return;
    }
    if (error == QAbstractSocket::RemoteHostClosedError) {
        // A close, not a failure: handled as the end of the stream.
        onSocketDone(socket);
        return;
    }
    const QString text = socket->errorString();
    AppLog::error(QStringLiteral("Socket error"), SocketException(text));
    rawEvent(QStringLiteral("Socket error: ") + SocketException(text).toString() + QLatin1Char('\n'));
    // Destroying the socket also detaches its handlers, so a disconnected signal following the
    // error does not report the same close twice.
    disconnect(SipConnectionDescriptor::of(QStringLiteral("message.sip_client.socket_error"),
                                           std::make_exception_ptr(SocketException(text))),
               true);
}

// ---- connectivity ----

void SipClient::subscribeToNetworkChanges() {
    // connect() comes here after each successful opening; cancelling first leaves one listener
    // instead of one per reconnection.
    m_networkSubscription.cancel();
    if (!m_environment.connectivityChanges) {
        return;
    }
    m_networkSubscription = m_environment.connectivityChanges->listen(
        [this](const bool& available) { onNetworkChanged(available); });
}

void SipClient::onNetworkChanged(bool available) {
    if (available) {
        AppLog::info(QStringLiteral(
            "Network connection changes stream received connected state. Calling onConnected()"));
        runDetached(reconnectAfterNetworkReturned(), QStringLiteral("Error while reconnecting SIP"));
    } else {
        AppLog::info(QStringLiteral(
            "Network connection changes stream received disconnected state. Calling onDisconnected()"));
        disconnect(SipConnectionDescriptor::of(QStringLiteral("message.sip_client.no_connection")), true);
    }
}

// Opens a new connection and registers again on it. A failure of either step is caught here and
// becomes one call of the disconnect handler, made only if the client still exists.
Task<> SipClient::reconnectAfterNetworkReturned() {
    const QPointer<QObject> alive(m_lifetime.get());
    bool failed = false;
    try {
        // Forced, because a socket that still counts as connected may belong to the network that
        // went away.
        co_await connect(true);
        // Repeats the headers of the last registration, since no caller is present to supply them.
        co_await register_(m_lastRegistrationHeaders, false, kNetworkReturnRegisterTimeout);
    } catch (...) {
        failed = true;
    }
    if (alive && failed && m_onUnexpectedDisconnect) {
        runGuarded(m_onUnexpectedDisconnect);
    }
}

// ---- sending ----

SipWireContext SipClient::wireContext(const QString& method) const {
    SipWireContext context;
    context.server = m_server;
    if (m_socket) {
        context.localAddress = SipUtil::localAddressText(m_socket->localAddress());
        context.localPort = m_socket->localPort();
    }
    context.userAgent = m_userAgent;
    // Computed anew for each packet, because the digest covers the method; a stored value would
    // fit only one kind of request.
    if (m_challenge) {
        context.authorization =
            m_challenge->response(QString::number(m_profile.userId), QStringLiteral("sip:") + m_server.host,
                                  m_profile.password, method);
    }
    return context;
}

SipPacket SipClient::buildRequest(SipMethod method, const QString& recipientId, SipHeaders headers,
                                  const std::optional<QString>& body, const QString& callId,
                                  const std::optional<QString>& contentType) {
    SipPacket packet;
    packet.type = SipPacketType::request;
    packet.method = method;
    packet.methodString = toWire(method);
    // The number rises with each request; together with method and call ID it lets processPacket()
    // tell apart requests that share a call ID.
    packet.cseq = m_nextCseq++;
    packet.callId = callId.isEmpty() ? SipUtil::generateCallId() : callId;
    // Counts UTF-8 bytes, not characters: a body of the single letter "é" has length 2.
    packet.contentLength = body ? body->toUtf8().size() : 0;
    packet.contentType = contentType;
    packet.headers = std::move(headers);
    packet.body = body;
    packet.statusCode = 0;
    packet.fromOrvoId = QString::number(m_profile.userId);
    packet.toOrvoId = recipientId;
    // Only a placeholder: sendPacket() assigns the real number.
    packet.sequenceNumber = 0;
    return packet;
}

Task<SipPacket> SipClient::sendRequest(SipMethod method, QString recipientId, SipHeaders headers,
                                       std::optional<QString> body, QString callId,
                                       std::optional<Completion<SipPacket>> completion,
                                       std::optional<QString> contentType) {
    SipPacket packet = buildRequest(method, recipientId, std::move(headers), body, callId, contentType);
    co_return co_await sendPacket(std::move(packet), std::move(completion));
}

// Adds the two headers that depend on the profile and the open socket, then takes the common path
// of sendRequest().
Task<SipPacket> SipClient::sendMessage(QString recipientId, std::optional<QString> body,
                                       std::optional<QString> contentType, QString callId, SipHeaders headers,
                                       std::optional<Completion<SipPacket>> completion) {
    headers.set(QStringLiteral("Contact"), SipUtil::contact(QString::number(m_profile.userId), localAddress(),
                                                            m_server.transport, m_profile.instanceId));
    headers.set(QStringLiteral("X-instance"), SipUtil::xInstance(m_profile.instanceId));
    co_return co_await sendRequest(SipMethod::message, std::move(recipientId), std::move(headers),
                                   std::move(body), std::move(callId), std::move(completion),
                                   std::move(contentType));
}

// For a request the task ends with the peer's answer; for a response it ends once the text is
// written, since nothing answers a response.
Task<SipPacket> SipClient::sendPacket(SipPacket packet, std::optional<Completion<SipPacket>> given) {
    SipWireText wire = toWireText(packet, wireContext(packet.methodString));
    // A caller may hand in its own completion to watch the outcome elsewhere; the waiting list and
    // this coroutine then share it.
    Completion<SipPacket> completion = given.value_or(Completion<SipPacket>());
    packet.headers = std::move(wire.headers);
    packet.sequenceNumber = m_nextSequenceNumber++;
    // Listed before the write, so that the answer finds its request however soon it arrives.
    if (packet.isRequest()) {
        m_outstanding.push_back({packet, Clock::nowMs(), completion});
    }
    co_await writeText(std::move(wire.text));
    if (packet.isResponse()) {
        completion.complete(packet);
    }
    co_return co_await completion;
}

// Copies method, CSeq, call ID, From, To and Via from the request unchanged. In SIP a response
// does not swap From and To, and the peer matches it by these values.
Task<> SipClient::sendResponse(const SipPacket& request, int number, QString reason) {
    SipPacket response;
    response.type = SipPacketType::response;
    response.method = request.method;
    response.methodString = request.methodString;
    response.cseq = request.cseq;
    response.callId = request.callId;
    response.fromOrvoId = request.fromOrvoId;
    response.toOrvoId = request.toOrvoId;
    response.vias = request.vias;
    response.sequenceNumber = request.sequenceNumber;
    response.contentLength = 0;
    response.statusCode = number;
    response.reasonPhrase = std::move(reason);
    co_await sendPacket(std::move(response), std::nullopt);
}

Task<> SipClient::writeText(QString text) {
    const QPointer<QObject> alive(m_lifetime.get());
    if (auto interceptor = m_interceptor) {
        co_await interceptor->onDataSent(text);
    }
    // The client or its socket may have gone while the interceptor was running, so both are
    // checked after that wait and not before it.
    if (!alive) {
        throw StateError(QStringLiteral("The SIP client is closed"));
    }
    if (!m_socket) {
        throw StateError(QStringLiteral("Socket is closed"));
    }
    const QByteArray bytes = text.toUtf8();
    // Qt buffers the whole text, so another count, such as -1, means failure and not a partial
    // write to be continued. The single call also keeps packets from mixing on the wire.
    if (m_socket->write(bytes) != bytes.size()) {
        throw SocketException(m_socket->errorString());
    }
    // Sent in this turn: a TLS socket's write waits for a posted call otherwise, behind
    // every event queued before it.
    m_socket->flush();
}

// Starts the interceptor without waiting for it, since callers such as finishSocketClose() are
// plain functions and cannot suspend.
void SipClient::rawEvent(const QString& text) {
    if (auto interceptor = m_interceptor) {
        runDetached(interceptor->onEvent(text), QStringLiteral("Error while writing the raw SIP log"));
    }
}

// ---- receiving ----

void SipClient::onReadyRead(QSslSocket* socket) {
    if (socket != m_socket.get()) {
        return;
    }
    const QByteArray chunk = socket->readAll();
    if (chunk.isEmpty()) {
        return;
    }
    if (auto interceptor = m_interceptor) {
        runDetached(interceptor->onDataReceived(chunk),
                    QStringLiteral("Error while writing the raw SIP log"));
    }
    m_partial.onDataReceived(chunk);
    drainPartialPacket();
}

// TCP keeps no packet boundaries: one chunk may end a packet, hold several more and begin another.
// The loop takes out packets until the rest is incomplete, and that rest waits in m_partial for
// the next chunk.
void SipClient::drainPartialPacket() {
    for (;;) {
        if (m_partial.state() == ReceivingState::error) {
            // Over a limit: sizes only, the bytes may be megabytes.
            AppLog::fatal(m_partial.isOversized()
                              ? QStringLiteral("Got invalid packet: ") + m_partial.errorReason()
                              : QStringLiteral("Got invalid packet: \"") +
                                    QString::fromUtf8(m_partial.raw()) + QLatin1Char('"'));
            // After a framing error it is unknown where the next packet starts, so the buffer is
            // dropped and the connection closed instead of reading on.
            m_partial = SipPartialPacket();
            disconnect(SipConnectionDescriptor::of(QStringLiteral("message.sip_client.packet_error")), true);
            return;
        }
        if (!m_partial.isComplete()) {
            return;
        }
        // Sent packets draw from the same counter, so the numbers give one order across both
        // directions.
        const qint64 sequenceNumber = m_nextSequenceNumber++;
        SipPartialPacket completed = std::move(m_partial);
        // The rest of the stream moves on first: processing may disconnect.
        m_partial = SipPartialPacket::following(std::move(completed));
        if (!completed.refusedHeaders().isEmpty()) {
            // A second From (or a From naming two users) could pass for another
            // sender: such a request never reaches the session.
            AppLog::error(QStringLiteral("Refused a SIP packet for its headers: ") +
                          completed.refusedHeaders().join(QStringLiteral(", ")));
            // Only requests are answered; a refused response is dropped, as SIP has no reply to a
            // response.
            if (completed.type() == SipPacketType::request) {
                runDetached(sendResponse(completed.toRefusedRequest(sequenceNumber), 400,
                                         QStringLiteral("Bad Request")),
                            QStringLiteral("Error while refusing a SIP packet"));
            }
            continue;
        }
        std::optional<SipPacket> packet;
        try {
            packet = completed.toPacket(sequenceNumber);
        } catch (...) {
            // The header block only: the body may be a plain message.
            const QByteArray& raw = completed.raw();
            const qsizetype headerEnd = raw.indexOf("\r\n\r\n");
            const QByteArray headerBlock = headerEnd < 0 ? raw : raw.left(headerEnd);
            // The 4 is the length of the blank-line separator: with 260 raw bytes and the
            // separator at 200, the body has 56.
            const qsizetype bodySize = headerEnd < 0 ? 0 : raw.size() - headerEnd - 4;
            AppLog::error(QStringLiteral("Discarded a SIP packet that cannot be read: \"") +
                              QString::fromUtf8(headerBlock) + QStringLiteral("\" with a body of ") +
                              QString::number(bodySize) + QStringLiteral(" bytes"),
                          std::current_exception());
        }
        if (packet) {
            // Not awaited, so a slow handler does not hold up the packets behind it; several
            // packets may therefore be in processing at once.
            runDetached(processPacket(std::move(*packet)),
                        QStringLiteral("Error while processing sip packet."));
        }
    }
}

Task<> SipClient::processPacket(SipPacket packet) {
    const QPointer<QObject> alive(m_lifetime.get());
    AppLog::info(QStringLiteral("Processing ") + packet.summary());
    if (packet.isRequest()) {
        // Stays in place when the handler throws or none is set, so such a request is still
        // answered with 200 and the failure shows only in the log.
        SipStatusLine answer{200, QStringLiteral("OK")};
        try {
            if (!m_onRequest) {
                throw StateError(QStringLiteral("No handler for SIP requests is set"));
            }
            // A copy, because the handler may suspend, and the function object must outlive that
            // even if the client is destroyed meanwhile.
            RequestHandler handler = m_onRequest;
            const SipStatusCode code = co_await handler(packet);
            answer = SipUtil::statusCodeToNumberAndReason(code);
        } catch (...) {
            AppLog::error(QStringLiteral("Error while processing sip packet."), std::current_exception());
        }
        if (!alive) {
            co_return;
        }
        try {
            co_await sendResponse(packet, answer.number, answer.reason);
        } catch (...) {
            AppLog::error(QStringLiteral("Error while processing sip packet."), std::current_exception());
        }
        co_return;
    }

    // All three values must agree: if two requests share a call ID and have CSeq 7 and 8, an
    // answer carrying 7 leaves the second one waiting.
    const auto match = std::find_if(m_outstanding.begin(), m_outstanding.end(), [&](const auto& waiting) {
        return waiting.request.method == packet.method && waiting.request.callId == packet.callId &&
               waiting.request.cseq == packet.cseq;
    });
    // A repeated answer ends here, and so does one that comes after housekeep() has expired its
    // request.
    if (match == m_outstanding.end()) {
        if (packet.method != SipMethod::register_) {
            AppLog::warn(QStringLiteral("Received response doesn't match any request: ") + packet.summary());
        }
        co_return;
    }
    // Taken out before the first suspension: a repeated answer then finds nothing to settle, and
    // the iterator is not used after other code may have changed the list.
    SipOutstandingRequest request = std::move(*match);
    m_outstanding.erase(match);
    co_await processResponse(std::move(request), std::move(packet));
}

// ---- timers ----

void SipClient::setRegistered(bool registered) {
    // Setting the same value again must not restart the keep-alive period.
    if (m_registered == registered) {
        return;
    }
    m_registered = registered;
    if (registered) {
        m_keepAlive.startPeriodic(kKeepAlivePeriod, [this] {
            // The double line break is SIP's keep-alive ping, not a packet: it goes straight to
            // writeText(), takes no CSeq and is not entered among the waiting requests.
            runDetached(writeText(QStringLiteral("\r\n\r\n")),
                        QStringLiteral("Error while sending SIP keep-alive"));
        });
    } else {
        m_keepAlive.cancel();
    }
}

// Periodic upkeep: fails requests that have waited too long and starts the refresh of a
// registration about to expire.
void SipClient::housekeep() {
    const qint64 now = Clock::nowMs();
    // Collected first and failed after the loop, because a resumed waiter may send a new request,
    // and appending to m_outstanding would invalidate the iterator.
    std::vector<SipOutstandingRequest> expired;
    for (auto it = m_outstanding.begin(); it != m_outstanding.end();) {
        if (static_cast<double>(now - it->startedAtMs) / 1000.0 > kRequestTimeoutSeconds) {
            expired.push_back(std::move(*it));
            it = m_outstanding.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& request : expired) {
        const double seconds = static_cast<double>(now - request.startedAtMs) / 1000.0;
        AppLog::fatal(QStringLiteral("Request ") + request.request.methodString +
                      QStringLiteral(" timed out: ") + QString::number(seconds, 'f', 3));
        request.completion.completeError(
            std::make_exception_ptr(TimeoutException(QStringLiteral("Request has timed out"))));
    }
    // The 5 seconds start the refresh ahead of the expiry. If that were 600 seconds, 595 elapsed
    // would give 600 and wait, while 596 would give 601 and refresh.
    if (m_registrationStartedAtMs &&
        (now - *m_registrationStartedAtMs) / 1000 + 5 > kRegistrationExpirySeconds) {
        AppLog::info(QStringLiteral("Refreshing registration"));
        // Stopped first, so that the next tick does not start a second refresh while this one is
        // running.
        m_housekeeping.cancel();
        runDetached(refreshRegistration(), QStringLiteral("Error on refreshing registration"));
    }
}

// A null error means success. Does nothing when no attempt is being waited for or it is already
// settled, so disconnect() and the destructor can call it in whatever state they find.
void SipClient::completeConnection(std::exception_ptr error) {
    if (!m_connectionCompletion || m_connectionCompletion->isCompleted()) {
        return;
    }
    if (error) {
        m_connectionCompletion->completeError(std::move(error));
    } else {
        m_connectionCompletion->complete();
    }
}

} // namespace orvo
