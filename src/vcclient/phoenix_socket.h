#pragma once

#include "domain/json/json.h"
#include "foundation/async/completion.h"
#include "foundation/async/task.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QWebSocket;

namespace orvo::vc {

// One frame of the channels protocol, serializer 2.0.0: [join_ref, ref, topic, event, payload].
struct PhoenixMessage {
    std::optional<QString> joinRef;
    std::optional<QString> ref;
    QString topic;
    QString event;
    Json payload = Json::object();

    // Nothing for a frame that is not such an array (or is over the size limit).
    static std::optional<PhoenixMessage> parse(const QString& text);
    QString encode() const;
};

// A reply to a push that failed: an error status, a time-out, or a dropped connection.
class PhoenixReplyError : public Exception {
public:
    // The service answered with an error status; no answer came in time; or the push never
    // reached the service (the connection or the channel went, or there was none).
    enum class Kind { errorReply, timeout, connection };

    explicit PhoenixReplyError(QString reason, Kind kind = Kind::connection, Json response = Json::object())
        : m_reason(std::move(reason))
        , m_kind(kind)
        , m_response(std::move(response)) {}
    const QString& reason() const { return m_reason; }
    Kind kind() const { return m_kind; }
    const Json& response() const { return m_response; }
    QString toString() const override { return QStringLiteral("PhoenixReplyError: ") + m_reason; }

private:
    QString m_reason;
    Kind m_kind;
    Json m_response;
};

class PhoenixSocket;

// A topic added to the socket. Joined again after every reconnection while it is held.
class PhoenixChannel {
public:
    enum class State { closed, joining, joined };

    const QString& topic() const { return m_topic; }
    State state() const { return m_state; }
    // Every message of this topic other than replies, in arrival order.
    std::function<void(const PhoenixMessage&)> onMessage;
    // After each accepted join (pushes are refused before it).
    std::function<void()> onJoined;

private:
    friend class PhoenixSocket;
    explicit PhoenixChannel(QString topic, Json joinPayload)
        : m_topic(std::move(topic))
        , m_joinPayload(std::move(joinPayload)) {}

    QString m_topic;
    Json m_joinPayload;
    QString m_joinRef;
    State m_state = State::closed;
    bool m_joinWanted = false;
};

// A WebSocket speaking the channels protocol: the connection counts as open once
// the first heartbeat is answered; heartbeats follow at an interval and an
// unanswered one closes the connection; joins, pushes and heartbeats time out; any
// loss of the connection after `connect` (a close, a socket error, a failed
// heartbeat) reconnects by the delay schedule until `dispose`. Received messages are
// handled in arrival order a slice of time at a time, so a flood lets the interface
// thread turn; the replies the connection's liveness and the joins wait for are handled
// as they arrive, never behind that queue. Interface thread only.
class PhoenixSocket : public QObject {
public:
    static constexpr qsizetype kMaxFrameBytes = 8 * 1024 * 1024;
    // The longest the interface thread spends on queued messages before it turns (at least
    // one message is handled each time).
    static constexpr qint64 kFrameSliceMs = 4;

    struct Options {
        std::chrono::milliseconds heartbeatInterval{30000};
        std::chrono::milliseconds timeout{10000};
        // The wait before attempt number `attempt` (0 for the first retry after a loss).
        std::function<std::chrono::milliseconds(int attempt)> reconnectDelay =
            &PhoenixSocket::randomizedDelay;
    };

    // 0, 1, 2, 4, 8, 16, 32 s by attempt, 32 s after that, each plus 0 to 999 ms.
    static std::chrono::milliseconds randomizedDelay(int attempt);
    static std::chrono::milliseconds scheduleDelay(int attempt, int jitterMs);

    // `url` already carries the connection parameters.
    PhoenixSocket(QUrl url, Options options);
    ~PhoenixSocket() override;
    PhoenixSocket(const PhoenixSocket&) = delete;
    PhoenixSocket& operator=(const PhoenixSocket&) = delete;

    std::function<void()> onOpen;
    std::function<void()> onClose;
    std::function<void(const QString& reason)> onError;
    // Every frame that is not a reply, before it goes to its channel.
    std::function<void(const PhoenixMessage&)> onMessage;

    void connect();
    // Stops heartbeats and reconnection and closes the connection; pending replies fail.
    void dispose();
    bool isOpen() const { return m_open; }
    bool isDisposed() const { return m_disposed; }

    // Adds a channel (or returns the held one of that topic).
    std::shared_ptr<PhoenixChannel> channel(const QString& topic, Json joinPayload = Json::object());
    std::shared_ptr<PhoenixChannel> findChannel(const QString& topic) const;
    // Forgets the channel locally: no leave is sent.
    void removeChannel(const std::shared_ptr<PhoenixChannel>& channel);
    // Sends the join now when open, else when the connection opens.
    void join(const std::shared_ptr<PhoenixChannel>& channel);
    // A push on a held channel: sent at once when it is joined, else as soon as its join is
    // accepted; completes with the reply's response, or fails with the error reply, after the
    // time-out counted from the push, or when the channel or the socket goes first.
    Completion<Json> push(const std::shared_ptr<PhoenixChannel>& channel, const QString& event, Json payload);

    // The URL without its query, for log lines (the query holds the token).
    QString safeUrl() const;

private:
    struct Pending {
        Completion<Json> reply;
        std::unique_ptr<QTimer> timer;
    };
    // A push held until its channel's join is accepted.
    struct Waiting {
        std::weak_ptr<PhoenixChannel> channel;
        PhoenixMessage message;
        Pending pending;
    };

    void attempt();
    void connectionLost(const QString& reason, bool error);
    void scheduleReconnect();
    void receiveFrame(const QString& text);
    bool isControlFrame(const QString& text) const;
    void drainFrames();
    void handleFrame(const QString& text);
    void sendHeartbeat();
    void sendJoin(const std::shared_ptr<PhoenixChannel>& channel);
    Task<> awaitJoin(Completion<Json> reply, std::weak_ptr<PhoenixChannel> channel, QString joinRef);
    Completion<Json> send(PhoenixMessage message);
    std::unique_ptr<QTimer> replyTimer(const QString& ref);
    void sendWaiting(const std::shared_ptr<PhoenixChannel>& channel);
    void failWaiting(const std::shared_ptr<PhoenixChannel>& channel, const QString& reason);
    QString makeRef() { return QString::number(++m_ref); }
    void failPending(const QString& reason);
    void closeSocket();

    QUrl m_url;
    Options m_options;
    std::unique_ptr<QWebSocket> m_socket;
    QTimer m_heartbeatTimer;
    QTimer m_reconnectTimer;
    QTimer m_openTimer;
    std::optional<QString> m_pendingHeartbeat;
    std::map<QString, Pending> m_pending;
    std::deque<Waiting> m_waiting;
    std::vector<std::shared_ptr<PhoenixChannel>> m_channels;
    // Received messages not yet handled, oldest first, and the turn that takes the next slice.
    std::deque<QString> m_frames;
    QTimer m_drainTimer;
    bool m_draining = false;
    quint64 m_ref = 0;
    int m_attempts = 0;
    bool m_open = false;
    bool m_disposed = true;
};

} // namespace orvo::vc
