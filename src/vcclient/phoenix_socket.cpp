/*
 * Keeps one WebSocket connection to a channels service alive and runs joins, pushes and incoming
 * messages over it. Each attempt builds a fresh socket; the first answered heartbeat makes it an
 * open connection, and the wanted channels are then joined again. Incoming text is either handled
 * at once (heartbeat and join replies) or queued in m_frames for timed slices. Requests meet their
 * replies by ref: m_pending holds those sent, m_waiting the pushes held until their channel is
 * joined, and one timer follows a push from the first to the second. Entries leave these
 * containers before their replies complete, because completing one may run code that calls back
 * into the socket.
 */
#include "vcclient/phoenix_socket.h"

#include "api/networking/networking.h"
#include "foundation/async/detached.h"
#include "foundation/log/app_log.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QWebSocket>

#include <algorithm>

namespace orvo::vc {

namespace {

const QString kPhoenix = QStringLiteral("phoenix");
const QString kReply = QStringLiteral("phx_reply");

// Null, or a value of another kind, gives no text, so callers that must tell the two apart check
// the kind first.
std::optional<QString> optionalText(const Json& value) {
    if (value.is_string()) {
        return QString::fromStdString(value.get<std::string>());
    }
    return std::nullopt;
}

Json optionalJson(const std::optional<QString>& text) {
    return text ? Json(text->toStdString()) : Json(nullptr);
}

// The first four elements of a frame (join_ref, ref, topic, event), read without its payload.
struct FrameHead {
    // The join_ref is parsed with the rest but not kept: the control check compares only the ref.
    std::optional<QString> ref;
    QString topic;
    QString event;
};

// Nothing when the frame does not open like a channel message within a short head (a
// malformed frame is left to the full parse, which drops it).
std::optional<FrameHead> readHead(const QString& text) {
    // Bounds the scan, so a frame of several megabytes costs no more here than a short one. A head
    // that runs past the limit yields nothing, and the frame simply takes its place in the queue.
    static constexpr qsizetype kMaxHeadChars = 1024;
    const qsizetype end = std::min(text.size(), kMaxHeadChars);
    qsizetype at = 0;
    while (at < end && text[at].isSpace()) {
        ++at;
    }
    if (at == end || text[at] != QLatin1Char('[')) {
        return std::nullopt;
    }
    int commas = 0;
    bool inString = false;
    bool escaped = false;
    // Finds the fourth comma outside a string. The escape flag keeps a quote written as \" from
    // ending its string, so commas inside a topic are not counted. A bracket or brace outside a
    // string before that comma means the frame is not four plain values, and the scan gives up.
    for (++at; at < end; ++at) {
        const QChar c = text[at];
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == QLatin1Char('\\')) {
                escaped = true;
            } else if (c == QLatin1Char('"')) {
                inString = false;
            }
        } else if (c == QLatin1Char('"')) {
            inString = true;
        } else if (c == QLatin1Char(',')) {
            if (++commas == 4) {
                break;
            }
        } else if (c == QLatin1Char('[') || c == QLatin1Char(']') || c == QLatin1Char('{') ||
                   c == QLatin1Char('}')) {
            return std::nullopt;
        }
    }
    if (commas != 4) {
        return std::nullopt;
    }
    // The text before the fourth comma, closed with a bracket, is a complete array:
    // ["1","1","room:5","phx_reply",{...}] becomes ["1","1","room:5","phx_reply"]. The payload is
    // thus never parsed here.
    const Json head = json::parseOrDiscarded(text.left(at) + QLatin1Char(']'));
    if (head.is_discarded() || !head.is_array() || head.size() != 4 || !head[2].is_string() ||
        !head[3].is_string() || !(head[1].is_null() || head[1].is_string())) {
        return std::nullopt;
    }
    return FrameHead{optionalText(head[1]), QString::fromStdString(head[2].get<std::string>()),
                     QString::fromStdString(head[3].get<std::string>())};
}

} // namespace

