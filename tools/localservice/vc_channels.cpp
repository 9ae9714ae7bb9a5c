/*
 * Runs a WebSocket endpoint that speaks the Phoenix channels protocol. accept passes a new socket
 * to the route registered for its path, or admits it to m_connections once its token resolves to a
 * chat user. onFrame then answers heartbeats, joins and leaves, and hands other events to the
 * onPush hook if the connection has joined their topic; broadcast reaches the connections joined
 * to a topic. An entry leaves m_connections when its socket disconnects. Joins, pushes and
 * counters are kept for state until forget clears them.
 */
#include "vc_channels.h"

#include "websocket_routes.h"

#include <QAbstractHttpServer>
#include <QPointer>
#include <QUrlQuery>
#include <QWebSocket>

#include <memory>

namespace orvo::localservice {
namespace {

std::string toText(const QString& value) {
    return value.toStdString();
}

QString fromText(const Json& value) {
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

} // namespace

VcChannels::VcChannels(QAbstractHttpServer& server, Hooks hooks)
    : m_server(server)
    , m_hooks(std::move(hooks)) {
    // Connecting this signal is what makes the HTTP server hand upgrades over.
    QObject::connect(&m_server, &QAbstractHttpServer::newWebSocketConnection, this, [this] { accept(); });
}

VcChannels::~VcChannels() {
    for (auto& [socket, connection] : m_connections) {
        // abort emits disconnected, whose handler erases from m_connections; cutting the signals
        // first keeps this loop's iterator valid.
        socket->disconnect(this);
        socket->abort();
        delete socket;
    }
}

void VcChannels::accept() {
    // One signal may stand for several waiting sockets, so the queue is emptied.
    while (m_server.hasPendingWebSocketConnections()) {
        std::unique_ptr<QWebSocket> owned = m_server.nextPendingWebSocketConnection();
        if (!owned) {
            return;
        }
        // Upgrades for other routes arrive through the same server signal, so they are dispatched
        // here; release hands the handler ownership of the socket.
        if (const WebSocketHandler other = webSocketRoute(&m_server, owned->requestUrl().path())) {
            other(owned.release());
            continue;
        }
        QWebSocket* socket = owned.release();
        socket->setParent(this);
        socket->setMaxAllowedIncomingMessageSize(quint64(kMaxFrameBytes));
        socket->setMaxAllowedIncomingFrameSize(quint64(kMaxFrameBytes));
        const QUrl url = socket->requestUrl();
        const QUrlQuery query(url);
        const QString token = query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
        const auto chatUser = m_hooks.chatUserOfToken ? m_hooks.chatUserOfToken(token) : std::nullopt;
        // The upgrade is already complete, so a refused client sees the socket open and then close
        // with the policy code. It never enters m_connections, and its frames have no handler.
        // Without a chatUserOfToken hook all tokens are refused.
        if (!m_acceptConnections || url.path() != QLatin1String("/socket/websocket") ||
            query.queryItemValue(QStringLiteral("vsn")) != QLatin1String("2.0.0") || !chatUser) {
            ++m_refused;
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("refused"));
            socket->deleteLater();
            continue;
        }
        ++m_opened;
        m_connections[socket] = Connection{socket, *chatUser, {}};
        QObject::connect(socket, &QWebSocket::textMessageReceived, this,
                         [this, socket](const QString& text) { onFrame(socket, text); });
        // This runs inside the socket's own signal, so the socket is deleted later rather than at
        // once.
        QObject::connect(socket, &QWebSocket::disconnected, this, [this, socket] {
            m_connections.erase(socket);
            socket->deleteLater();
        });
    }
}

VcChannels::Connection* VcChannels::find(QWebSocket* socket) {
    const auto it = m_connections.find(socket);
    return it == m_connections.end() ? nullptr : &it->second;
}

// The frame is [join ref, ref, topic, event, payload]; echoing both refs lets the client match the
// reply to its request.
void VcChannels::reply(QWebSocket* socket, const Json& joinRef, const Json& ref, const QString& topic,
                       const QString& status, const Json& response) {
    const Json frame = Json::array(
        {joinRef, ref, toText(topic), "phx_reply", Json{{"status", toText(status)}, {"response", response}}});
    socket->sendTextMessage(QString::fromStdString(frame.dump()));
}

// Heartbeat, join and leave are handled before the membership check because they must work on a
// topic not joined; other events need a join first.
void VcChannels::onFrame(QWebSocket* socket, const QString& text) {
    Connection* connection = find(socket);
    if (!connection) {
        return;
    }
    const Json frame = Json::parse(text.toStdString(), nullptr, false);
    if (!frame.is_array() || frame.size() != 5 || !frame[2].is_string() || !frame[3].is_string() ||
        (!frame[1].is_string() && !frame[1].is_null()) || (!frame[0].is_string() && !frame[0].is_null())) {
        // Not the channels protocol: the connection is of no use to this service.
        socket->close(QWebSocketProtocol::CloseCodeProtocolError, QStringLiteral("malformed frame"));
        return;
    }
    const Json& joinRef = frame[0];
    const Json& ref = frame[1];
    const QString topic = fromText(frame[2]);
    const QString event = fromText(frame[3]);
    const Json payload = frame[4];

    if (topic == QLatin1String("phoenix") && event == QLatin1String("heartbeat")) {
        ++m_heartbeats;
        if (m_heartbeatReplies) {
            reply(socket, nullptr, ref, topic, QStringLiteral("ok"), Json::object());
        }
        return;
    }
    if (event == QLatin1String("phx_join")) {
        const quint32 chatUserId = connection->chatUserId;
        // Kept before the permission check, so refused attempts show up in state too.
        keep(m_joins, Json{{"topic", toText(topic)}, {"chat_user_id", chatUserId}});
        if (!m_hooks.mayJoin || !m_hooks.mayJoin(chatUserId, topic)) {
            reply(socket, joinRef, ref, topic, QStringLiteral("error"), Json{{"reason", "unauthorized"}});
            return;
        }
        const QString joinRefText = fromText(joinRef);
        // With a delay this runs after onFrame has returned, so it holds copies of the refs and a
        // QPointer that turns null if the socket is deleted. find also catches a socket that has
        // disconnected but still exists.
        auto answerJoin = [this, socket = QPointer<QWebSocket>(socket), joinRef, ref, topic, joinRefText] {
            Connection* member = socket ? find(socket) : nullptr;
            if (!member) {
                return;
            }
            // Membership starts here, not at the request: during the delay broadcasts pass this
            // connection by and its pushes get "unmatched topic".
            member->joined[topic] = joinRefText;
            reply(socket, joinRef, ref, topic, QStringLiteral("ok"), Json::object());
        };
        if (m_joinDelayMs > 0) {
            QTimer::singleShot(m_joinDelayMs, this, answerJoin);
        } else {
            answerJoin();
        }
        return;
    }
    if (event == QLatin1String("phx_leave")) {
        // Erasing an absent topic does nothing, so leaving one that was not joined is also
        // answered ok.
        connection->joined.erase(topic);
        reply(socket, joinRef, ref, topic, QStringLiteral("ok"), Json::object());
        return;
    }
    if (!connection->joined.count(topic)) {
        reply(socket, joinRef, ref, topic, QStringLiteral("error"), Json{{"reason", "unmatched topic"}});
        return;
    }
    keep(m_pushes, Json{{"topic", toText(topic)},
                        {"event", toText(event)},
                        {"payload", payload},
                        {"chat_user_id", connection->chatUserId}});
    const quint32 chatUserId = connection->chatUserId;
    // The hook may broadcast, which never removes connections, so `socket` stays valid.
    const Json response = m_hooks.onPush ? m_hooks.onPush(chatUserId, topic, event, payload) : Json::object();
    reply(socket, joinRef, ref, topic, QStringLiteral("ok"), response);
}

// Both refs are null because the frame answers no request. Returns the number of connections it
// was sent to, 0 if none has joined the topic.
int VcChannels::broadcast(const QString& topic, const QString& event, const Json& payload) {
    const QString frame =
        QString::fromStdString(Json::array({nullptr, nullptr, toText(topic), toText(event), payload}).dump());
    int delivered = 0;
    for (auto& [socket, connection] : m_connections) {
        if (connection.joined.count(topic)) {
            socket->sendTextMessage(frame);
            ++delivered;
        }
    }
    return delivered;
}

// abort leads to the disconnected handler, which erases the entry, so the pointers are copied
// first instead of looping over the changing map. They stay valid because that handler defers
// deletion.
void VcChannels::dropAll() {
    std::vector<QWebSocket*> sockets;
    for (auto& [socket, connection] : m_connections) {
        sockets.push_back(socket);
    }
    for (QWebSocket* socket : sockets) {
        socket->abort();
    }
}

Json VcChannels::state() const {
    Json members = Json::object();
    for (const auto& [socket, connection] : m_connections) {
        for (const auto& [topic, joinRef] : connection.joined) {
            // Counts connections, not users: two sockets of one user on a topic give 2.
            members[toText(topic)] = members.value(toText(topic), 0) + 1;
        }
    }
    return Json{{"opened", m_opened},         {"refused", m_refused},   {"open", m_connections.size()},
                {"heartbeats", m_heartbeats}, {"joins", Json(m_joins)}, {"pushes", Json(m_pushes)},
                {"members", members}};
}

// Live connections and their topics stay: with 2 sockets open, state then shows opened 0 but open
// 2.
void VcChannels::forget() {
    m_joins.clear();
    m_pushes.clear();
    m_opened = 0;
    m_refused = 0;
    m_heartbeats = 0;
}

// Drops from the front, so the newest kKeptFrames entries remain.
void VcChannels::keep(std::deque<Json>& list, Json entry) {
    list.push_back(std::move(entry));
    while (list.size() > kKeptFrames) {
        list.pop_front();
    }
}

} // namespace orvo::localservice
