// The client against the stand-in's virtual-conversation service, over TLS: sign-in,
// lists by tab and page, the changes that the socket announces, and peers that stall,
// lie or come two at once.
#include "api/http/http_error.h"
#include "api/networking/networking.h"
#include "support/bounded_await.h"
#include "support/local_service.h"
#include "support/test_support.h"
#include "vcclient/agent_chats.h"
#include "vcclient/ombrix_socket.h"
#include "vcclient/proto_json.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

namespace orvo::vc {
namespace {

namespace pb = ::orvo_protobuf;
using Api = VirtualConversationsApi;

// Both names are constant, so entries built here differ only by id, chatUserId and type.
Json participant(int id, int chatUserId, const char* type) {
    return Json{
        {"id", id}, {"chatUserId", chatUserId}, {"type", type}, {"firstName", "P"}, {"lastName", "Q"}};
}

// A conversation of widget 1 whose last message is `minute` minutes past nine.
Json conversation(int id, const char* status, int minute, int assigneeId = 501, int userId = 501) {
    // The assignee's chat user id is the user id plus 1500, so 501 gives 2001 and 502 gives 2002,
    // the ids the sign-in and assignment tests expect. The last message takes a hundred times the
    // conversation's id, and minute 4 is padded to "09:04" to keep the timestamp well formed, so
    // the minute must stay within 0 to 59.
    return Json{
        {"id", id},
        {"status", status},
        {"assignee", participant(assigneeId, assigneeId + 1500, "USER")},
        {"participants", Json::array()},
        {"chatWidgetId", 1},
        {"userId", userId},
        {"lastMessage",
         {{"id", id * 100},
          {"createdAt",
           QStringLiteral("2026-01-05T09:%1:00.000Z").arg(minute, 2, 10, QLatin1Char('0')).toStdString()}}}};
}

// The fixture gives each test its own service, because gtest builds a new fixture object per test.
// Exact counts such as two sign-ins or one renewal rest on that. Clients are made by the tests
// themselves, while sockets opened through connect belong to the fixture.
class VcStandIn : public ::testing::Test {
protected:
    void SetUp() override {
        // This has to come before the test body, since the first request already goes over TLS and
        // needs the fingerprint accepted for this address and port.
        Networking::acceptCertificate(service.fingerprint(), QStringLiteral("127.0.0.1"), service.port());
    }
    void TearDown() override {
        // The sockets go while the service still runs and its certificate is still accepted.
        sockets.clear();
        // Accepted certificates are kept outside the fixture, through static calls, so they would
        // otherwise carry over into the next test.
        Networking::forgetAcceptedCertificatesForTesting();
    }

    // Every call builds a separate client with its own session. The sign-in test relies on this:
    // its second client is refused although the first is signed in.
    std::unique_ptr<AgentChats> client() {
        return AgentChats::build(VcDeviceInfo{}, service.host(), std::make_shared<OmbrixLogger>());
    }
    // Blocks until the reply is there and lets the HttpError of a refused sign-in through to the
    // test. The defaults sign in alice, user 501 with chat user 2001.
    pb::auth::response::SignIn signIn(AgentChats& chats, const char* email = "alice@orvo.test",
                                      const char* password = "alice-Password-1") {
        return test::await(chats.virtualConversationsApi().signIn(
            BaseAuthApi::signInRequest(QString::fromLatin1(email), QString::fromLatin1(password))));
    }
    // Each call fetches a new snapshot, so a wait has to call it inside its condition; a stored
    // copy would never change.
    Json state() { return service.control(QStringLiteral("GET"), QStringLiteral("/__test/vc/state")); }
    void seed(const Json& body) {
        service.control(QStringLiteral("POST"), QStringLiteral("/__test/vc/seed"), body);
    }
    // A test that needs normal service back sends the same key again, such as heartbeat_replies
    // true or an empty raw_replies.
    void configure(const Json& body) {
        service.control(QStringLiteral("POST"), QStringLiteral("/__test/vc/configure"), body);
    }