std::optional<PhoenixMessage> PhoenixMessage::parse(const QString& text) {
    if (text.size() > PhoenixSocket::kMaxFrameBytes) {
        return std::nullopt;
    }
    const Json value = json::parseOrDiscarded(text);
    // The size test must come before the indexing, and the kind tests before the get calls below.
    // Both refs may be null, while topic and event must be strings; the payload may be of any
    // kind, so its readers check it themselves.
    if (value.is_discarded() || !value.is_array() || value.size() != 5 || !value[2].is_string() ||
        !value[3].is_string() || !(value[0].is_null() || value[0].is_string()) ||
        !(value[1].is_null() || value[1].is_string())) {
        return std::nullopt;
    }
    PhoenixMessage message;
    message.joinRef = optionalText(value[0]);
    message.ref = optionalText(value[1]);
    message.topic = QString::fromStdString(value[2].get<std::string>());
    message.event = QString::fromStdString(value[3].get<std::string>());
    message.payload = value[4];
    return message;
}

// An absent ref is written as null rather than left out, which keeps the five positions fixed.
QString PhoenixMessage::encode() const {
    return json::dump(Json::array(
        {optionalJson(joinRef), optionalJson(ref), topic.toStdString(), event.toStdString(), payload}));
}

std::chrono::milliseconds PhoenixSocket::scheduleDelay(int attempt, int jitterMs) {
    static constexpr int kSeconds[] = {0, 1, 2, 4, 8, 16, 32};
    constexpr int count = int(std::size(kSeconds));
    // Clamps the attempt to the table at both ends. Attempt 3 with a jitter of 250 gives 4 * 1000
    // + 250 = 4250 ms; attempt 9 uses index 6 and waits 32 s plus the jitter.
    const int index = attempt < 0 ? 0 : (attempt >= count ? count - 1 : attempt);
    return std::chrono::milliseconds(kSeconds[index] * 1000 + jitterMs);
}

std::chrono::milliseconds PhoenixSocket::randomizedDelay(int attempt) {
    // bounded(1000) excludes its limit, so the jitter stays below a full second.
    return scheduleDelay(attempt, int(QRandomGenerator::global()->bounded(1000)));
}

PhoenixSocket::PhoenixSocket(QUrl url, Options options)
    : m_url(std::move(url))
    , m_options(std::move(options)) {
    m_heartbeatTimer.setInterval(m_options.heartbeatInterval);
    QObject::connect(&m_heartbeatTimer, &QTimer::timeout, [this] {
        // Each tick judges the heartbeat of the tick before. With the default interval, one sent
        // at 30 s and still unanswered at 60 s closes the connection. The first heartbeat is not
        // covered here, as this timer starts only after its reply; m_openTimer covers that one.
        if (m_pendingHeartbeat) {
            connectionLost(QStringLiteral("The heartbeat was not answered in time"), true);
            return;
        }
        sendHeartbeat();
    });
    m_reconnectTimer.setSingleShot(true);
    QObject::connect(&m_reconnectTimer, &QTimer::timeout, [this] { attempt(); });
    m_openTimer.setSingleShot(true);
    QObject::connect(&m_openTimer, &QTimer::timeout, [this] {
        connectionLost(QStringLiteral("The connection did not open in time"), false);
    });
    // A timer, not a posted call: the slices take turns with input, paint and the other
    // timers instead of running in one pass of posted events.
    m_drainTimer.setSingleShot(true);
    m_drainTimer.setInterval(0);
    QObject::connect(&m_drainTimer, &QTimer::timeout, [this] { drainFrames(); });
}

PhoenixSocket::~PhoenixSocket() {
    // Runs onClose if the connection is still open, so what that handler uses must outlive the
    // socket.
    dispose();
}

QString PhoenixSocket::safeUrl() const {
    return m_url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo);
}

void PhoenixSocket::connect() {
    // Allows attempts again after a dispose. Channels keep their m_joinWanted through a dispose,
    // so those still held are joined again once this connection opens.
    m_disposed = false;
    m_attempts = 0;
    attempt();
}

