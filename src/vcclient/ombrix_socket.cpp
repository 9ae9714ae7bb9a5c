/*
 * Keeps one Phoenix socket to the service and turns its messages into typed streams. Connecting
 * builds the URL, wires the callbacks and waits for the first open; on opening, the user's channel
 * is joined, and its messages become notification items. A room calls joinToConversation after
 * connecting and gets a ConversationEvents object fed by its own channel. The socket holds these
 * objects weakly, and they point back to it with a raw pointer, so the destructor and the listener
 * count must keep both sides in step.
 */
#include "vcclient/ombrix_socket.h"

#include "vcclient/message_limits.h"

#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"
#include "vcclient/proto_json.h"
#include "vcclient/vc_transport.h"

namespace orvo::vc {

Subscription ConversationEvents::listen(std::function<void(const Item&)> listener) {
    ++m_listeners;
    auto inner = std::make_shared<Subscription>(m_events.listen(std::move(listener)));
    // The subscription holds the events object weakly, so keeping a subscription does not keep the
    // conversation alive.
    std::weak_ptr<ConversationEvents> weak = weak_from_this();
    return Subscription([weak, inner] {
        // The listener is detached before release, which may close the stream.
        inner->cancel();
        if (auto events = weak.lock()) {
            events->release();
        }
    });
}

// With two listeners, the first cancel leaves the count at 1 and the second brings it to 0, which
// closes the stream and drops the channel. The socket forgets this object then, so a later join
// makes a new one.
void ConversationEvents::release() {
    if (--m_listeners == 0) {
        m_events.close();
        if (m_socket) {
            m_socket->dropConversation(m_conversationId);
        }
    }
}

QString OmbrixSocket::chatUserChannelName(quint32 chatUserId) {
    return QStringLiteral("ChatUserChannel:%1").arg(chatUserId);
}

QString OmbrixSocket::conversationChannelName(quint32 conversationId) {
    return QStringLiteral("ConversationChannel:%1").arg(conversationId);
}

OmbrixSocket::OmbrixSocket(quint32 chatUserId, QString wsUrl, QString token, PhoenixSocket::Options options)
    : m_chatUserId(chatUserId)
    , m_wsUrl(std::move(wsUrl))
    , m_token(std::move(token))
    , m_options(std::move(options)) {}

OmbrixSocket::~OmbrixSocket() {
    dispose();
    // Rooms may still hold events objects. Clearing their back pointer keeps release and isJoined
    // from using a destroyed socket.
    for (auto& [id, weak] : m_conversations) {
        if (auto events = weak.lock()) {
            events->m_socket = nullptr;
        }
    }
}

QUrl OmbrixSocket::socketUrl() const {
    QUrl url(m_wsUrl);
    QString path = url.path(QUrl::FullyEncoded);
    while (path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    url.setPath(path + QStringLiteral("/websocket"), QUrl::StrictMode);
    // The token is encoded whole ("+" and "&" included), so the server reads it back as sent.
    QString query = url.query(QUrl::FullyEncoded);
    if (!query.isEmpty()) {
        query += QLatin1Char('&');
    }
    query += QStringLiteral("token=") + QString::fromLatin1(QUrl::toPercentEncoding(m_token)) +
             QStringLiteral("&vsn=2.0.0");
    url.setQuery(query, QUrl::StrictMode);
    return url;
}

Task<bool> OmbrixSocket::connect() {
    // Any earlier connection is dropped first, and a connect still waiting on it fails with a
    // StateError.
    dispose();
    const QUrl url = socketUrl();
    const bool secure = url.scheme() == QLatin1String("wss");
    // Plain ws passes only where the transport allows plain HTTP. The check comes before the
    // socket is created, so a refused URL opens nothing.
    if (!url.isValid() ||
        !(secure || (VcTransport::plainHttpAllowed() && url.scheme() == QLatin1String("ws")))) {
        throw StateError(QStringLiteral("The service socket is reached over wss only"));
    }
    m_connection = std::make_unique<PhoenixSocket>(url, m_options);
    PhoenixSocket* connection = m_connection.get();
    Completion<bool> firstOpen;
    // The member and the local are two handles on one completion: handleOpen or dispose completes
    // it through the member while this coroutine awaits the local.
    m_firstOpen = firstOpen;
    // The callbacks are set before connect is called so that no early event is missed. Close and
    // error do not finish the wait; the first open or a dispose does.
    connection->onOpen = [this] { handleOpen(); };
    connection->onClose = [this] { m_connectionState.add(false); };
    connection->onError = [this](const QString& reason) {
        AppLog::warn(QStringLiteral("Service socket error: ") + reason);
        // An error travels as an item of the stream, so listeners hear of it without the stream
        // ending.
        m_notifications.add(
            StreamItem<ChatNotification>{std::nullopt, std::make_exception_ptr(StateError(reason)), reason});
    };
    connection->onMessage = [this](const PhoenixMessage& message) { handleMessage(message); };
    AppLog::info(QStringLiteral("Connecting the service socket to ") + connection->safeUrl());
    connection->connect();
    co_return co_await firstOpen;
}

void OmbrixSocket::dispose() {
    if (m_firstOpen) {
        m_firstOpen->completeError(std::make_exception_ptr(
            StateError(QStringLiteral("The service socket was disposed while connecting"))));
        m_firstOpen.reset();
    }
    if (m_connection) {
        // The callbacks capture this object, so they are cleared before the connection is torn
        // down and cannot run during it.
        m_connection->onOpen = nullptr;
        m_connection->onError = nullptr;
        m_connection->onMessage = nullptr;
        m_connection->onClose = nullptr;
        // Read before the teardown. With onClose detached, the false state has to be sent from
        // here, and only if the connection was open.
        const bool wasOpen = m_connection->isOpen();
        m_connection->dispose();
        m_connection.reset();
        if (wasOpen) {
            m_connectionState.add(false);
        }
    }
}

// Runs on every open, not just the first, so after a reconnect the old user channel is replaced by
// a freshly joined one.
void OmbrixSocket::handleOpen() {
    if (m_userChannel) {
        m_connection->removeChannel(m_userChannel);
        m_userChannel.reset();
    }
    m_userChannel = m_connection->channel(chatUserChannelName(m_chatUserId));
    m_connection->join(m_userChannel);
    m_connectionState.add(true);
    // Set only while a connect call is waiting; later opens skip this.
    if (m_firstOpen) {
        m_firstOpen->complete(true);
        m_firstOpen.reset();
    }
}

void OmbrixSocket::handleMessage(const PhoenixMessage& message) {
    // Other events are ignored here; conversation events arrive through the handler set on their
    // own channel.
    if (kUserChannelEvents.contains(message.event)) {
        try {
            // Strict, unlike REST replies: a notification with a key or an enum name the client
            // does not know is reported whole as a failure, never acted on in part.
            ChatNotification notification =
                ProtoJson::read<ChatNotification>(message.payload, UnknownFields::refuse);
            // Capped once here, so neither the inbox nor a room ever holds the whole text.
            if (notification.has_new_message()) {
                capMessageText(*notification.mutable_new_message()->mutable_data());
            }
            m_notifications.add(StreamItem<ChatNotification>{std::move(notification), nullptr, {}});
        } catch (const ProtoFormatError& error) {
            // A payload that cannot be read becomes an error item, and later messages are still
            // handled.
            m_notifications.add(
                StreamItem<ChatNotification>{std::nullopt, std::make_exception_ptr(error), error.toString()});
        }
        return;
    }
}

std::shared_ptr<ConversationEvents> OmbrixSocket::joinToConversation(quint32 conversationId) {
    if (!m_connection) {
        throw StateError(QStringLiteral("The service socket is not connected"));
    }
    // Callers for the same conversation share one object while any of them holds it. An expired
    // entry falls through and is overwritten below.
    if (auto found = m_conversations.find(conversationId); found != m_conversations.end()) {
        if (auto events = found->second.lock()) {
            return events;
        }
    }
    auto events = std::shared_ptr<ConversationEvents>(new ConversationEvents(this, conversationId));
    m_conversations[conversationId] = events;
    auto channel = m_connection->channel(conversationChannelName(conversationId));
    // The channel's callbacks hold the events object weakly, so it can be freed while the channel
    // still exists; late messages are then dropped.
    std::weak_ptr<ConversationEvents> weak = events;
    channel->onMessage = [weak](const PhoenixMessage& message) {
        auto target = weak.lock();
        if (!target) {
            return;
        }
        // An event whose name matches none of these kinds is ignored.
        for (auto kind : {ConversationChannelEvent::markDelivered, ConversationChannelEvent::markRead,
                          ConversationChannelEvent::isTyping}) {
            if (toValue(kind) == message.event) {
                // A payload that is not an object becomes an empty one, so the event still reaches
                // listeners, and reading its fields then fails with a missing key.
                const Json data = message.payload.is_object() ? message.payload : Json::object();
                target->m_events.add(ConversationEvents::Item{ConversationEvent{kind, data}, nullptr, {}});
                return;
            }
        }
    };
    channel->onJoined = [weak] {
        if (auto target = weak.lock()) {
            target->m_joined.add(true);
        }
    };
    // Joined last, once both handlers are in place, so that neither the join reply nor a first
    // message is lost.
    m_connection->join(channel);
    return events;
}

bool ConversationEvents::isJoined() const {
    // The socket may be gone already: a new session replaced it while a room still held this.
    if (!m_socket || !m_socket->connection()) {
        return false;
    }
    // The channel is looked up by topic on each call, so the answer follows the current
    // connection.
    const auto channel =
        m_socket->connection()->findChannel(OmbrixSocket::conversationChannelName(m_conversationId));
    return channel && channel->state() == PhoenixChannel::State::joined;
}

void OmbrixSocket::dropConversation(quint32 conversationId) {
    // The entry is removed even when there is no connection, so a later join starts afresh.
    m_conversations.erase(conversationId);
    if (m_connection) {
        if (auto channel = m_connection->findChannel(conversationChannelName(conversationId))) {
            m_connection->removeChannel(channel);
        }
    }
}

// Having no connection is an error here, whereas isJoined reports the same state as false.
std::shared_ptr<PhoenixChannel> OmbrixSocket::findChannel(const QString& topic) const {
    if (!m_connection) {
        throw StateError(QStringLiteral("The service socket is not connected"));
    }
    return m_connection->findChannel(topic);
}

} // namespace orvo::vc