    // Short times let heartbeat loss and reconnection happen well within the ten seconds the tests
    // allow. The reconnect delay ignores its argument and stays at 20 ms, so repeated tries do not
    // slow down.
    static PhoenixSocket::Options fastOptions() {
        PhoenixSocket::Options options;
        options.heartbeatInterval = std::chrono::milliseconds(300);
        options.timeout = std::chrono::milliseconds(1500);
        options.reconnectDelay = [](int) { return std::chrono::milliseconds(20); };
        return options;
    }
    // A socket of the signed-in session, connected and joined to its user channel.
    OmbrixSocket& connect(const pb::auth::response::SignIn& reply, std::vector<ChatNotification>& into) {
        // The user id, address and token all come from the one sign-in reply, so the socket
        // belongs to exactly that session.
        const auto& session = reply.data().auth_session();
        sockets.push_back(std::make_unique<OmbrixSocket>(
            session.user().chat_user_id(), QString::fromStdString(reply.data().peer_props().ws_url()),
            QString::fromStdString(session.ws_token()), fastOptions()));
        // The vector holds pointers, so this reference stays valid when a second connect makes the
        // vector grow.
        OmbrixSocket& socket = *sockets.back();
        // Listening starts before the connection opens, so nothing announced early is missed. The
        // target vector is captured by reference and has to stay alive for as long as the socket
        // can deliver to it.
        subscriptions.push_back(
            socket.notifications().listen([&into](const StreamItem<ChatNotification>& item) {
                // Items without a value are passed over, so the size of the vector counts
                // notifications alone.
                if (item.value) {
                    into.push_back(*item.value);
                }
            }));
        // EXPECT is used because the ASSERT macros return nothing and cannot stand in a function
        // that returns a reference. A failed open is therefore recorded and the function goes on.
        EXPECT_TRUE(test::awaitWithin(socket.connect(), std::chrono::seconds(10), "the socket's first open"));
        const std::string topic = "ChatUserChannel:" + std::to_string(session.user().chat_user_id());
        // An open socket is not yet a joined one. Waiting for the service to count the member
        // makes sure that a change made right after this call is announced here too. The count
        // reads as 0 while the topic is not listed.
        EXPECT_TRUE(test::waitUntil([&] { return state()["socket"]["members"].value(topic, 0) >= 1; }));
        return socket;
    }

    // Declared first and so destroyed last: sockets and subscriptions are gone before the service
    // stops.
    test::LocalService service;
    std::vector<std::unique_ptr<OmbrixSocket>> sockets;
    std::vector<Subscription> subscriptions;
};

// The first client shows what a good sign-in yields and that its session then serves calls. The
// second shows that a refused sign-in leaves the client without one.
TEST_F(VcStandIn, SignInGivesTheSessionAndTheSocketAddressAndRefusesAWrongPassword) {
    auto chats = client();
    const auto reply = signIn(*chats);
    const auto& session = reply.data().auth_session();
    EXPECT_EQ(session.user().id(), "501");
    EXPECT_EQ(session.user().chat_user_id(), 2001U);
    EXPECT_FALSE(session.ws_token().empty());
    EXPECT_EQ(QString::fromStdString(reply.data().peer_props().ws_url()),
              QStringLiteral("wss://%1/socket").arg(service.host()));
    // The bearer of the sign-in now serves the resources.
    EXPECT_EQ(test::await(chats->virtualConversationsApi().getChatWidgetsList(Api::chatWidgetsRequest()))
                  .data_size(),
              2);

    // The second client never gets a session, so its widget call below must fail with 401 as well,
    // whatever the first client holds.
    auto other = client();
    try {
        signIn(*other, "alice@orvo.test", "wrong");
        FAIL() << "a wrong password signed in";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.statusCode(), 401);
    }
    try {
        test::await(other->virtualConversationsApi().getChatWidgetsList(Api::chatWidgetsRequest()));
        FAIL() << "a call without a session was served";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.statusCode(), 401);
    }
    // The refused attempt is counted too: one accepted sign-in and one refused make two.
    EXPECT_EQ(state()["sign_ins"], 2);
}