void PhoenixSocket::dispose() {
    const bool wasOpen = m_open;
    // Set before any reply fails or handler runs, so that code called from here can neither hold a
    // new push nor schedule a reconnection.
    m_disposed = true;
    m_reconnectTimer.stop();
    // Frames still queued are discarded here, whereas connectionLost handles them first.
    closeSocket();
    failPending(QStringLiteral("The socket was disposed"));
    failWaiting(nullptr, QStringLiteral("The socket was disposed"));
    for (const auto& channel : m_channels) {
        channel->m_state = PhoenixChannel::State::closed;
    }
    // Only an open connection is reported as closed, so a second dispose does not call the handler
    // again.
    if (wasOpen && onClose) {
        onClose();
    }
}

void PhoenixSocket::closeSocket() {
    m_heartbeatTimer.stop();
    m_openTimer.stop();
    // Forgotten with its socket, so the next connection is not judged by a heartbeat sent on this
    // one.
    m_pendingHeartbeat.reset();
    m_open = false;
    m_drainTimer.stop();
    // Frames of the old connection must not be handled as part of the next. m_draining is left
    // alone, since a drain may be running further up the stack; its guard resets it.
    m_frames.clear();
    if (m_socket) {
        // The order matters: m_socket is emptied first, so code that looks sees no connection; the
        // signals are cut before abort, so it cannot report another loss; and deletion is deferred
        // because this often runs inside one of the socket's own signals.
        QWebSocket* socket = m_socket.release();
        socket->disconnect();
        socket->abort();
        socket->deleteLater();
    }
}

void PhoenixSocket::attempt() {
    if (m_disposed) {
        return;
    }
    closeSocket();
    m_socket = std::make_unique<QWebSocket>();
    // Qt enforces the limit while receiving, before a larger message has been gathered; parse
    // repeats the check on the text.
    m_socket->setMaxAllowedIncomingMessageSize(quint64(kMaxFrameBytes));
    m_socket->setMaxAllowedIncomingFrameSize(quint64(kMaxFrameBytes));
    QWebSocket* socket = m_socket.get();
    // The WebSocket upgrade alone does not open the connection: m_open stays false until this
    // heartbeat is answered.
    QObject::connect(socket, &QWebSocket::connected, socket, [this] { sendHeartbeat(); });
    QObject::connect(socket, &QWebSocket::textMessageReceived, socket,
                     [this](const QString& text) { receiveFrame(text); });
    QObject::connect(socket, &QWebSocket::disconnected, socket,
                     [this] { connectionLost(QStringLiteral("The connection was closed"), false); });
    QObject::connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), socket,
                     [this, socket](QAbstractSocket::SocketError) {
                         connectionLost(QStringLiteral("Socket error: ") + socket->errorString(), true);
                     });
    QObject::connect(socket, &QWebSocket::sslErrors, socket, [socket](const QList<QSslError>& errors) {
        QSslCertificate certificate = socket->sslConfiguration().peerCertificate();
        // port(443) gives 443 when the URL names no port, so the handler gets a usable number
        // either way.
        const QUrl url = socket->requestUrl();
        if (!certificate.isNull() &&
            Networking::handleBadCertificate(certificate, url.host(), url.port(443))) {
            socket->ignoreSslErrors(errors);
        }
    });
    // The upgrade and the first heartbeat's reply together must come within the time-out.
    m_openTimer.start(m_options.timeout);
    socket->open(m_url);
}

