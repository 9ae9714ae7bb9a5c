/*
 * Runs OmbrixSocket, and the PhoenixSocket beneath it, against a real WebSocket server that lives
 * in the test's own thread, so nothing moves until a test spins the event loop through the await
 * and waitUntil helpers. The fixture starts the client with short timings and listens before it
 * connects. Frames from the client gather in the peer's list, while pushes from the peer come back
 * through the client's streams into the fixture's vectors, and the tests compare the two sides.
 * The tests at the end use no connection: they check the reconnect delays, the reading of event
 * payloads and the choice of notification hook.
 */
#include "support/test_support.h"
#include "vcclient/conversation_events.h"
#include "vcclient/ombrix_socket.h"
#include "vcclient/vc_transport.h"

#include <QTcpServer>
#include <QThread>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

#include <gtest/gtest.h>

namespace orvo::vc {
namespace {

namespace pb = ::orvo_protobuf;

// A channels-protocol server on 127.0.0.1: answers heartbeats and joins (unless told
// not to), records every frame, pushes events and drops connections on request.
class PhoenixPeer {
public:
    PhoenixPeer()
        : m_server(QStringLiteral("peer"), QWebSocketServer::NonSecureMode) {
        // Port 0 lets the system pick a free port, which url() reads back, so the server must be
        // listening before url() is called.
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QWebSocketServer::newConnection, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied until
            // it returns null.
            while (QWebSocket* client = m_server.nextPendingConnection()) {
                m_clients.append(client);
                requestUrls.append(client->requestUrl());
                QObject::connect(client, &QWebSocket::textMessageReceived, client,
                                 [this, client](const QString& text) { onFrame(client, text); });
                // The client leaves the list at once so that push() no longer writes to it, but is
                // deleted later because it is still emitting this very signal.
                QObject::connect(client, &QWebSocket::disconnected, client, [this, client] {
                    m_clients.removeAll(client);
                    client->deleteLater();
                });
            }
        });
    }
    ~PhoenixPeer() { dropAll(); }

    QString url(const QString& query = {}) const {
        return QStringLiteral("ws://127.0.0.1:%1/socket").arg(m_server.serverPort()) + query;
    }
    // Connections ever accepted, not those now open: a URL stays in the list after its client
    // disconnects, so 2 means the client has reconnected.
    int connectionCount() const { return int(requestUrls.size()); }
    // An empty topic matches frames of every topic.
    int count(const QString& event, const QString& topic = {}) const {
        int n = 0;
        for (const auto& frame : received) {
            n += frame.event == event && (topic.isEmpty() || frame.topic == topic) ? 1 : 0;
        }
        return n;
    }
    // Searches from the newest frame back, so after a reconnection it finds the later join rather
    // than the first one.
    std::optional<PhoenixMessage> lastJoin(const QString& topic) const {
        for (auto it = received.rbegin(); it != received.rend(); ++it) {
            if (it->event == QLatin1String("phx_join") && it->topic == topic) {
                return *it;
            }
        }
        return std::nullopt;
    }
    // Goes to every connected client whether or not it has joined the topic, since the peer keeps
    // no record of joins. The message's references stay at their defaults, as it answers no
    // request.
    void push(const QString& topic, const QString& event, const Json& payload) {
        PhoenixMessage message;
        message.topic = topic;
        message.event = event;
        message.payload = payload;
        for (QWebSocket* client : m_clients) {
            client->sendTextMessage(message.encode());
        }
    }
    void dropAll() {
        // Walks a copy, because a close that emits disconnected at once removes the client from
        // m_clients in the middle of the loop.
        for (QWebSocket* client : QList<QWebSocket*>(m_clients)) {
            client->close();
        }
    }