// The seed puts one odd conversation beside the 25 regular ones for each filter, so a filter that
// lets too much through changes a total or an id list.
TEST_F(VcStandIn, ConversationsComeByTabAndSubTabInPagesOfTwenty) {
    Json list = Json::array();
    // Ids 100 to 124 with rising minutes, so the highest id has the latest message. Even ones are
    // ESCALATED and odd ones OPEN, and both kinds must land in the "open" sub-tab for the total to
    // reach 25.
    for (int i = 0; i < 25; ++i) {
        list.push_back(conversation(100 + i, i % 2 ? "OPEN" : "ESCALATED", i));
    }
    list.push_back(conversation(200, "OPEN", 59, 502));                // bob's: in all, not in me
    list.push_back(conversation(201, "ASSIGNED_TO_BOT", 1, 900, 501)); // waiting
    list.push_back(conversation(202, "INVITED", 2, 501, 501));         // invited
    list.push_back(conversation(203, "CLOSE", 3));                     // closed
    // The same user and status as the regular ones, but in widget 2. It must be missing from
    // widget 1's totals and appear once no widget is asked for.
    Json otherWidget = conversation(204, "OPEN", 4);
    otherWidget["chatWidgetId"] = 2;
    list.push_back(otherWidget);
    seed(Json{{"conversations", list}});
    auto chats = client();
    signIn(*chats);
    auto& api = chats->virtualConversationsApi();
    const auto ids = [](const pb::apps::vc::response::conversation::Index& reply) {
        std::vector<quint32> out;
        for (const auto& entry : reply.data()) {
            out.push_back(entry.id());
        }
        return out;
    };
    const QString widget = QStringLiteral("1");
    const auto first =
        test::await(api.getConversationsList(Api::conversationsRequest(widget, "me", "open", 1, 20)));
    // A hard stop, because the next check reads the first entry and would fail on an empty list.
    ASSERT_EQ(first.data_size(), 20);
    EXPECT_EQ(first.data(0).id(), 124U); // the latest last message first
    // 25 conversations in pages of 20 need two pages, the second with the remaining five.
    EXPECT_EQ(first.meta().total_pages(), 2U);
    EXPECT_EQ(first.meta().total_count(), 25U);
    const auto second =
        test::await(api.getConversationsList(Api::conversationsRequest(widget, "me", "open", 2, 20)));
    EXPECT_EQ(ids(second), (std::vector<quint32>{104, 103, 102, 101, 100}));
    const auto all =
        test::await(api.getConversationsList(Api::conversationsRequest(widget, "all", "open", 1, 20)));
    // The "all" tab adds only conversation 200 to the 25. Its minute 59 is later than minute 24 of
    // conversation 124, so it moves to the top.
    EXPECT_EQ(all.data(0).id(), 200U);
    EXPECT_EQ(all.meta().total_count(), 26U);
    // No page or page size is sent for this tab, so the request must also work without them.
    EXPECT_EQ(ids(test::await(api.getConversationsList(
                  Api::conversationsRequest(widget, "me", "waiting", std::nullopt, std::nullopt)))),
              std::vector<quint32>{201});
    EXPECT_EQ(ids(test::await(api.getConversationsList(
                  Api::conversationsRequest(widget, "me", "invited", std::nullopt, std::nullopt)))),
              std::vector<quint32>{202});
    // The "closed" tab gives the closed conversation even though the sub-tab sent with it is
    // "open".
    EXPECT_EQ(ids(test::await(
                  api.getConversationsList(Api::conversationsRequest(widget, "closed", "open", 1, 20)))),
              std::vector<quint32>{203});
    // Without a widget every widget's conversations are listed.
    EXPECT_EQ(
        test::await(api.getConversationsList(Api::conversationsRequest(std::nullopt, "me", "open", 1, 20)))
            .meta()
            .total_count(),
        26U);
}

