// The agent's service session and the socket owner, against the stand-in over TLS.
#include "api/networking/networking.h"
#include "api/networking/server_hosts.h"
#include "features/ombrix/ombrix_auth_cubit.h"
#include "features/ombrix/ombrix_manager.h"
#include "features/ombrix/ombrix_message_text.h"
#include "foundation/errors/argument_error.h"
#include "support/bounded_await.h"
#include "support/local_service.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

namespace pb = ::orvo_protobuf;

// One row of the table below. The name becomes part of the generated test's name, so it has to be
// unique and made of letters and digits only.
struct TextCase {
    const char* name;
    const char* text;
    const char* shown;
};

class OmbrixMessageTextTest : public ::testing::TestWithParam<TextCase> {};

// By the table, the text is trimmed first and only then judged by its first character. A leading
// brace means JSON, of which just a string under "text" is shown; broken JSON, a missing key or a
// number there shows nothing. Text starting otherwise stays as it is, so "[1,2]" and "a {b}" come
// back whole.
TEST_P(OmbrixMessageTextTest, ShowsTheTrimmedTextOrTheJsonText) {
    pb::chat::Message message;
    message.set_text(GetParam().text);
    EXPECT_EQ(ombrixMessageText(message), QString::fromUtf8(GetParam().shown));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, OmbrixMessageTextTest,
    ::testing::Values(TextCase{"Blanks", "  hello \n", "hello"}, TextCase{"Empty", "   ", ""},
                      TextCase{"JsonText", R"( {"text":"Hi","extra":1} )", "Hi"},
                      TextCase{"NotJson", "{not json", ""}, TextCase{"NoText", R"({"other":"Hi"})", ""},
                      TextCase{"TextNotText", R"({"text":5})", ""}, TextCase{"JsonArray", "[1,2]", "[1,2]"},
                      TextCase{"BraceLater", "a {b}", "a {b}"}),
    [](const auto& info) { return std::string(info.param.name); });

class OmbrixSessionTest : public ::testing::Test {
protected:
    // The shared statics (bus, manager, hosts, accepted certificates) are set before the holder is
    // made, so it cannot pick up values left by an earlier test.
    void SetUp() override {
        // A sign-out held on the bus from an earlier test would reach the new holder.
        AuthorizationEventsBlocMixin::resetBusForTesting();
        OmbrixManager::resetForTesting();
        vc::PhoenixSocket::Options options;
        // Short times keep the tests quick. The reconnect delay ignores its argument, so it is 20
        // ms every time.
        options.heartbeatInterval = std::chrono::milliseconds(300);
        options.timeout = std::chrono::milliseconds(1500);
        options.reconnectDelay = [](int) { return std::chrono::milliseconds(20); };
        OmbrixManager::setSocketOptionsForTesting(options);
        // The current hosts are copied and only the development host is replaced, so the other
        // entries keep their values.
        ServerHosts hosts = ServerHosts::current();
        hosts.developmentHost = service.host();
        ServerHosts::setForTesting(hosts);
        Networking::acceptCertificate(service.fingerprint(), QStringLiteral("127.0.0.1"), service.port());
        holder = std::make_unique<OmbrixAuthCubit>();
    }
    void TearDown() override {
        // The close is awaited while the service is still running, and the holder is destroyed
        // before the shared statics it used are reset.
        test::await(holder->close());
        holder.reset();
        AuthorizationEventsBlocMixin::resetBusForTesting();
        OmbrixManager::resetForTesting();
        ServerHosts::setForTesting(std::nullopt);
        Networking::forgetAcceptedCertificatesForTesting();
    }
    Json vcState() { return service.control(QStringLiteral("GET"), QStringLiteral("/__test/vc/state")); }
    // A topic missing from the members counts as 0, which lets the tests poll this until the join
    // arrives.
    int members(const std::string& topic) { return vcState()["socket"]["members"].value(topic, 0); }

    // Members are destroyed in reverse order, so the service declared first outlives the log
    // capture and the holder.
    test::LocalService service;
    test::LogCapture logs;
    std::unique_ptr<OmbrixAuthCubit> holder;
    OmbrixAuthCubit& cubit() { return *holder; }
};

TEST_F(OmbrixSessionTest, TheManagerRefusesUseBeforeItsFirstInitialize) {
    try {
        OmbrixManager::chatNotifications();
        // Reached only when the call above did not throw; the message check alone would pass
        // silently in that case.
        FAIL() << "no instance, yet a stream";
    } catch (const StateError& error) {
        EXPECT_EQ(error.message(), OmbrixManager::kNotInitialized);
    }
    EXPECT_THROW(OmbrixManager::dispose(), StateError);
}