    // These switches are read as each frame arrives, so a test can change the peer's behaviour in
    // the middle of a connection.
    bool answerHeartbeats = true;
    bool answerJoins = true;
    int joinDelayMs = 0;
    // The status the peer answers pushes with; none answered without one.
    std::optional<std::string> pushStatus;
    // Frames of all connections in order of arrival, never cleared, so counts add up across
    // reconnections.
    QList<PhoenixMessage> received;
    QList<QUrl> requestUrls;

private:
    void onFrame(QWebSocket* client, const QString& text) {
        auto message = PhoenixMessage::parse(text);
        ASSERT_TRUE(message.has_value()) << text.toStdString();
        // Recorded before the decision to answer, so a frame the peer leaves unanswered is counted
        // too.
        received.append(*message);
        const bool heartbeat = message->event == QLatin1String("heartbeat");
        const bool join = message->event == QLatin1String("phx_join");
        PhoenixMessage reply;
        // The reply repeats the request's references and topic, by which the client can match it
        // to what it sent.
        reply.joinRef = message->joinRef;
        reply.ref = message->ref;
        reply.topic = message->topic;
        reply.event = QStringLiteral("phx_reply");
        reply.payload = Json{{"status", "ok"}, {"response", Json::object()}};
        // The kind of frame picks the switch: a heartbeat looks at answerHeartbeats, a join at
        // answerJoins, and any other event is answered only when a push status is set.
        if (heartbeat ? answerHeartbeats : join ? answerJoins : pushStatus.has_value()) {
            if (!heartbeat && !join) {
                reply.payload["status"] = *pushStatus;
            }
            const QString text = reply.encode();
            // Even with no delay the reply leaves from the event loop, not from inside this
            // handler. With the client as the timer's context, a reply still waiting when the
            // client is destroyed is dropped instead of reaching a dead socket.
            QTimer::singleShot(join ? joinDelayMs : 0, client,
                               [client, text] { client->sendTextMessage(text); });
        }
    }

    QWebSocketServer m_server;
    QList<QWebSocket*> m_clients;
};

// Members are destroyed in reverse order, so the subscriptions go before the vectors their
// callbacks write to, and the client goes before the peer it talks to. Keep that order when adding
// members.
class SocketTest : public ::testing::Test {
protected:
    void SetUp() override { VcTransport::setPlainHttpAllowedForTesting(true); }
    void TearDown() override {
        // The client goes first, while the peer, the vectors and the plain-text setting it was
        // started under are still in place.
        socket.reset();
        VcTransport::setPlainHttpAllowedForTesting(false);
    }

    // Copies heartbeatInterval at the time of the call, so a test that wants another interval must
    // set it before start().
    PhoenixSocket::Options fastOptions() {
        PhoenixSocket::Options options;
        options.heartbeatInterval = heartbeatInterval;
        options.timeout = std::chrono::milliseconds(1000);
        // Notes the attempt number the socket passes in and answers 10 ms whatever it is, so
        // reconnection tests don't sit through the real schedule, which SocketSchedule checks by
        // itself.
        options.reconnectDelay = [this](int attempt) {
            attempts.push_back(attempt);
            return std::chrono::milliseconds(10);
        };
        return options;
    }
    // Short enough for a quick run, long enough for a loaded machine.
    std::chrono::milliseconds heartbeatInterval{500};

    void start(const QString& url) {
        // The plus and the ampersand in the token would change its meaning in a query string if
        // they were not escaped; the first test decodes the query to check that. The 7 is the user
        // id that ends up in the topic ChatUserChannel:7.
        socket = std::make_unique<OmbrixSocket>(7, url, QStringLiteral("ws-secret+token&1"), fastOptions());
        // Both streams are listened to before connect() is called, so the first state change
        // cannot be missed.
        stateSubscription = socket->connectionState().listen([this](bool open) { states.push_back(open); });
        notificationSubscription = socket->notifications().listen(
            [this](const StreamItem<ChatNotification>& item) { notifications.push_back(item); });
    }
    // Returns once a join has reached the peer; the client may not have read the reply yet.
    void connectNow(const QString& url) {
        start(url);
        ASSERT_TRUE(test::await(socket->connect()));
        ASSERT_TRUE(test::waitUntil([&] { return peer.count(QStringLiteral("phx_join")) >= 1; }));
    }

    test::LogCapture logs;
    PhoenixPeer peer;
    std::unique_ptr<OmbrixSocket> socket;
    // The numbers handed to reconnectDelay, one for each reconnection the socket schedules.
    std::vector<int> attempts;
    std::vector<bool> states;
    std::vector<StreamItem<ChatNotification>> notifications;
    Subscription stateSubscription;
    Subscription notificationSubscription;
};