// The request passes a page number but no page size, so the twenty per page seen here are the
// service's choice.
TEST_F(VcStandIn, MessagesComeNewestFirstInPagesAndEndAfterTheLast) {
    Json messages = Json::array();
    // All 45 messages carry the same time, so the first entry being 45 cannot come from the
    // timestamps: among equal times the later message leads.
    for (int i = 0; i < 45; ++i) {
        messages.push_back(Json{
            {"id", i + 1}, {"conversationId", 11}, {"text", "m"}, {"createdAt", "2026-01-05T09:00:00Z"}});
    }
    // The messages hang under the conversation's id as text, because JSON object keys are strings.
    seed(Json{{"messages", {{"11", messages}}}});
    auto chats = client();
    signIn(*chats);
    auto& api = chats->virtualConversationsApi();
    std::vector<int> sizes;
    // The loop goes one page beyond the last. 45 messages make pages of 20, 20 and 5, and page 4
    // must be an empty list with unchanged totals, not an error.
    for (quint32 page = 1; page <= 4; ++page) {
        const auto reply = test::await(api.getMessagesList(Api::messagesRequest(11, 1, page)));
        sizes.push_back(reply.data_size());
        EXPECT_EQ(reply.meta().total_pages(), 3U);
        EXPECT_EQ(reply.meta().total_count(), 45U);
        if (page == 1) {
            EXPECT_EQ(reply.data(0).id(), 45U);
        }
    }
    EXPECT_EQ(sizes, (std::vector<int>{20, 20, 5, 0}));
}

// Alice makes three changes and both agents must hear of all of them, alice included, in the order
// in which they were made.
TEST_F(VcStandIn, ChangesAreAnnouncedOnTheUserChannelsOfEverySignedInAgent) {
    auto alice = client();
    auto bob = client();
    std::vector<ChatNotification> aliceSeen;
    std::vector<ChatNotification> bobSeen;
    // Both agents have to be joined before the first change, since each is expected to see all
    // three notifications.
    connect(signIn(*alice), aliceSeen);
    connect(signIn(*bob, "bob@orvo.test", "bob-Password-2"), bobSeen);
    auto& api = alice->virtualConversationsApi();

    const auto closed = test::await(api.updateConversationStatus(11, pb::chat::CLOSE));
    EXPECT_EQ(closed.data().status(), pb::chat::CLOSE);
    // The call takes a chat user id while the reply names the user id: 2002 is user 502.
    const auto assigned = test::await(api.updateConversationAssignee(11, 2002));
    EXPECT_EQ(assigned.data().assignee().id(), 502U);
    const auto sent = test::await(api.createMessage(
        Api::messageData(11, "2026-01-05T10:00:00.000Z", pb::chat::TEXT, "On my way"), std::nullopt));
    EXPECT_GT(sent.data().id(), 0U);
    EXPECT_EQ(sent.data().sender().chat_user_id(), 2001U);

    for (auto* seen : {&aliceSeen, &bobSeen}) {
        // The positions below are read with at(), so all three notifications have to be there
        // first.
        ASSERT_TRUE(test::waitUntil([&] { return seen->size() >= 3; }));
        EXPECT_EQ(seen->at(0).status_update().conversation_id(), 11U);
        EXPECT_EQ(seen->at(0).status_update().status(), pb::chat::CLOSE);
        EXPECT_EQ(seen->at(1).assignee_update().assignee_chat_user_id(), 2002U);
        EXPECT_EQ(seen->at(2).new_message().data().id(), sent.data().id());
        EXPECT_EQ(seen->at(2).new_message().data().text(), "On my way");
    }
    // The list reads the change back.
    const auto reread = test::await(api.getConversation(11));
    // The reply is an optional and is dereferenced below, so an absent conversation has to end the
    // test here.
    ASSERT_TRUE(reread.has_value());
    EXPECT_EQ(reread->data().status(), pb::chat::CLOSE);
    EXPECT_EQ(reread->data().last_message().id(), sent.data().id());
}