void PhoenixSocket::connectionLost(const QString& reason, bool error) {
    // One failure can raise both an error and a disconnect. The first report releases the socket,
    // and a later one ends here without a second reconnection.
    if (!m_socket) {
        return;
    }
    // What arrived before the loss is handled before it is reported.
    const QPointer alive(this);
    while (!m_frames.empty() && m_socket) {
        const QString text = std::move(m_frames.front());
        m_frames.pop_front();
        handleFrame(text);
        // A handler may destroy this object, after which no member may be read, or dispose it,
        // which empties m_socket and ends the loop.
        if (!alive) {
            return;
        }
    }
    if (!m_socket) {
        return;
    }
    const bool wasOpen = m_open;
    closeSocket();
    // Only requests already sent fail, as their replies can no longer come. Pushes in m_waiting
    // stay and go out after the next accepted join, unless their own timers run out first.
    failPending(reason);
    for (const auto& channel : m_channels) {
        channel->m_state = PhoenixChannel::State::closed;
    }
    // Failures of attempts that never opened are not reported: the schedule retries them.
    if (wasOpen) {
        if (error && onError) {
            onError(reason);
        }
        if (onClose) {
            onClose();
        }
        m_attempts = 0;
    }
    scheduleReconnect();
}

void PhoenixSocket::scheduleReconnect() {
    // A close or error handler may have disposed the socket just before this.
    if (m_disposed) {
        return;
    }
    // The increment comes after the read, so the first retry uses attempt 0 and the next one 1.
    // The count returns to 0 when a connection opens.
    m_reconnectTimer.start(m_options.reconnectDelay(m_attempts++));
}

void PhoenixSocket::failPending(const QString& reason) {
    // Taken out of the member first: completing a reply may run code that sends again and changes
    // m_pending during the loop. Clearing leaves the moved-from map in a known state.
    auto pending = std::move(m_pending);
    m_pending.clear();
    for (auto& [ref, entry] : pending) {
        entry.reply.completeError(std::make_exception_ptr(PhoenixReplyError(reason)));
    }
}

Completion<Json> PhoenixSocket::send(PhoenixMessage message) {
    Completion<Json> reply;
    if (!m_socket || !message.ref) {
        reply.completeError(
            std::make_exception_ptr(PhoenixReplyError(QStringLiteral("The socket is not connected"))));
        return reply;
    }
    const QString ref = *message.ref;
    // The entry keeps a copy of the Completion that is returned, and completing that copy is what
    // resolves the caller's wait. The ref is the only link to the reply, so it must be unique,
    // which makeRef ensures by counting up across reconnections.
    m_pending.emplace(ref, Pending{reply, replyTimer(ref)});
    m_socket->sendTextMessage(message.encode());
    return reply;
}

std::unique_ptr<QTimer> PhoenixSocket::replyTimer(const QString& ref) {
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    QObject::connect(timer.get(), &QTimer::timeout, [this, ref] {
        // The timer is this slot's sender: it is deleted once the slot has returned.
        std::optional<Completion<Json>> expired;
        // The timer knows only its ref, since the entry may have moved from m_waiting to m_pending
        // since it started. Looking in both lets one time-out cover the wait for the join and the
        // wait for the reply.
        if (auto found = m_pending.find(ref); found != m_pending.end()) {
            expired = found->second.reply;
            found->second.timer.release()->deleteLater();
            m_pending.erase(found);
        } else if (auto held =
                       std::find_if(m_waiting.begin(), m_waiting.end(),
                                    [&ref](const Waiting& entry) { return entry.message.ref == ref; });
                   held != m_waiting.end()) {
            expired = held->pending.reply;
            held->pending.timer.release()->deleteLater();
            m_waiting.erase(held);
        }
        // Completed last, when the entry is gone, so code resumed here does not find the expired
        // request.
        if (expired) {
            expired->completeError(std::make_exception_ptr(
                PhoenixReplyError(QStringLiteral("timeout"), PhoenixReplyError::Kind::timeout)));
        }
    });
    timer->start(m_options.timeout);
    return timer;
}

void PhoenixSocket::sendWaiting(const std::shared_ptr<PhoenixChannel>& channel) {
    for (auto it = m_waiting.begin(); it != m_waiting.end() && m_socket;) {
        // A channel that no longer exists locks to null and so does not match. Entries of other
        // channels keep their place, and those of this one go out in the order they were pushed.
        if (it->channel.lock() != channel) {
            ++it;
            continue;
        }
        Waiting entry = std::move(*it);
        it = m_waiting.erase(it);
        // The join may have changed since the push was made. One held under join "7" and released
        // after a reconnection by join "12" must carry "12"; its own ref stays, because its timer
        // looks for it.
        entry.message.joinRef = channel->m_joinRef;
        const QString ref = *entry.message.ref;
        m_socket->sendTextMessage(entry.message.encode());
        m_pending.emplace(ref, std::move(entry.pending));
    }
}