TEST_F(OmbrixSessionTest, WithoutAClientOrSessionTheClientIsRefusedWithItsReason) {
    try {
        cubit().agentChats();
        FAIL();
    } catch (const StateError& error) {
        EXPECT_EQ(error.message(), OmbrixAuthCubit::kNotInitialized);
    }
    // Before initialize there is no client to sign in with: the call still completes, leaves one
    // warning and does not move the state from initial.
    test::await(cubit().authorize(QStringLiteral("alice@orvo.test"), QStringLiteral("alice-Password-1")));
    EXPECT_EQ(logs.count(QStringLiteral("AgentChats is not initialized. Call initialize() method first"),
                         AppLogLevel::warn),
              1);
    EXPECT_EQ(cubit().state().status, StateStatus::initial);

    // With a client but a wrong password the state turns to failure, and the refusal changes its
    // reason from "not initialized" to "not authorized". The manager must stay uninitialized, as
    // only a session may open the socket.
    cubit().initialize(QStringLiteral("alice@orvo.test"));
    test::await(cubit().authorize(QStringLiteral("alice@orvo.test"), QStringLiteral("wrong")));
    EXPECT_EQ(cubit().state().status, StateStatus::failure);
    EXPECT_FALSE(cubit().isAuthorized());
    EXPECT_EQ(logs.count(QStringLiteral("Error while authorizing agent chats"), AppLogLevel::error), 1);
    try {
        cubit().agentChats();
        FAIL();
    } catch (const StateError& error) {
        EXPECT_EQ(error.message(), OmbrixAuthCubit::kNotAuthorized);
    }
    EXPECT_FALSE(OmbrixManager::isInitialized());
}

TEST_F(OmbrixSessionTest, TwoCallsAtOnceSignInOnceAndOpenOneSocketOnTheUsersChannel) {
    cubit().initialize(QStringLiteral("alice@orvo.test"));
    auto first = cubit().authorize(QStringLiteral("alice@orvo.test"), QStringLiteral("alice-Password-1"));
    // Started before the first call is awaited, so the two overlap; the service's own counters
    // below show whether they shared one sign-in.
    auto second = cubit().authorize(QStringLiteral("alice@orvo.test"), QStringLiteral("alice-Password-1"));
    test::awaitWithin(std::move(first), std::chrono::seconds(10), "the first authorize");
    test::awaitWithin(std::move(second), std::chrono::seconds(10), "the second authorize");
    EXPECT_EQ(cubit().state().status, StateStatus::success);
    EXPECT_EQ(cubit().sessionUserId(), QStringLiteral("501"));
    // The join is polled for, since a finished authorize does not by itself show that the service
    // has counted the member.
    ASSERT_TRUE(test::waitUntil([&] { return members("ChatUserChannel:2001") == 1; }));
    test::await(cubit().authorize(QStringLiteral("alice@orvo.test"), QStringLiteral("alice-Password-1")));
    // One entry after three calls means only the last, made with the session in place, took this
    // path; the overlapping second call did not.
    EXPECT_EQ(logs.count(QStringLiteral("Ombrix is already authorized."), AppLogLevel::info), 1);
    const Json state = vcState();
    EXPECT_EQ(state["sign_ins"], 1);
    EXPECT_EQ(state["socket"]["opened"], 1);
    // The password and the socket token stay out of the log.
    const QString log = logs.records().join(QLatin1Char('\n'));
    EXPECT_FALSE(log.contains(QStringLiteral("alice-Password-1")));
    EXPECT_FALSE(log.contains(QString::fromStdString(cubit().state().session->ws_token())));
    EXPECT_FALSE(log.contains(QString::fromStdString(cubit().state().session->access_token())));
}

TEST_F(OmbrixSessionTest, MarksGoOnTheJoinedConversationChannelOnly) {
    cubit().initialize(QStringLiteral("alice@orvo.test"));
    test::await(cubit().authorize(QStringLiteral("alice@orvo.test"), QStringLiteral("alice-Password-1")));
    ASSERT_TRUE(test::waitUntil([&] { return members("ChatUserChannel:2001") == 1; }));
    // Conversation 12 was never connected, so the mark ends in an error entry. The wait for
    // exactly one push further down also shows that this mark was not sent later.
    OmbrixManager::markMessageRead(12, 5003);
    EXPECT_EQ(
        logs.count(QStringLiteral("Could not send conversation event ConversationChannelEvent.markRead to "
                                  "conversation 12. Channel not found."),
                   AppLogLevel::error),
        1);
    auto events = OmbrixManager::connectToConversation(11);
    Subscription listening = events->listen([](const vc::ConversationEvents::Item&) {});
    // The channel may not be found at first, so the null check comes before its state is read.
    // Waiting for joined separates this test from the next one, where the mark is made earlier.
    ASSERT_TRUE(test::waitUntil([&] {
        auto channel =
            OmbrixManager::socketForTesting()->findChannel(QStringLiteral("ConversationChannel:11"));
        return channel && channel->state() == vc::PhoenixChannel::State::joined;
    }));
    OmbrixManager::markMessageDelivered(11, 5001);
    ASSERT_TRUE(test::waitUntil([&] { return vcState()["socket"]["pushes"].size() == 1; }));
    const Json push = vcState()["socket"]["pushes"][0];
    EXPECT_EQ(push["topic"], "ConversationChannel:11");
    EXPECT_EQ(push["event"], "mark_delivered");
    EXPECT_EQ(push["payload"]["message_id"], 5001);
    // A time without an offset is parsed as local time, so the difference below holds only if
    // local time was sent. In a zone two hours from UTC, a UTC time without its Z would be 7200
    // seconds off and fail the 60-second limit.
    const QDateTime sent =
        QDateTime::fromString(QString::fromStdString(push["payload"]["time"]), Qt::ISODateWithMs);
    EXPECT_TRUE(sent.isValid());
    EXPECT_LT(qAbs(sent.secsTo(QDateTime::currentDateTime())), 60);
    EXPECT_FALSE(QString::fromStdString(push["payload"]["time"]).endsWith(QLatin1Char('Z')));
    // The success entry is awaited separately, because the service recording the push does not
    // mean the client has logged it yet.
    ASSERT_TRUE(test::waitUntil([&] {
        return logs.count(QStringLiteral("Ombrix conversation event sent successfully."),
                          AppLogLevel::info) == 1;
    }));
}