TEST_F(SocketTest, OpensOnTheFirstHeartbeatAndJoinsTheUserChannel) {
    connectNow(peer.url(QStringLiteral("?tenant=a")));
    ASSERT_GE(peer.received.size(), 2);
    // The heartbeat has to come before any join, hence the check by position and not by count.
    EXPECT_EQ(peer.received[0].topic, QStringLiteral("phoenix"));
    EXPECT_EQ(peer.received[0].event, QStringLiteral("heartbeat"));
    const auto join = peer.lastJoin(QStringLiteral("ChatUserChannel:7"));
    ASSERT_TRUE(join.has_value());
    // A join's own reference doubles as its join reference; later pushes on the channel carry it,
    // as the push test below checks.
    EXPECT_EQ(join->joinRef, join->ref);
    EXPECT_EQ(join->payload, Json::object());
    const QUrlQuery query(peer.requestUrls.front());
    // The client adds "/websocket" to the path it was given and keeps the caller's query beside
    // its own parameters.
    EXPECT_EQ(peer.requestUrls.front().path(), QStringLiteral("/socket/websocket"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("tenant")), QStringLiteral("a"));
    // An unescaped ampersand would end the value at "ws-secret+token", so equality with the whole
    // token shows it was escaped.
    EXPECT_EQ(query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded),
              QStringLiteral("ws-secret+token&1"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("vsn")), QStringLiteral("2.0.0"));
    ASSERT_TRUE(test::waitUntil([&] { return !states.empty(); }));
    EXPECT_EQ(states, std::vector<bool>{true});
    // Looks only for the token's start, which escaping leaves unchanged, so a logged URL would be
    // caught as well as the bare token.
    EXPECT_FALSE(logs.records().join(QLatin1Char('\n')).contains(QStringLiteral("ws-secret")));
}

TEST_F(SocketTest, PushesBecomeNotificationsOrErrors) {
    connectNow(peer.url());
    const QString topic = QStringLiteral("ChatUserChannel:7");
    // Yields no item in the stream: the first notification checked below is the new message pushed
    // after it.
    peer.push(topic, QStringLiteral("reopen_conversation"), Json{{"reopenConversation", Json::object()}});
    peer.push(topic, QStringLiteral("new_message"),
              Json::parse(R"({"newMessage":{"data":{"id":7,"conversationId":3}}})"));
    peer.push(topic, QStringLiteral("status_update"),
              Json::parse(R"({"statusUpdate":{"conversationId":3,"status":"OPEN"}})"));
    // A key or an enum name the client does not know, at any depth, fails the whole
    // notification, as a value of the wrong type does.
    const char* refused[][2] = {
        {"status_update", R"({"statusUpdate":{"conversationId":3,"status":"PENDING_REVIEW"}})"},
        {"status_update", R"({"statusUpdate":{"conversationId":3,"status":"OPEN","newField":1}})"},
        {"new_message", R"({"newMessage":{"data":{"id":8,"messageType":"HOLOGRAM"}}})"},
        {"new_conversation", R"({"newConversation":{"data":{"id":4,"patient":{"id":1}}}})"},
        {"new_message", R"({"newMessage":{"data":{"id":"five"}}})"},
    };
    for (const auto& [event, payload] : refused) {
        peer.push(topic, QString::fromLatin1(event), Json::parse(payload));
    }
    // Two readable pushes and five refused ones make 7; the reopen push adds nothing.
    const std::size_t expected = 2 + std::size(refused);
    ASSERT_TRUE(test::waitUntil([&] { return notifications.size() >= expected; }));
    ASSERT_TRUE(notifications[0].value.has_value());
    EXPECT_TRUE(notifications[0].value->has_new_message());
    EXPECT_EQ(notifications[0].value->new_message().data().id(), 7U);
    EXPECT_EQ(notifications[0].value->new_message().data().conversation_id(), 3U);
    EXPECT_EQ(notifications[0].value->kind_case(), ChatNotification::kNewMessage);
    ASSERT_TRUE(notifications[1].value.has_value());
    EXPECT_EQ(notifications[1].value->status_update().status(), ::orvo_protobuf::chat::OPEN);
    // Items arrive in the order pushed, so refused[0] is notifications[2] and refused[4] is
    // notifications[6].
    for (std::size_t i = 2; i < expected; ++i) {
        EXPECT_FALSE(notifications[i].value.has_value()) << refused[i - 2][1];
        EXPECT_TRUE(notifications[i].error) << refused[i - 2][1];
    }
    // The error names the path of the offending value, both for an unknown enum name and for an
    // unknown key.
    EXPECT_TRUE(notifications[2].errorText.contains(QStringLiteral("$.statusUpdate.status")));
    EXPECT_TRUE(notifications[3].errorText.contains(QStringLiteral("$.statusUpdate.newField")));
    EXPECT_TRUE(notifications[6].errorText.contains(QStringLiteral("$.newMessage.data.id")));
    // Lets anything still queued arrive, so that an eighth item would show up in the count.
    test::drainEvents();
    EXPECT_EQ(notifications.size(), expected);
}