void PhoenixSocket::failWaiting(const std::shared_ptr<PhoenixChannel>& channel, const QString& reason) {
    std::vector<Completion<Json>> failed;
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        // A null channel matches every entry, which is how dispose empties the queue.
        if (channel && it->channel.lock() != channel) {
            ++it;
            continue;
        }
        // Replies are gathered first and failed after the loop, because code they resume may
        // change m_waiting and invalidate the iterator.
        failed.push_back(it->pending.reply);
        it = m_waiting.erase(it);
    }
    for (auto& reply : failed) {
        reply.completeError(std::make_exception_ptr(PhoenixReplyError(reason)));
    }
}

void PhoenixSocket::sendHeartbeat() {
    PhoenixMessage heartbeat;
    heartbeat.ref = makeRef();
    heartbeat.topic = kPhoenix;
    heartbeat.event = QStringLiteral("heartbeat");
    // Kept apart from m_pending, so a heartbeat has no reply timer; the heartbeat timer or, before
    // the opening, the open timer notices a missing answer.
    m_pendingHeartbeat = heartbeat.ref;
    if (m_socket) {
        m_socket->sendTextMessage(heartbeat.encode());
    }
}

void PhoenixSocket::receiveFrame(const QString& text) {
    if (isControlFrame(text)) {
        handleFrame(text);
        return;
    }
    m_frames.push_back(text);
    // During a drain the timer is not needed: the guard in drainFrames starts it if frames remain.
    if (!m_draining) {
        m_drainTimer.start();
    }
}

bool PhoenixSocket::isControlFrame(const QString& text) const {
    const auto head = readHead(text);
    if (!head || head->event != kReply || !head->ref) {
        return false;
    }
    if (head->topic == kPhoenix) {
        return true;
    }
    // A join's reply: the channel's state and the next join wait for it. Replies to other
    // pushes keep their place among the topic's messages.
    const auto channel = findChannel(head->topic);
    // Only the reply to the current join passes. A late reply to an earlier join has another ref
    // and goes through the queue.
    return channel && channel->m_state == PhoenixChannel::State::joining && channel->m_joinRef == *head->ref;
}

void PhoenixSocket::drainFrames() {
    // A handler that runs its own event loop can let the timer fire inside a drain. Returning here
    // keeps a later message from being handled in the middle of an earlier one.
    if (m_draining || m_frames.empty()) {
        return;
    }
    m_draining = true;
    const QPointer alive(this);
    // Runs on every way out, an exception included, and touches the members only if no handler has
    // destroyed the object.
    const auto done = qScopeGuard([&] {
        if (alive) {
            m_draining = false;
            if (!m_frames.empty()) {
                m_drainTimer.start();
            }
        }
    });
    QElapsedTimer slice;
    slice.start();
    do {
        // Moved out and removed before handling, since the handler may close the socket and clear
        // the queue.
        const QString text = std::move(m_frames.front());
        m_frames.pop_front();
        handleFrame(text);
    } while (alive && !m_frames.empty() && slice.elapsed() < kFrameSliceMs);
}

