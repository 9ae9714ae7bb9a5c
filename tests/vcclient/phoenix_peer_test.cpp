// The official Phoenix JavaScript client beside ours on the stand-in's channel socket: both
// join the agent's user channel, both see the same push, and both rejoin after the server
// drops every socket.
#include "api/networking/networking.h"
#include "support/bounded_await.h"
#include "support/local_service.h"
#include "support/phoenix_peer_process.h"
#include "support/test_support.h"
#include "vcclient/agent_chats.h"
#include "vcclient/ombrix_socket.h"

#include <gtest/gtest.h>

namespace orvo::vc {
namespace {

using namespace std::chrono_literals;
namespace pb = ::orvo_protobuf;

TEST(PhoenixPeer, TheOfficialClientAndOursJoinTheUserChannelSeeTheSamePushAndRejoinAfterADrop) {
    ASSERT_TRUE(test::PhoenixPeerProcess::installed())
        << "the Phoenix test peer is missing: run scripts/setup ("
        << test::PhoenixPeerProcess::nodeModules().toStdString() << ")";
    test::LocalService service{test::LocalService::Settings{.caSigned = true}};
    // Done before the first request, so that our side accepts the service's certificate by its
    // fingerprint; the Node process gets the CA file through its environment instead.
    Networking::acceptCertificate(service.fingerprint(), QStringLiteral("127.0.0.1"), service.port());
    const auto state = [&] {
        return service.control(QStringLiteral("GET"), QStringLiteral("/__test/vc/state"));
    };
    auto chats = AgentChats::build(VcDeviceInfo{}, service.host(), std::make_shared<OmbrixLogger>());
    const auto reply = test::await(chats->virtualConversationsApi().signIn(
        BaseAuthApi::signInRequest(QStringLiteral("alice@orvo.test"), QStringLiteral("alice-Password-1"))));
    const auto& session = reply.data().auth_session();
    const QString wsUrl = QString::fromStdString(reply.data().peer_props().ws_url());
    const QString token = QString::fromStdString(session.ws_token());
    const QString topic = QStringLiteral("ChatUserChannel:%1").arg(session.user().chat_user_id());

    PhoenixSocket::Options options;
    // Short times keep the reconnect well inside the 20 s waits below; the delay is 50 ms whatever
    // the attempt number.
    options.heartbeatInterval = 300ms;
    options.timeout = 1500ms;
    options.reconnectDelay = [](int) { return std::chrono::milliseconds(50); };
    OmbrixSocket ours(session.user().chat_user_id(), wsUrl, token, options);
    std::vector<ChatNotification> seen;
    Subscription listening = ours.notifications().listen([&](const StreamItem<ChatNotification>& item) {
        // Items without a value are passed over, so the size of seen can be compared with the
        // number of pushes.
        if (item.value) {
            seen.push_back(*item.value);
        }
    });
    std::vector<bool> open;
    Subscription watching = ours.connectionState().listen([&](bool up) { open.push_back(up); });
    ASSERT_TRUE(test::awaitWithin(ours.connect(), 10s, "our socket's first open"));

    test::PhoenixPeerProcess theirs(QStringLiteral(ORVO_VC_SOURCE_DIR "/tests/support/phoenix_peer.js"),
                                    wsUrl, token, topic, service.caCertificatePath());
    ASSERT_TRUE(theirs.waitFor([&] { return theirs.count("joined") == 1; }, 20s)) << "the JS client joins";
    // Node's joined event says nothing about our own join, so the server's member count has to
    // reach 2 before a push can be expected at both clients.
    ASSERT_TRUE(test::waitUntil(
        [&] { return state()["socket"]["members"].value(topic.toStdString(), 0) == 2; }, 10s));

    const auto push = [&](quint32 id) {
        const Json message{{"id", id}, {"conversationId", 11}, {"text", "hello"}, {"messageType", "TEXT"}};
        // The reply tells how many sockets the push reached; a missing count reads as 0 and fails
        // the expectation.
        const Json delivered = service.control(
            QStringLiteral("POST"), QStringLiteral("/__test/vc/push"),
            Json{{"topic", topic.toStdString()},
                 {"event", "new_message"},
                 {"payload", {{"recipientIds", Json::array({2001})}, {"newMessage", {{"data", message}}}}}});
        EXPECT_EQ(delivered.value("delivered", 0), 2);
    };
    push(7001);
    // This wait also serves our own socket: waitFor runs the Qt event loop between checks, which
    // lets our listener fill seen while the child's output is read.
    ASSERT_TRUE(theirs.waitFor([&] { return theirs.count("message") == 1 && seen.size() == 1; }, 10s));
    EXPECT_EQ(theirs.events().back()["name"], "new_message");
    EXPECT_EQ(theirs.events().back()["payload"]["newMessage"]["data"]["id"], 7001);
    EXPECT_EQ(seen[0].new_message().data().id(), 7001u);

    // The server drops every socket: both come back and join again.
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/vc/configure"),
                    Json{{"drop_sockets", true}});
    ASSERT_TRUE(theirs.waitFor([&] { return theirs.count("joined") == 2; }, 20s)) << "the JS client rejoins";
    // A history of true, false, true passes, while a lone true left from the first open does not.
    ASSERT_TRUE(test::waitUntil([&] { return open.size() >= 2 && open.back(); }, 20s)) << "ours rejoins";
    // An open connection is not yet a joined topic, so the server is asked again before the second
    // push, which expects to reach 2 sockets.
    ASSERT_TRUE(test::waitUntil(
        [&] { return state()["socket"]["members"].value(topic.toStdString(), 0) == 2; }, 10s));
    EXPECT_GE(theirs.count("close"), 1);
    push(7002);
    // Both counts run on from the first push, so 2 means exactly one more message at each client,
    // and seen[1] is the new one.
    ASSERT_TRUE(theirs.waitFor([&] { return theirs.count("message") == 2 && seen.size() == 2; }, 10s));
    EXPECT_EQ(seen[1].new_message().data().id(), 7002u);
    ours.dispose();
    // The acceptance was made through a static call and is not tied to an object of this test, so
    // it is cleared for whatever runs next in the process.
    Networking::forgetAcceptedCertificatesForTesting();
}

} // namespace
} // namespace orvo::vc