TEST_F(SocketTest, ServerCloseReconnectsAndJoinsTheUserChannelAgain) {
    connectNow(peer.url());
    const auto firstJoin = peer.lastJoin(QStringLiteral("ChatUserChannel:7"));
    peer.dropAll();
    ASSERT_TRUE(test::waitUntil([&] { return peer.count(QStringLiteral("phx_join")) >= 2; }));
    const auto secondJoin = peer.lastJoin(QStringLiteral("ChatUserChannel:7"));
    // The rejoin is a new request with a fresh reference, not the old frame sent again.
    EXPECT_NE(firstJoin->joinRef, secondJoin->joinRef);
    EXPECT_EQ(peer.count(QStringLiteral("phx_join"), QStringLiteral("ChatUserChannel:7")), 2);
    // Attempts count from 0, so the first reconnection after a working connection asks for the
    // shortest delay.
    EXPECT_EQ(attempts.front(), 0);
    ASSERT_TRUE(test::waitUntil([&] { return states.size() >= 3; }));
    EXPECT_EQ(states, (std::vector<bool>{true, false, true}));
    // Pushes after the reconnection still arrive.
    peer.push(QStringLiteral("ChatUserChannel:7"), QStringLiteral("notify_chime"),
              Json::parse(R"({"notifyChime":{"status":"OPEN"}})"));
    ASSERT_TRUE(test::waitUntil([&] { return !notifications.empty(); }));
    EXPECT_TRUE(notifications.back().value->has_notify_chime());
}

TEST_F(SocketTest, UnansweredHeartbeatClosesAndReconnects) {
    connectNow(peer.url());
    peer.answerHeartbeats = false;
    // The peer keeps the connection open and only falls silent, so a second connection can come
    // only from the client giving up on the first.
    ASSERT_TRUE(test::waitUntil([&] { return peer.connectionCount() >= 2; }, std::chrono::seconds(10)));
    ASSERT_TRUE(test::waitUntil([&] { return states.size() >= 2; }));
    EXPECT_FALSE(states[1]);
    // The failure is reported, and the socket keeps trying rather than giving up.
    ASSERT_TRUE(test::waitUntil([&] { return !notifications.empty(); }));
    // The failure travels through the notification stream as an error item, and the stream goes on
    // afterwards.
    EXPECT_TRUE(notifications.front().error);
    peer.answerHeartbeats = true;
    // Checks the latest state rather than a number of states, as how many tries were made before
    // the peer answered again depends on timing.
    ASSERT_TRUE(test::waitUntil([&] { return !states.empty() && states.back(); }));
    EXPECT_NE(socket->connection(), nullptr);
}

// Received messages that cost `cost` each to handle, as a room under a flood does.
void slowDown(PhoenixSocket& connection, std::chrono::microseconds cost) {
    // The capture copies the present handler before the assignment replaces it, so the wrapper
    // calls the old one and not itself. The handler must already be set, hence the call after
    // connectNow(). The sleep blocks the thread, and with it the peer's event loop.
    connection.onMessage = [inner = connection.onMessage, cost](const PhoenixMessage& message) {
        QThread::usleep(quint64(cost.count()));
        inner(message);
    };
}