void PhoenixSocket::handleFrame(const QString& text) {
    auto parsed = PhoenixMessage::parse(text);
    if (!parsed) {
        AppLog::warn(QStringLiteral("Dropped a socket frame that is not a channel message."));
        return;
    }
    const PhoenixMessage& message = *parsed;
    // The ref must be present as well as equal, since two empty optionals would compare equal. An
    // answer to any heartbeat but the latest does not count.
    if (message.event == kReply && message.topic == kPhoenix && message.ref &&
        message.ref == m_pendingHeartbeat) {
        m_pendingHeartbeat.reset();
        if (!m_open) {
            // Set before onOpen, so a join made in that handler is sent at once.
            m_open = true;
            m_attempts = 0;
            m_openTimer.stop();
            m_heartbeatTimer.start();
            if (onOpen) {
                onOpen();
            }
            // Channels held across the loss are joined again (the open handler may
            // have replaced some of them already).
            const auto channels = m_channels;
            for (const auto& channel : channels) {
                // Channels the open handler has just joined are in the joining state and are not
                // joined twice.
                if (channel->m_joinWanted && channel->m_state == PhoenixChannel::State::closed) {
                    sendJoin(channel);
                }
            }
        }
        return;
    }
    if (message.event == kReply && message.ref) {
        auto found = m_pending.find(*message.ref);
        if (found != m_pending.end()) {
            // Copied out before the erase, which also destroys the timer, so the time-out cannot
            // fire after the answer. A reply whose ref is no longer held, such as one that came
            // after its time-out, is dropped.
            Completion<Json> waiting = found->second.reply;
            m_pending.erase(found);
            const Json& payload = message.payload;
            // {"status":"ok","response":{"id":3}} completes with {"id":3}. Any other status fails
            // with that status as the reason, or with "error" when none is given. A missing
            // response becomes an empty object in both cases.
            const bool ok = payload.is_object() && payload.value("status", std::string()) == "ok";
            const Json response =
                payload.is_object() && payload.contains("response") ? payload.at("response") : Json::object();
            if (ok) {
                waiting.complete(response);
            } else {
                const std::string status = payload.is_object() ? payload.value("status", std::string("error"))
                                                               : std::string("error");
                waiting.completeError(std::make_exception_ptr(PhoenixReplyError(
                    QString::fromStdString(status), PhoenixReplyError::Kind::errorReply, response)));
            }
        }
        return;
    }
    if (onMessage) {
        onMessage(message);
    }
    // Looked up after onMessage, which may have added or removed channels.
    const auto channel = findChannel(message.topic);
    if (!channel) {
        return;
    }
    // A message of an earlier join of this topic is stale.
    if (message.joinRef && *message.joinRef != channel->m_joinRef) {
        return;
    }
    if (message.event == QLatin1String("phx_error") || message.event == QLatin1String("phx_close")) {
        // m_joinWanted stays set, so the channel is joined again at the next open, and pushes made
        // until then are held rather than refused.
        channel->m_state = PhoenixChannel::State::closed;
        return;
    }
    if (channel->onMessage) {
        channel->onMessage(message);
    }
}

std::shared_ptr<PhoenixChannel> PhoenixSocket::channel(const QString& topic, Json joinPayload) {
    // A held channel keeps the payload it was created with; the one passed here is then ignored.
    if (auto held = findChannel(topic)) {
        return held;
    }
    auto created = std::shared_ptr<PhoenixChannel>(new PhoenixChannel(topic, std::move(joinPayload)));
    m_channels.push_back(created);
    return created;
}

std::shared_ptr<PhoenixChannel> PhoenixSocket::findChannel(const QString& topic) const {
    for (const auto& channel : m_channels) {
        if (channel->m_topic == topic) {
            return channel;
        }
    }
    return nullptr;
}

void PhoenixSocket::removeChannel(const std::shared_ptr<PhoenixChannel>& channel) {
    std::erase(m_channels, channel);
    channel->m_state = PhoenixChannel::State::closed;
    // Cleared so that later pushes are refused and a scheduled join retry stops. failWaiting ends
    // only the held pushes; those already sent remain in m_pending.
    channel->m_joinWanted = false;
    failWaiting(channel, QStringLiteral("The channel was removed"));
}

void PhoenixSocket::join(const std::shared_ptr<PhoenixChannel>& channel) {
    channel->m_joinWanted = true;
    // Without an open connection the wish is only recorded, and handleFrame acts on it at the
    // opening. A channel that is joining or joined is left as it is.
    if (m_open && channel->m_state == PhoenixChannel::State::closed) {
        sendJoin(channel);
    }
}

