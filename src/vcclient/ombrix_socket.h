#pragma once

#include "foundation/async/broadcast.h"
#include "foundation/async/completion.h"
#include "foundation/async/task.h"
#include "vcclient/conversation_events.h"
#include "vcclient/phoenix_socket.h"

#include <QString>
#include <QStringList>

#include <map>
#include <memory>

namespace orvo::vc {

class OmbrixSocket;

// The events of one conversation channel. Listeners share one join; when the last
// one cancels, the channel is dropped locally (no leave is sent).
class ConversationEvents : public std::enable_shared_from_this<ConversationEvents> {
public:
    using Item = StreamItem<ConversationEvent>;
    Subscription listen(std::function<void(const Item&)> listener);
    int listenerCount() const { return m_listeners; }
    // Whether the service accepted the join, so marks can be pushed; `joined` says each time it does.
    bool isJoined() const;
    Broadcast<bool>& joined() { return m_joined; }

private:
    friend class OmbrixSocket;
    ConversationEvents(OmbrixSocket* socket, quint32 conversationId)
        : m_socket(socket)
        , m_conversationId(conversationId) {}
    void release();

    OmbrixSocket* m_socket;
    quint32 m_conversationId;
    Broadcast<Item> m_events;
    Broadcast<bool> m_joined;
    int m_listeners = 0;
};

// The service socket of the signed-in chat user: joins "ChatUserChannel:<id>" after
// every open and turns its pushes into ChatNotification values (unknown keys and
// enum names skipped, so a newer service does not stop live updates; a value of the
// wrong kind is an error item on the stream). Losses reconnect by the schedule; the
// connection state stream says true after each open and false when it goes down.
class OmbrixSocket {
public:
    static inline const QStringList kUserChannelEvents = {
        QStringLiteral("assignee_update"),       QStringLiteral("new_conversation"),
        QStringLiteral("new_message"),           QStringLiteral("notify_chime"),
        QStringLiteral("reassign_conversation"), QStringLiteral("status_update")};
    static QString chatUserChannelName(quint32 chatUserId);
    static QString conversationChannelName(quint32 conversationId);

    OmbrixSocket(quint32 chatUserId, QString wsUrl, QString token, PhoenixSocket::Options options = {});
    ~OmbrixSocket();
    OmbrixSocket(const OmbrixSocket&) = delete;
    OmbrixSocket& operator=(const OmbrixSocket&) = delete;

    // True once the connection has opened; fails when disposed meanwhile or when the
    // URL is refused.
    Task<bool> connect();
    void dispose();

    Broadcast<StreamItem<ChatNotification>>& notifications() { return m_notifications; }
    Broadcast<bool>& connectionState() { return m_connectionState; }

    // StateError while no connection is held.
    std::shared_ptr<ConversationEvents> joinToConversation(quint32 conversationId);
    std::shared_ptr<PhoenixChannel> findChannel(const QString& topic) const;
    PhoenixSocket* connection() const { return m_connection.get(); }

    // The socket URL with its parameters, and the same without the query for logs.
    QUrl socketUrl() const;

private:
    friend class ConversationEvents;
    void handleOpen();
    void handleMessage(const PhoenixMessage& message);
    void dropConversation(quint32 conversationId);

    quint32 m_chatUserId;
    QString m_wsUrl;
    QString m_token;
    PhoenixSocket::Options m_options;
    std::unique_ptr<PhoenixSocket> m_connection;
    std::shared_ptr<PhoenixChannel> m_userChannel;
    std::optional<Completion<bool>> m_firstOpen;
    std::map<quint32, std::weak_ptr<ConversationEvents>> m_conversations;
    Broadcast<StreamItem<ChatNotification>> m_notifications;
    Broadcast<bool> m_connectionState;
};

} // namespace orvo::vc
