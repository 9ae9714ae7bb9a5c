#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>

class QAbstractHttpServer;
class QWebSocket;

namespace orvo::localservice {

using Json = nlohmann::ordered_json;

// The channel socket of the virtual-conversation service: the channels protocol with
// serializer 2.0.0 ([join_ref, ref, topic, event, payload]) over the WebSocket upgrades
// of the HTTPS server, at /socket/websocket?token=<socket token>&vsn=2.0.0. A connection
// whose token is unknown is closed at once. Heartbeats (topic "phoenix") are answered,
// joins are answered once the join hook allows them, and every other push on a joined
// topic goes to the push hook, whose answer is the reply's response.
class VcChannels : public QObject {
public:
    static constexpr qint64 kMaxFrameBytes = 1024 * 1024;
    static constexpr std::size_t kKeptFrames = 2000;

    struct Hooks {
        // The chat user of a socket token, or nothing for an unknown one.
        std::function<std::optional<quint32>(const QString& token)> chatUserOfToken;
        // Whether this chat user may join the topic.
        std::function<bool(quint32 chatUserId, const QString& topic)> mayJoin;
        // A push of a joined member: the reply's response.
        std::function<Json(quint32 chatUserId, const QString& topic, const QString& event,
                           const Json& payload)>
            onPush;
    };

    VcChannels(QAbstractHttpServer& server, Hooks hooks);
    ~VcChannels() override;

    // One frame to every connection that joined the topic; how many received it.
    int broadcast(const QString& topic, const QString& event, const Json& payload);
    // Closes every connection (the clients see the loss and reconnect).
    void dropAll();
    void setHeartbeatReplies(bool on) { m_heartbeatReplies = on; }
    void setJoinDelayMs(int ms) { m_joinDelayMs = ms; }
    void setAcceptConnections(bool on) { m_acceptConnections = on; }

    // {"opened", "refused", "open", "heartbeats", "joins": [{"topic", "chat_user_id"}],
    //  "pushes": [{"topic", "event", "payload", "chat_user_id"}], "members": {topic: count}}
    Json state() const;
    void forget();

private:
    struct Connection {
        QWebSocket* socket = nullptr;
        quint32 chatUserId = 0;
        std::map<QString, QString> joined; // topic to join ref
    };
    void accept();
    void onFrame(QWebSocket* socket, const QString& text);
    void reply(QWebSocket* socket, const Json& joinRef, const Json& ref, const QString& topic,
               const QString& status, const Json& response);
    Connection* find(QWebSocket* socket);
    static void keep(std::deque<Json>& list, Json entry);

    QAbstractHttpServer& m_server;
    Hooks m_hooks;
    std::map<QWebSocket*, Connection> m_connections;
    std::deque<Json> m_joins;
    std::deque<Json> m_pushes;
    int m_opened = 0;
    int m_refused = 0;
    int m_heartbeats = 0;
    int m_joinDelayMs = 0;
    bool m_heartbeatReplies = true;
    bool m_acceptConnections = true;
};

} // namespace orvo::localservice