// A burst that takes three heartbeat intervals to handle: the peer's prompt heartbeat replies
// keep the connection (queued behind the burst they would come a beat late, and a healthy
// connection would be dropped with what it still had to deliver), and a join sent meanwhile is
// answered before the burst is through, not timed out behind it.
TEST_F(SocketTest, ControlRepliesAreHandledAsTheyArriveWhileABurstIsQueued) {
    connectNow(peer.url());
    // 300 pushes at 5 ms each take 1500 ms, which is three of the 500 ms heartbeat intervals.
    slowDown(*socket->connection(), std::chrono::milliseconds(5));
    const int pushes = 300;
    for (int i = 1; i <= pushes; ++i) {
        peer.push(QStringLiteral("ChatUserChannel:7"), QStringLiteral("new_message"),
                  Json{{"newMessage", {{"data", {{"id", i}}}}}});
    }
    // Waits until the burst is being handled, so the join below is sent in the middle of it and
    // not ahead of it.
    ASSERT_TRUE(test::waitUntil([&] { return !notifications.empty(); }));
    auto events = socket->joinToConversation(9);
    std::optional<std::size_t> handledAtJoin;
    // Keeps the count from the first joined event only; a later one must not overwrite it.
    Subscription joined = events->joined().listen(
        [&](bool) { handledAtJoin = handledAtJoin ? handledAtJoin : std::optional(notifications.size()); });
    ASSERT_TRUE(test::waitUntil([&] { return notifications.size() == std::size_t(pushes); },
                                std::chrono::seconds(30)));
    ASSERT_TRUE(handledAtJoin.has_value());
    // Fewer than 300 handled at that moment means the join's reply did not wait behind the whole
    // burst.
    EXPECT_LT(*handledAtJoin, std::size_t(pushes));
    EXPECT_EQ(peer.count(QStringLiteral("phx_join"), QStringLiteral("ConversationChannel:9")), 1);
    EXPECT_GE(peer.count(QStringLiteral("heartbeat")), 3);
    // One connection and a single open state show that no heartbeat was taken as lost.
    EXPECT_EQ(peer.connectionCount(), 1);
    EXPECT_EQ(states, std::vector<bool>{true});
    for (int i = 0; i < pushes; ++i) {
        ASSERT_TRUE(notifications[std::size_t(i)].value.has_value());
        // Letting replies overtake the queue must not reorder the pushes: position i still holds
        // id i + 1.
        ASSERT_EQ(notifications[std::size_t(i)].value->new_message().data().id(), quint32(i + 1));
    }
}

// A burst followed by the peer's close: every push still queued when the close comes
// arrives, in order, before the loss is reported. No heartbeats meanwhile: one that reached
// the closing peer unread would make its kernel reset the connection, and a reset discards
// what this side had not yet read, which no client can deliver.
TEST_F(SocketTest, ABurstQueuedAtALossIsDeliveredInOrderBeforeIt) {
    // Set before connectNow(), since the socket's options copy the interval when it is built.
    heartbeatInterval = std::chrono::minutes(1);
    connectNow(peer.url());
    slowDown(*socket->connection(), std::chrono::microseconds(200));
    std::optional<std::size_t> arrivedAtLoss;
    Subscription loss = socket->connectionState().listen([&](bool open) {
        // Only the first loss counts; the client reconnects afterwards and could report others.
        if (!open && !arrivedAtLoss) {
            arrivedAtLoss = notifications.size();
        }
    });
    const int pushes = 600;
    // At 4096 characters each, the 600 messages carry 2,457,600 bytes of text, and the 200
    // microseconds added to each make at least 120 ms of handling.
    const std::string text(4096, 'x');
    for (int i = 1; i <= pushes; ++i) {
        peer.push(QStringLiteral("ChatUserChannel:7"), QStringLiteral("new_message"),
                  Json{{"newMessage", {{"data", {{"id", i}, {"text", text}}}}}});
    }
    // Follows the pushes without a turn of the event loop between, so the client has handled none
    // of them when the close is issued.
    peer.dropAll();
    ASSERT_TRUE(test::waitUntil([&] { return arrivedAtLoss.has_value(); }, std::chrono::seconds(20)));
    // All 600 had been delivered by the time the loss was reported, not merely some time later.
    EXPECT_EQ(*arrivedAtLoss, std::size_t(pushes));
    ASSERT_EQ(notifications.size(), std::size_t(pushes));
    for (int i = 0; i < pushes; ++i) {
        ASSERT_TRUE(notifications[std::size_t(i)].value.has_value());
        ASSERT_EQ(notifications[std::size_t(i)].value->new_message().data().id(), quint32(i + 1));
    }
}