TEST_F(OmbrixSessionTest, AMarkMadeWhileTheChannelIsStillJoiningGoesOnceTheJoinIsAccepted) {
    cubit().initialize(QStringLiteral("alice@orvo.test"));
    test::await(cubit().authorize(QStringLiteral("alice@orvo.test"), QStringLiteral("alice-Password-1")));
    ASSERT_TRUE(test::waitUntil([&] { return members("ChatUserChannel:2001") == 1; }));
    // The delay has to be set before connecting. At 400 ms it leaves room to mark during the join,
    // yet stays well under the 1500 ms socket timeout from SetUp.
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/vc/configure"),
                    Json{{"join_delay_ms", 400}});
    auto events = OmbrixManager::connectToConversation(11);
    Subscription listening = events->listen([](const vc::ConversationEvents::Item&) {});
    // There is deliberately no wait between connecting and marking: the mark has to be held until
    // the join is accepted, then sent once.
    OmbrixManager::markMessageDelivered(11, 5001);
    ASSERT_TRUE(test::waitUntil([&] { return vcState()["socket"]["pushes"].size() == 1; }));
    const Json push = vcState()["socket"]["pushes"][0];
    EXPECT_EQ(push["topic"], "ConversationChannel:11");
    EXPECT_EQ(push["event"], "mark_delivered");
    EXPECT_EQ(push["payload"]["message_id"], 5001);
    ASSERT_TRUE(test::waitUntil([&] {
        return logs.count(QStringLiteral("Ombrix conversation event sent successfully."),
                          AppLogLevel::info) == 1;
    }));
    EXPECT_EQ(logs.count(QStringLiteral("Got error when sending"), AppLogLevel::warn), 0);
}

TEST_F(OmbrixSessionTest, SignOutDropsTheClientAndTheSocketAndASignInInFlightStartsNone) {
    cubit().initialize(QStringLiteral("alice@orvo.test"));
    test::await(cubit().authorize(QStringLiteral("alice@orvo.test"), QStringLiteral("alice-Password-1")));
    ASSERT_TRUE(test::waitUntil([&] { return members("ChatUserChannel:2001") == 1; }));
    AuthorizationEventsBlocMixin::emitSignOut();
    ASSERT_TRUE(test::waitUntil([&] { return cubit().state().status == StateStatus::initial; }));
    try {
        cubit().agentChats();
        FAIL();
    } catch (const StateError& error) {
        // The reason is "not initialized" rather than "not authorized", so sign-out drops the
        // client along with the session, and initialize is needed again before the next sign-in.
        EXPECT_EQ(error.message(), OmbrixAuthCubit::kNotInitialized);
    }
    // "open" counts the sockets open now, while "opened" keeps the running total, which is why the
    // last check of this test still expects 1.
    ASSERT_TRUE(test::waitUntil([&] { return vcState()["socket"]["open"] == 0; }));

    // A sign-in still waiting for its reply when the user signs out opens nothing.
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/vc/configure"),
                    Json{{"delay_ms", {{"/api/apps/vc/sign_in", 400}}}});
    cubit().initialize(QStringLiteral("alice@orvo.test"));
    auto pending = cubit().authorize(QStringLiteral("alice@orvo.test"), QStringLiteral("alice-Password-1"));
    // The sign-out is emitted while the reply is held back for 400 ms, so the sign-in finishes
    // into a holder that has already been signed out.
    AuthorizationEventsBlocMixin::emitSignOut();
    // Taken after the sign-out and used only for comparison: the same pointer at the end means the
    // late reply created no new socket.
    const vc::OmbrixSocket* disposed = OmbrixManager::socketForTesting();
    test::awaitWithin(std::move(pending), std::chrono::seconds(10), "the interrupted authorize");
    // Draining runs work still queued after the sign-in ended, so a late state change would show
    // before the checks.
    test::drainEvents();
    EXPECT_EQ(cubit().state().status, StateStatus::initial);
    EXPECT_FALSE(cubit().isAuthorized());
    EXPECT_EQ(OmbrixManager::socketForTesting(), disposed);
    EXPECT_EQ(vcState()["socket"]["opened"], 1);
}

} // namespace
} // namespace orvo