TEST_F(VcStandIn, AFileArrivesAsItWasSent) {
    auto chats = client();
    signIn(*chats);
    // A header of 9 bytes and 300000 filler bytes make 300009 in all, large enough to show whether
    // a longer body arrives whole.
    const QByteArray bytes = QByteArray("%PDF-1.4\n") + QByteArray(300000, '\x07');
    pb::FileUpload file;
    file.set_original_filename("scan.pdf");
    file.set_content_type("application/pdf");
    file.set_content(bytes.toStdString());
    const auto sent = test::await(chats->virtualConversationsApi().createMessage(
        Api::messageData(11, "2026-01-05T10:00:00.000Z", pb::chat::TEXT, ""), file));
    // The message text is empty, so the attachment is all that this message carries.
    ASSERT_EQ(sent.data().attachments_size(), 1);
    // The service answers with the MD5 of what it received in the inline field, so comparing
    // digests proves the content without a download. Protobuf adds the underscore because inline
    // is a C++ keyword.
    EXPECT_EQ(QString::fromStdString(sent.data().attachments(0).inline_()),
              QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex()));
}

// Of the two flags, the first asks for agents and the second for bots, as the results show: false
// and true give only the bot, true and false only the people.
TEST_F(VcStandIn, ChatUsersFilterByKindAndName) {
    auto chats = client();
    signIn(*chats);
    auto& api = chats->virtualConversationsApi();
    const auto names = [](const pb::apps::vc::response::chat_user::Index& reply) {
        QStringList out;
        for (const auto& user : reply.data()) {
            out << QString::fromStdString(user.full_name());
        }
        return out;
    };
    EXPECT_EQ(names(test::await(api.getChatUsersList(1, false, true, QString(), 1))),
              QStringList{"Triage Bot"});
    const auto agents = names(test::await(api.getChatUsersList(1, true, false, QString(), 1)));
    EXPECT_EQ(agents, (QStringList{"Alice Archer", "Bob Baker", "Rita"}));
    EXPECT_FALSE(agents.contains(QStringLiteral("Triage Bot")));
    // A name with a space travels as "+" and still matches, whatever the case.
    const auto found = names(test::await(api.getChatUsersList(1, true, true, QStringLiteral("TRIAGE b"), 1)));
    EXPECT_EQ(found, QStringList{"Triage Bot"});
}

// Counts are compared with the one taken at the start, so the test does not depend on how many
// quick messages the service begins with.
TEST_F(VcStandIn, QuickMessagesAreListedCreatedAndRemoved) {
    auto chats = client();
    signIn(*chats);
    const auto before = test::await(chats->virtualConversationsApi().getQuickMessages(1));
    // Creating and removing go through the group settings API while listing goes through the
    // conversations API, so this also shows that both work on the same data.
    const auto created =
        test::await(chats->groupSettingsApi().createQuickMessage(QStringLiteral("See you tomorrow")));
    EXPECT_EQ(created.data().message(), "See you tomorrow");
    EXPECT_EQ(test::await(chats->virtualConversationsApi().getQuickMessages(1)).data_size(),
              before.data_size() + 1);
    test::await(chats->groupSettingsApi().removeQuickMessage({quint32(created.data().id())}));
    EXPECT_EQ(test::await(chats->virtualConversationsApi().getQuickMessages(1)).data_size(),
              before.data_size());
}

TEST_F(VcStandIn, AnExpiredTokenIsRenewedOnceAndTheCallRepeated) {
    auto chats = client();
    signIn(*chats);
    // This comes after the sign-in so that the token the client already holds is the one that
    // expires. The next call must still succeed for the caller, with exactly one renewal behind
    // it.
    configure(Json{{"expire_tokens", true}});
    EXPECT_EQ(test::await(chats->virtualConversationsApi().getChatWidgetsList(Api::chatWidgetsRequest()))
                  .data_size(),
              2);
    EXPECT_EQ(state()["renewals"], 1);
}