TEST_F(SocketTest, StalledPeerIsRetriedUntilDisposed) {
    QTcpServer silent; // accepts, never upgrades
    // The system completes the TCP connection, but the WebSocket handshake gets no answer, so a
    // try can end only by the client's own time-out.
    silent.listen(QHostAddress::LocalHost, 0);
    start(QStringLiteral("ws://127.0.0.1:%1/socket").arg(silent.serverPort()));
    auto pending = socket->connect();
    // With a 1000 ms time-out and 10 ms between tries, a second entry fits well within the 10 s
    // allowed.
    ASSERT_TRUE(test::waitUntil([&] { return attempts.size() >= 2; }, std::chrono::seconds(10)));
    socket->dispose();
    // Disposal must end the connect() still waiting, here with a StateError; otherwise its caller
    // would wait for ever.
    EXPECT_THROW(test::await(std::move(pending)), StateError);
    EXPECT_THROW(socket->findChannel(QStringLiteral("ChatUserChannel:7")), StateError);
}

TEST_F(SocketTest, ConversationListenersShareOneJoinAndTheLastCancelDropsItWithoutLeave) {
    // A conversation cannot be joined before connect() has been called.
    EXPECT_THROW(OmbrixSocket(7, peer.url(), {}).joinToConversation(9), StateError);
    connectNow(peer.url());
    auto events = socket->joinToConversation(9);
    // Asking again for the same conversation returns the same stream object, which is how its
    // listeners come to share one join.
    EXPECT_EQ(socket->joinToConversation(9), events);
    std::vector<ConversationEvent> first;
    std::vector<ConversationEvent> second;
    Subscription a =
        events->listen([&](const ConversationEvents::Item& item) { first.push_back(*item.value); });
    Subscription b =
        events->listen([&](const ConversationEvents::Item& item) { second.push_back(*item.value); });
    const QString topic = QStringLiteral("ConversationChannel:9");
    ASSERT_TRUE(test::waitUntil([&] { return peer.count(QStringLiteral("phx_join"), topic) == 1; }));
    peer.push(topic, QStringLiteral("mark_read"),
              Json::parse(R"({"user_id":3,"message_id":9,"delivered_time":"2026-01-02T03:04:05Z",)"
                          R"("read_time":"2026-01-02T03:05:05Z"})"));
    // One push from the peer reaches both listeners, once each.
    ASSERT_TRUE(test::waitUntil([&] { return first.size() == 1 && second.size() == 1; }));
    EXPECT_EQ(first[0].event, ConversationChannelEvent::markRead);
    // The channel lives as long as it has a listener: the first cancel leaves it findable, the
    // second removes it at once.
    a.cancel();
    EXPECT_NE(socket->findChannel(topic), nullptr);
    b.cancel();
    EXPECT_EQ(socket->findChannel(topic), nullptr);
    test::drainEvents();
    // The channel is dropped on the client's side alone; the peer is sent no phx_leave.
    EXPECT_EQ(peer.count(QStringLiteral("phx_leave")), 0);
    EXPECT_EQ(peer.count(QStringLiteral("phx_join"), topic), 1);
}

// What became of a push, as its caller's await sees it.
QCoro::Task<std::optional<PhoenixReplyError::Kind>> outcomeOf(Completion<Json> reply) {
    // Turns the error into a value the tests can compare. An empty result means the reply was ok;
    // exceptions of other types pass through.
    try {
        co_await reply;
    } catch (const PhoenixReplyError& error) {
        co_return error.kind();
    }
    co_return std::nullopt;
}