void PhoenixSocket::sendJoin(const std::shared_ptr<PhoenixChannel>& channel) {
    PhoenixMessage join;
    join.ref = makeRef();
    // A join names itself: its own ref becomes the join_ref that later pushes carry and that
    // incoming messages are compared with.
    join.joinRef = join.ref;
    join.topic = channel->m_topic;
    join.event = QStringLiteral("phx_join");
    join.payload = channel->m_joinPayload;
    // Ref and state are set before sending, because isControlFrame needs both to recognise the
    // reply.
    channel->m_joinRef = *join.ref;
    channel->m_state = PhoenixChannel::State::joining;
    Completion<Json> reply = send(join);
    // Resolved when the reply arrives, times out or the connection drops.
    runDetached(awaitJoin(reply, channel, channel->m_joinRef), QStringLiteral("A channel join failed."));
}

Task<> PhoenixSocket::awaitJoin(Completion<Json> reply, std::weak_ptr<PhoenixChannel> weak, QString joinRef) {
    // The socket or the channel may be gone when the wait ends, so the coroutine holds neither and
    // checks both after it.
    const QPointer alive(this);
    bool joined = false;
    try {
        co_await reply;
        joined = true;
    } catch (const PhoenixReplyError& error) {
        if (alive) {
            AppLog::warn(QStringLiteral("Channel join failed: ") + error.reason());
        }
    }
    auto channel = weak.lock();
    // A different m_joinRef means a newer join has taken over, and this outcome must not overwrite
    // its state.
    if (!alive || !channel || channel->m_joinRef != joinRef) {
        co_return;
    }
    if (joined) {
        channel->m_state = PhoenixChannel::State::joined;
        // Held pushes go out before onJoined, so they stay ahead of the pushes that handler makes.
        sendWaiting(channel);
        if (channel->onJoined) {
            channel->onJoined();
        }
        co_return;
    }
    channel->m_state = PhoenixChannel::State::closed;
    // A refused or timed-out join is tried again, after a pause, while the connection
    // stays open and the channel is still wanted.
    QTimer::singleShot(m_options.timeout, this, [this, weak, joinRef] {
        auto held = weak.lock();
        // Conditions are checked again because much can change in the pause. After a connection
        // loss, for example, the opening has usually sent a new join already, so the ref differs
        // and this retry ends. With the default time-out, a join refused at 0 s is sent again at
        // 10 s, and one that timed out at 10 s is sent again at 20 s.
        if (!held || held->m_joinRef != joinRef || !m_open || !held->m_joinWanted ||
            held->m_state != PhoenixChannel::State::closed || findChannel(held->m_topic) != held) {
            return;
        }
        sendJoin(held);
    });
}

Completion<Json> PhoenixSocket::push(const std::shared_ptr<PhoenixChannel>& channel, const QString& event,
                                     Json payload) {
    PhoenixMessage message;
    message.ref = makeRef();
    message.joinRef = channel->m_joinRef;
    message.topic = channel->m_topic;
    message.event = event;
    message.payload = std::move(payload);
    if (channel->m_state == PhoenixChannel::State::joined) {
        return send(std::move(message));
    }
    // Holding makes sense only if a join can still come: the socket is not disposed, the channel
    // is wanted, and it is the very one held for its topic.
    if (m_disposed || !channel->m_joinWanted || findChannel(channel->m_topic) != channel) {
        Completion<Json> refused;
        refused.completeError(
            std::make_exception_ptr(PhoenixReplyError(QStringLiteral("The channel is not joined"))));
        return refused;
    }
    // Held until the join is accepted (again, after a reconnection), within the time-out.
    Completion<Json> reply;
    // Copied before the message is moved into the queue, since the timer needs it afterwards.
    const QString ref = *message.ref;
    m_waiting.push_back(Waiting{channel, std::move(message), Pending{reply, replyTimer(ref)}});
    return reply;
}

} // namespace orvo::vc