TEST_F(VcStandIn, MarksReachTheConversationChannelAndOnlyTheOwnUserChannelJoins) {
    auto chats = client();
    const auto reply = signIn(*chats);
    std::vector<ChatNotification> seen;
    OmbrixSocket& socket = connect(reply, seen);
    // Joining returns the event stream at once, before the service has accepted the join, which is
    // why two waits follow.
    auto events = socket.joinToConversation(11);
    std::vector<ConversationEvent> received;
    Subscription listening = events->listen([&](const ConversationEvents::Item& item) {
        if (item.value) {
            received.push_back(*item.value);
        }
    });
    ASSERT_TRUE(test::waitUntil(
        [&] { return state()["socket"]["members"].value("ConversationChannel:11", 0) == 1; }));
    // Finds the channel that the join above created, so the push below goes out on the joined
    // channel and not on a second one of the same topic.
    auto channel = socket.findChannel(QStringLiteral("ConversationChannel:11"));
    ASSERT_TRUE(channel);
    // The stand-in counts the member before its reply reaches the client, which pushes
    // only once the join is accepted.
    ASSERT_TRUE(test::waitUntil([&] { return channel->state() == PhoenixChannel::State::joined; }));
    const quint32 firstMessage = 5001; // the default seed's first message
    // Wraps the completion in a coroutine task for test::await. It is taken by value so that it
    // lives in the coroutine's frame until the wait is over.
    const auto awaited = [](Completion<Json> reply) -> QCoro::Task<Json> { co_return co_await reply; };
    test::await(awaited(
        socket.connection()->push(channel, QStringLiteral("mark_read"),
                                  Json{{"message_id", firstMessage}, {"time", "2026-01-05T10:00:00"}})));
    // The reply to the push and the broadcast of the mark are separate messages, so the event may
    // come after the push has completed.
    ASSERT_TRUE(test::waitUntil([&] { return !received.empty(); }));
    EXPECT_EQ(received[0].event, ConversationChannelEvent::markRead);
    const auto mark = MarkReadEvent::fromMap(received[0].data);
    // The mark names the chat user id 2001, not the user id 501.
    EXPECT_EQ(mark.userId, 2001);
    EXPECT_EQ(mark.messageId, int(firstMessage));
    const auto pushes = state()["socket"]["pushes"];
    // Exactly one entry: joins are listed under their own key and do not count as pushes.
    ASSERT_EQ(pushes.size(), 1U);
    EXPECT_EQ(pushes[0]["event"], "mark_read");

    // Another agent's user channel and an unknown conversation are refused.
    auto other = socket.connection()->channel(QStringLiteral("ChatUserChannel:2002"));
    socket.connection()->join(other);
    auto missing = socket.connection()->channel(QStringLiteral("ConversationChannel:999"));
    socket.connection()->join(missing);
    // Four joins are expected: the own user channel, conversation 11 and the two that must be
    // refused. The refused ones count as well, so this wait shows that the service has seen them
    // before membership is checked.
    ASSERT_TRUE(test::waitUntil([&] { return state()["socket"]["joins"].size() >= 4; }));
    test::drainEvents();
    const auto members = state()["socket"]["members"];
    EXPECT_FALSE(members.contains("ChatUserChannel:2002"));
    EXPECT_FALSE(members.contains("ConversationChannel:999"));
}

TEST_F(VcStandIn, ASocketWithAWrongTokenIsRefusedAndADroppedOneRejoins) {
    auto chats = client();
    const auto reply = signIn(*chats);
    // The chat user id and address are right and only the token is wrong, so the token must be the
    // reason for the refusal.
    OmbrixSocket wrong(2001, QString::fromStdString(reply.data().peer_props().ws_url()),
                       QStringLiteral("forged"), fastOptions());
    // The attempt is kept but not awaited, since a refused socket does not come to an open
    // connection. Progress is read from the service's count of refusals instead.
    auto attempt = wrong.connect();
    ASSERT_TRUE(test::waitUntil([&] { return state()["socket"]["refused"].get<int>() >= 1; }));
    // Ends this socket's attempts before the second half, which counts opened connections exactly.
    wrong.dispose();
    EXPECT_EQ(state()["socket"]["open"], 0);

    std::vector<ChatNotification> seen;
    OmbrixSocket& socket = connect(reply, seen);
    std::vector<bool> states;
    // Watching starts after the first open, so the list begins with the drop and must read false,
    // then true.
    Subscription watching = socket.connectionState().listen([&](bool open) { states.push_back(open); });
    configure(Json{{"drop_sockets", true}});
    ASSERT_TRUE(test::waitUntil([&] { return states.size() >= 2; }));
    EXPECT_EQ(states, (std::vector<bool>{false, true}));
    ASSERT_TRUE(
        test::waitUntil([&] { return state()["socket"]["members"].value("ChatUserChannel:2001", 0) == 1; }));
    // One open from connect and one after the drop. The refused attempts of the wrong token are
    // not among them.
    EXPECT_EQ(state()["socket"]["opened"], 2);
}