TEST_F(SocketTest, APushWaitsForItsJoinAndItsOutcomeSaysWhetherItReachedTheService) {
    connectNow(peer.url());
    PhoenixSocket& connection = *socket->connection();
    const QString topic = OmbrixSocket::conversationChannelName(5);
    // Holds the join reply back for 300 ms, within the 1000 ms time-out, so the push below is made
    // while the channel is still joining.
    peer.joinDelayMs = 300;
    peer.pushStatus = "error";
    auto events = socket->joinToConversation(5);
    Subscription listening = events->listen([](const ConversationEvents::Item&) {});
    auto channel = socket->findChannel(topic);
    ASSERT_EQ(channel->state(), PhoenixChannel::State::joining);
    auto marked = outcomeOf(connection.push(channel, QStringLiteral("mark_read"), Json{{"message_id", 9}}));
    // Sent once the join is accepted, under that join's reference; an error reply is an answer.
    EXPECT_EQ(test::await(std::move(marked)), PhoenixReplyError::Kind::errorReply);
    ASSERT_EQ(peer.count(QStringLiteral("mark_read"), topic), 1);
    // The join had no reference until it was sent, so a push made early must take the reference
    // when it goes out, not when it is requested.
    EXPECT_EQ(peer.received.back().joinRef, peer.lastJoin(topic)->ref);

    // A join that is never answered: the push ends by its time-out and is never sent.
    peer.answerJoins = false;
    // A separate conversation is needed, because channel 5 has already joined and would send at
    // once.
    auto silent = socket->joinToConversation(6);
    Subscription listeningToSilent = silent->listen([](const ConversationEvents::Item&) {});
    auto unanswered = socket->findChannel(OmbrixSocket::conversationChannelName(6));
    EXPECT_EQ(
        test::await(outcomeOf(connection.push(unanswered, QStringLiteral("mark_read"), Json::object()))),
        PhoenixReplyError::Kind::timeout);
    // Dropped with its channel, it never reaches the service.
    auto dropped = outcomeOf(connection.push(unanswered, QStringLiteral("mark_read"), Json::object()));
    // Cancelling the only listener removes the channel, which ends the waiting push with a
    // connection error instead of letting it run to its time-out.
    listeningToSilent.cancel();
    EXPECT_EQ(test::await(std::move(dropped)), PhoenixReplyError::Kind::connection);
    test::drainEvents();
    // Covers both pushes on this channel, the one that timed out and the one that was dropped.
    EXPECT_EQ(peer.count(QStringLiteral("mark_read"), OmbrixSocket::conversationChannelName(6)), 0);
}

TEST_F(SocketTest, AConversationStreamOutlivingItsSocketIsNotJoined) {
    connectNow(peer.url());
    auto events = socket->joinToConversation(5);
    Subscription listening = events->listen([](const ConversationEvents::Item&) {});
    // The stream and its subscription both outlive the socket here, so isJoined() has to answer
    // without reaching into the destroyed one.
    socket.reset();
    EXPECT_FALSE(events->isJoined());
}

TEST(SocketSchedule, DelaysGrowToThirtyTwoSecondsPlusUnderOneSecond) {
    // Indexed by attempt: 0 waits nothing, then the delay doubles from 1 s until attempt 6 reaches
    // 32 s, where it stays. Attempt 4 gives 8 s, or 8.999 s with the 999 ms extra.
    const int seconds[] = {0, 1, 2, 4, 8, 16, 32, 32, 32};
    for (int attempt = 0; attempt < int(std::size(seconds)); ++attempt) {
        EXPECT_EQ(PhoenixSocket::scheduleDelay(attempt, 0), std::chrono::seconds(seconds[attempt]))
            << attempt;
        EXPECT_EQ(PhoenixSocket::scheduleDelay(attempt, 999),
                  std::chrono::seconds(seconds[attempt]) + std::chrono::milliseconds(999));
        // The random part differs from call to call, so only its bounds are checked: the base
        // included, one second more excluded.
        const auto random = PhoenixSocket::randomizedDelay(attempt);
        EXPECT_GE(random, std::chrono::seconds(seconds[attempt]));
        EXPECT_LT(random, std::chrono::seconds(seconds[attempt]) + std::chrono::seconds(1));
    }
}