TEST_F(VcStandIn, UnansweredHeartbeatsCloseTheConnectionAndItComesBack) {
    auto chats = client();
    std::vector<ChatNotification> seen;
    // The socket is fully joined while heartbeats are still answered, so the close seen later can
    // be put down to the missing replies.
    OmbrixSocket& socket = connect(signIn(*chats), seen);
    std::vector<bool> states;
    Subscription watching = socket.connectionState().listen([&](bool open) { states.push_back(open); });
    configure(Json{{"heartbeat_replies", false}});
    // With a heartbeat every 300 ms and a timeout of 1500 ms, the close is due well inside these
    // ten seconds.
    ASSERT_TRUE(test::waitUntil([&] { return !states.empty(); }, std::chrono::seconds(10)));
    EXPECT_FALSE(states.front());
    // Replies come back only after the close was seen. Without them a reopened connection would go
    // unanswered again and be closed in its turn.
    configure(Json{{"heartbeat_replies", true}});
    ASSERT_TRUE(test::waitUntil([&] { return states.size() >= 2; }, std::chrono::seconds(10)));
    EXPECT_TRUE(states.back());
}

TEST_F(VcStandIn, AReplyThatLiesIsAFormatErrorAndAForcedStatusReachesTheCaller) {
    auto chats = client();
    signIn(*chats);
    auto& api = chats->virtualConversationsApi();
    // The body is valid JSON, but the id is a word where a number belongs, so the failure has to
    // come from converting the reply and not from parsing it.
    configure(Json{{"raw_replies", {{"/api/apps/vc/conversations", R"({"data":[{"id":"eleven"}]})"}}}});
    EXPECT_THROW(
        test::await(api.getConversationsList(Api::conversationsRequest(std::nullopt, "me", "open", 1, 20))),
        std::exception);
    // Clears the false reply and sets the forced status in one step. The status is tied to the
    // method as well as the path, so only the PUT fails and the GET at the end can still read the
    // conversation.
    configure(
        Json{{"raw_replies", Json::object()}, {"fail_status", {{"PUT /api/apps/vc/conversations/11", 503}}}});
    try {
        test::await(api.updateConversationStatus(11, pb::chat::CLOSE));
        FAIL() << "the forced status did not reach the caller";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.statusCode(), 503);
    }
    // Nothing changed on the service.
    EXPECT_EQ(test::await(api.getConversation(11))->data().status(), pb::chat::OPEN);
}

TEST_F(VcStandIn, TwoCallersAtOnceGetTheirOwnAnswers) {
    auto chats = client();
    signIn(*chats);
    auto& api = chats->virtualConversationsApi();
    // A stalled list does not hold back the call made after it.
    configure(Json{{"delay_ms", {{"/api/apps/vc/conversations", 800}}}});
    // A QCoro task starts when it is created, so the delayed list is already under way when the
    // widgets are asked for.
    auto slow = api.getConversationsList(Api::conversationsRequest(std::nullopt, "closed", "open", 1, 20));
    const auto fast = test::await(api.getChatWidgetsList(Api::chatWidgetsRequest()));
    EXPECT_EQ(fast.data_size(), 2);
    // Tasks can only be moved, not copied. The late answer must still be the closed list and not
    // the widgets' reply.
    const auto closed = test::await(std::move(slow));
    ASSERT_EQ(closed.data_size(), 1);
    EXPECT_EQ(closed.data(0).id(), 13U);
}

} // namespace
} // namespace orvo::vc