TEST(ConversationEventRecords, ReadFromPayloads) {
    const MarkReadEvent read = MarkReadEvent::fromMap(Json::parse(
        R"({"user_id":3,"message_id":9,"delivered_time":"2026-01-02T03:04:05Z","read_time":"2026-01-02T03:05:05Z"})"));
    EXPECT_EQ(read.messageId, 9);
    // 03:05:05 less 03:04:05 is 60 seconds, which shows that the two times were not swapped or
    // read as one.
    EXPECT_EQ(read.readTime.toSecsSinceEpoch() - read.deliveredTime.toSecsSinceEpoch(), 60);
    EXPECT_TRUE(
        read.toString().startsWith(QStringLiteral("MarkReadEvent{userId: 3, messageId: 9, deliveredTime: ")));
    EXPECT_THROW(
        MarkDeliveredEvent::fromMap(Json::parse(R"({"user_id":"3","message_id":9,"delivered_time":"x"})")),
        JsonReadError);
    // This event's fields sit under "data", with the conversation id as a string; the same fields
    // without that wrapper are refused below.
    const IsTypingEvent typing =
        IsTypingEvent::fromMap(Json::parse(R"({"data":{"user":4,"conversation":"12","typing":true}})"));
    EXPECT_EQ(typing.toString(),
              QStringLiteral("IsTypingEvent{userId: 4, conversationId: 12, isTyping: true}"));
    EXPECT_THROW(IsTypingEvent::fromMap(Json::parse(R"({"user":4,"conversation":"12","typing":true})")),
                 JsonReadError);
    try {
        // phx_close belongs to the channel protocol and is no conversation event, so the lookup
        // throws instead of returning a default.
        conversationChannelEventFromValue(QStringLiteral("phx_close"));
        FAIL();
    } catch (const ArgumentError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Unknown ConversationChannelEvents value: phx_close"));
    }
    EXPECT_EQ(toString(ConversationChannelEvent::markRead),
              QStringLiteral("ConversationChannelEvent.markRead"));
}

// Overrides six hooks, each adding its own name, so the joined list shows which hook ran and
// whether more than one did.
class RecordingHandler : public ChatNotificationHandler {
public:
    QStringList calls;

protected:
    void onAssigneeUpdate(const pb::ampq::chat::AssigneeUpdate&) override {
        calls << QStringLiteral("assignee");
    }
    void onNewConversation(const pb::ampq::chat::NewConversation&) override {
        calls << QStringLiteral("conversation");
    }
    void onNewMessage(const pb::ampq::chat::NewMessage&) override { calls << QStringLiteral("message"); }
    void onNotifyChime(const pb::ampq::chat::NotifyChime&) override { calls << QStringLiteral("chime"); }
    void onReassignConversation(const pb::ampq::chat::ReassignConversation&) override {
        calls << QStringLiteral("reassign");
    }
    void onStatusUpdate(const pb::ampq::chat::StatusUpdate&) override { calls << QStringLiteral("status"); }
};

TEST(ChatNotificationDispatch, OneHookForTheMemberSet) {
    // An empty object is enough to mark a member as set, so the hook is chosen by presence and not
    // by content. The last two payloads are read without error yet reach no hook.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"assigneeUpdate":{}})", "assignee"},
        {R"({"newConversation":{}})", "conversation"},
        {R"({"newMessage":{}})", "message"},
        {R"({"notifyChime":{}})", "chime"},
        {R"({"reassignConversation":{}})", "reassign"},
        {R"({"statusUpdate":{}})", "status"},
        {R"({"reopenConversation":{}})", ""},
        {R"({"chime":true})", ""},
    };
    for (const auto& [payload, hook] : cases) {
        // A new handler for each case keeps one payload's calls out of the next comparison.
        RecordingHandler handler;
        handler.handleChatNotification(
            ProtoJson::read<ChatNotification>(Json::parse(payload), UnknownFields::refuse));
        EXPECT_EQ(handler.calls.join(QLatin1Char(',')), QString::fromLatin1(hook)) << payload;
    }
}

} // namespace
} // namespace orvo::vc
