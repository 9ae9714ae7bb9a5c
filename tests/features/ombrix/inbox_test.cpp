// The agent's inbox against the stand-in over TLS: widgets, tabs and pages, and the
// socket's status, assignee and new-message events.
#include "api/networking/networking.h"
#include "api/networking/server_hosts.h"
#include "engine/chat_manager.h"
#include "features/ombrix/ombrix_auth_cubit.h"
#include "features/ombrix/ombrix_manager.h"
#include "features/ombrix/virtual_conversations_bloc.h"
#include "support/bounded_await.h"
#include "support/local_service.h"
#include "support/test_support.h"
#include "vcclient/proto_json.h"

#include <gtest/gtest.h>

#include <random>

namespace orvo {
namespace {

namespace pb = ::orvo_protobuf;

Json participant(int id, int chatUserId, const char* type) {
    return Json{
        {"id", id}, {"chatUserId", chatUserId}, {"type", type}, {"firstName", "P"}, {"lastName", "Q"}};
}

// A conversation of widget 1 whose last message is `minute` minutes past nine; alice is
// user 501 (chat user 2001), bob 502 (2002).
Json inboxConversation(int id, const char* status, int minute, int assigneeId = 501, int userId = 501,
                       int widget = 1) {
    // The assignee's chat user is the user id plus 1500: 501 gives 2001 and 502 gives 2002. The
    // assignee and userId are set apart, so a conversation can be alice's while someone else is
    // its assignee. The patient is the same one in each conversation, chat user 3001.
    return Json{
        {"id", id},
        {"status", status},
        {"assignee", participant(assigneeId, assigneeId + 1500, "USER")},
        {"participants", Json::array({participant(701, 3001, "PATIENT")})},
        {"chatWidgetId", widget},
        {"userId", userId},
        {"lastMessage",
         {{"id", id * 100},
          {"createdAt",
           QStringLiteral("2026-01-05T09:%1:00.000Z").arg(minute, 2, 10, QLatin1Char('0')).toStdString()}}}};
}

// Keeps the order of the list, so comparing the result checks the sorting as well as the contents.
std::vector<quint32> ids(const VcConversationList& list) {
    std::vector<quint32> out;
    for (const auto& entry : list) {
        out.push_back(entry.id());
    }
    return out;
}

Json widget(int id, const char* name) {
    return Json{{"id", id}, {"name", Json::array({Json{{"locale", "en-US"}, {"value", name}}})}};
}

class InboxTest : public ::testing::Test {
protected:
    void SetUp() override {
        AuthorizationEventsBlocMixin::resetBusForTesting();
        OmbrixManager::resetForTesting();
        vc::PhoenixSocket::Options options;
        // Short times keep the tests quick: a lost connection is tried again after 20 ms, whatever
        // the number of the attempt.
        options.heartbeatInterval = std::chrono::milliseconds(300);
        options.timeout = std::chrono::milliseconds(1500);
        options.reconnectDelay = [](int) { return std::chrono::milliseconds(20); };
        // Set after the manager's reset and before anything connects, so that the socket opened by
        // the sign-in is made with these options.
        OmbrixManager::setSocketOptionsForTesting(options);
        ServerHosts hosts = ServerHosts::current();
        hosts.developmentHost = service.host();
        ServerHosts::setForTesting(hosts);
        Networking::acceptCertificate(service.fingerprint(), QStringLiteral("127.0.0.1"), service.port());
        // Widgets out of name order: the inbox sorts them by their display name.
        seed(Json{{"chat_widgets",
                   Json::array({widget(1, "urgent Care"), widget(2, "Admissions"), widget(3, "Zoo")})}});
        // The inbox is built on a reference to the sign-in cubit, so the cubit has to exist first
        // and be freed last.
        auth = std::make_unique<OmbrixAuthCubit>();
        inbox = std::make_unique<VirtualConversationsBloc>(*auth);
    }
    // The reverse of the set-up: the inbox closes before the cubit it refers to, and events still
    // queued are run while both objects exist. Only then are they freed and the shared state put
    // back.
    void TearDown() override {
        test::await(inbox->close());
        test::await(auth->close());
        test::drainEvents();
        inbox.reset();
        auth.reset();
        OmbrixManager::resetForTesting();
        AuthorizationEventsBlocMixin::resetBusForTesting();
        ServerHosts::setForTesting(std::nullopt);
        Networking::forgetAcceptedCertificatesForTesting();
    }
    // Sets the kinds of records named in the body and leaves the rest: a test that seeds
    // conversations still has the three widgets from the set-up.
    void seed(const Json& body) {
        service.control(QStringLiteral("POST"), QStringLiteral("/__test/vc/seed"), body);
    }
    Json vcState() { return service.control(QStringLiteral("GET"), QStringLiteral("/__test/vc/state")); }
    // The requests for exactly this path, in the order they came in. The query is a separate field
    // and takes no part in the match. Counting starts at the last resetRequests, or at the start
    // of the service.
    Json requests(const QString& path) {
        Json out = Json::array();
        for (const Json& request : service.requests()) {
            if (request["path"] == path.toStdString()) {
                out.push_back(request);
            }
        }
        return out;
    }
    // Signs in as alice; the inbox loads widget 1 (selected by the test) and the me tab.
    void signInAndLoad() {
        // The inbox selects the first widget by name, which is widget 2, and loads that. The
        // conversations seeded in these tests belong to widget 1, so those tests call
        // selectWidget(1) afterwards.
        auth->initialize(QStringLiteral("alice@orvo.test"));
        test::awaitWithin(
            auth->authorize(QStringLiteral("alice@orvo.test"), QStringLiteral("alice-Password-1")),
            std::chrono::seconds(10), "the sign-in");
        // A status of success alone does not say that the me tab is loaded; its page number
        // turning 1 does.
        ASSERT_TRUE(test::waitUntil([&] {
            return inbox->state().status == StateStatus::success &&
                   inbox->state().meTab.tabPagination.page == 1;
        }));
        ASSERT_TRUE(test::waitUntil(
            [&] { return vcState()["socket"]["members"].value("ChatUserChannel:2001", 0) == 1; }));
    }
    void selectWidget(quint32 id) {
        inbox->setCurrentWidget(id);
        // The widget selected before has also ended in success with page 1. The comparison of the
        // id keeps that older state from ending the wait too early.
        ASSERT_TRUE(test::waitUntil([&] {
            return inbox->state().selectedChatWidget && inbox->state().selectedChatWidget->id() == id &&
                   inbox->state().status == StateStatus::success &&
                   inbox->state().meTab.tabPagination.page == 1;
        }));
    }
    // Changes a conversation through the API directly and not through the inbox, so the lists can
    // follow only by the event that comes back over the socket. One call makes one change: a
    // status wins over an assignee. The assignee is given as a chat user, 2002 for bob.
    void put(quint32 conversationId, const Json& data) {
        auto& api = auth->agentChats().virtualConversationsApi();
        if (data.contains("status")) {
            test::await(api.updateConversationStatus(
                conversationId, pb::chat::ConversationStatus(data["status"].get<int>())));
        } else {
            test::await(api.updateConversationAssignee(conversationId, data["assignee"].get<quint32>()));
        }
    }

    test::LocalService service;
    test::LogCapture logs;
    std::unique_ptr<OmbrixAuthCubit> auth;
    std::unique_ptr<VirtualConversationsBloc> inbox;
};

TEST_F(InboxTest, WidgetsAreSortedByNameAndTheFirstIsSelectedWithItsQuickForms) {
    signInAndLoad();
    const auto& state = inbox->state();
    ASSERT_EQ(state.chatWidgets.size(), 3U);
    // Admissions, urgent Care, Zoo: the order ignores case. A plain comparison of characters would
    // put the small u behind the capital Z and give 2, 3, 1.
    EXPECT_EQ(state.chatWidgets[0].id(), 2U);
    EXPECT_EQ(state.chatWidgets[1].id(), 1U);
    EXPECT_EQ(state.chatWidgets[2].id(), 3U);
    ASSERT_TRUE(state.selectedChatWidget);
    EXPECT_EQ(state.selectedChatWidget->id(), 2U);
    const Json forms = requests(QStringLiteral("/api/apps/vc/quick_forms"));
    // Only the selected widget's forms are asked for, once, and not those of all three widgets.
    ASSERT_EQ(forms.size(), 1U);
    EXPECT_EQ(forms[0]["query"]["chatWidgetId"], "2");
    EXPECT_EQ(forms[0]["query"]["perPage"], "1000");
    // The me tab's three lists were asked for the selected widget.
    const Json lists = requests(QStringLiteral("/api/apps/vc/conversations"));
    ASSERT_EQ(lists.size(), 3U);
    // Of the three lists only the open one is asked for by page, 20 at a time from page 1. Waiting
    // and invited are asked for without a page.
    EXPECT_EQ(
        lists[0]["query"],
        (Json{{"chatWidgetId", "2"}, {"page", "1"}, {"perPage", "20"}, {"tab", "me"}, {"subTab", "open"}}));
    EXPECT_EQ(lists[1]["query"], (Json{{"chatWidgetId", "2"}, {"tab", "me"}, {"subTab", "waiting"}}));
    EXPECT_EQ(lists[2]["query"], (Json{{"chatWidgetId", "2"}, {"tab", "me"}, {"subTab", "invited"}}));
}

TEST_F(InboxTest, AChangeOfTheSignedInUserReloadsTheWidgetsAndOtherNotificationsDoNot) {
    signInAndLoad();
    const QString widgets = QStringLiteral("/api/apps/vc/chat_widgets");
    ASSERT_EQ(requests(widgets).size(), 1U);
    ChatManager::changeNotificationsStream().add(std::make_shared<CNEventAppUserChanged>(AppUserEntity{}));
    ASSERT_TRUE(test::waitUntil([&] { return requests(widgets).size() == 2U; }));
    ChatManager::changeNotificationsStream().add(std::make_shared<CNEventAppUserUpdated>(AppUserEntity{}));
    ASSERT_TRUE(test::waitUntil([&] { return requests(widgets).size() == 3U; }));
    // Lets the third load finish, so that the events below meet an inbox at rest.
    ASSERT_TRUE(test::waitUntil([&] { return inbox->state().status == StateStatus::success; }));
    // An event that should do nothing leaves nothing to wait for. The user change sent right
    // behind it does: its reload brings the count to 4, and had the contact event reloaded as
    // well, the count would become 5.
    ChatManager::changeNotificationsStream().add(std::make_shared<CNEventSyncContacts>());
    ChatManager::changeNotificationsStream().add(std::make_shared<CNEventAppUserChanged>(AppUserEntity{}));
    ASSERT_TRUE(test::waitUntil([&] { return requests(widgets).size() == 4U; }));
    test::drainEvents();
    EXPECT_EQ(requests(widgets).size(), 4U) << "only the user's own changes reload";
    ASSERT_EQ(inbox->state().chatWidgets.size(), 3U);
}

TEST_F(InboxTest, TabsLoadOnFirstViewInPagesAndAReloadedTabSendsNothing) {
    Json list = Json::array();
    // Ids 100 to 124 at minutes 0 to 24, so 124 is the latest and comes first, and 100 comes last.
    // With 20 to a page that makes two pages, the second with five rows.
    for (int i = 0; i < 25; ++i) {
        list.push_back(inboxConversation(100 + i, "OPEN", i));
    }
    // Its assignee is user 900 while its userId is alice's 501, and it is still expected in her
    // waiting list.
    list.push_back(inboxConversation(201, "ASSIGNED_TO_BOT", 1, 900, 501));
    list.push_back(inboxConversation(202, "INVITED", 2));
    list.push_back(inboxConversation(203, "CLOSE", 3));
    seed(Json{{"conversations", list}});
    signInAndLoad();
    selectWidget(1);
    const auto& me = inbox->state().meTab;
    EXPECT_EQ(me.conversationsOpen.size(), 20U);
    EXPECT_EQ(me.conversationsOpen.front().id(), 124U);
    EXPECT_EQ(ids(me.conversationsWaiting), std::vector<quint32>{201});
    EXPECT_EQ(ids(me.conversationsInvited), std::vector<quint32>{202});
    EXPECT_EQ(me.tabPagination.maxPages, 2);

    test::await(inbox->loadMoreConversations());
    EXPECT_EQ(inbox->state().meTab.conversationsOpen.size(), 25U);
    // The oldest conversation ends up last: the second page is added behind the first and does not
    // replace it.
    EXPECT_EQ(inbox->state().meTab.conversationsOpen.back().id(), 100U);
    EXPECT_FALSE(inbox->state().meTab.tabPagination.isLoadingMore);
    // From here the log covers just the three steps that follow. The load more beyond the last
    // page sends nothing, the closed tab sends one request on its first view, and going back to me
    // sends nothing, so the total is 1.
    service.resetRequests();
    test::await(inbox->loadMoreConversations()); // the last page is loaded: nothing to ask
    inbox->setCurrentTab(OmbrixConversationsTab::closed);
    ASSERT_TRUE(test::waitUntil([&] { return inbox->state().closedTab.tabPagination.page == 1; }));
    EXPECT_EQ(ids(inbox->state().closedTab.conversationsOpen), std::vector<quint32>{203});
    inbox->setCurrentTab(OmbrixConversationsTab::me);
    test::drainEvents();
    EXPECT_EQ(requests(QStringLiteral("/api/apps/vc/conversations")).size(), 1U);
}

TEST_F(InboxTest, StatusUpdatesMoveRowsBetweenLoadedTabsAndBackToMeOnlyForTheAssignee) {
    seed(Json{{"conversations",
               Json::array({inboxConversation(11, "OPEN", 10), inboxConversation(12, "OPEN", 20, 502),
                            inboxConversation(13, "CLOSE", 5)})}});
    signInAndLoad();
    selectWidget(1);
    // Both other tabs are viewed once before anything changes, because tabs load on first view and
    // the test is about rows moving between loaded ones.
    inbox->setCurrentTab(OmbrixConversationsTab::closed);
    ASSERT_TRUE(test::waitUntil([&] { return inbox->state().closedTab.tabPagination.page == 1; }));
    inbox->setCurrentTab(OmbrixConversationsTab::all);
    ASSERT_TRUE(test::waitUntil([&] { return inbox->state().allTab.tabPagination.page == 1; }));
    EXPECT_EQ(ids(inbox->state().allTab.conversationsOpen), (std::vector<quint32>{12, 11}));

    put(11, Json{{"status", int(pb::chat::CLOSE)}});
    ASSERT_TRUE(test::waitUntil([&] { return inbox->state().closedTab.conversationsOpen.size() == 2; }));
    // Conversation 11 goes in by its time and not at the end: its last message is from 09:10, that
    // of 13 from 09:05. The me and all lists are read without another wait, so they must have lost
    // the row by the time closed has it.
    EXPECT_EQ(ids(inbox->state().closedTab.conversationsOpen), (std::vector<quint32>{11, 13}));
    EXPECT_TRUE(inbox->state().meTab.conversationsOpen.empty());
    EXPECT_EQ(ids(inbox->state().allTab.conversationsOpen), std::vector<quint32>{12});

    // Back to OPEN: all shows it again; me only for the conversation whose assignee is alice.
    put(11, Json{{"status", int(pb::chat::OPEN)}});
    // Conversation 13 goes to bob while it is still closed. Were it opened first, it would be
    // alice's at that moment and would enter her me tab.
    put(13, Json{{"assignee", 2002}});
    put(13, Json{{"status", int(pb::chat::OPEN)}});
    ASSERT_TRUE(test::waitUntil([&] { return inbox->state().allTab.conversationsOpen.size() == 3; }));
    EXPECT_EQ(ids(inbox->state().meTab.conversationsOpen), std::vector<quint32>{11});
    EXPECT_TRUE(inbox->state().closedTab.conversationsOpen.empty());
    // Spam leaves every list.
    put(12, Json{{"status", int(pb::chat::SPAM)}});
    ASSERT_TRUE(test::waitUntil([&] { return inbox->state().allTab.conversationsOpen.size() == 2; }));
    EXPECT_EQ(inbox->state().status, StateStatus::success);
}

// A patient's message of conversation `conversationId` as the socket carries it.
Json patientMessageJson(int conversationId, int id, const char* text) {
    return Json{{"id", id},
                {"conversationId", conversationId},
                {"chatWidgetId", 1},
                {"messageType", "TEXT"},
                {"text", text},
                {"createdAt", "2026-01-05T11:01:00.000Z"},
                {"sender", {{"id", 701}, {"chatUserId", 3001}, {"type", "PATIENT"}}}};
}

TEST_F(InboxTest, APatientsMessageUpdatesTheRowAndIsMarkedDeliveredOnlyWhileItsRoomIsOpen) {
    seed(Json{{"conversations",
               Json::array({inboxConversation(11, "OPEN", 10), inboxConversation(14, "OPEN", 30)})}});
    signInAndLoad();
    selectWidget(1);
    const auto patientSays = [&](int conversationId, const char* text) {
        return service
            .control(QStringLiteral("POST"), QStringLiteral("/__test/vc/message"),
                     Json{{"conversation_id", conversationId},
                          {"sender_chat_user_id", 3001},
                          {"text", text},
                          {"created_at", "2026-01-05T11:00:00.000Z"}})["data"]["id"]
            .get<quint32>();
    };
    const quint32 first = patientSays(11, "Is the clinic open?");
    ASSERT_TRUE(test::waitUntil([&] {
        // Conversation 11 starts behind 14, at 09:10 against 09:30. The message of 11:00 has to
        // lift it to the front as well as replace its last message.
        const auto& open = inbox->state().meTab.conversationsOpen;
        return !open.empty() && open.front().id() == 11U && open.front().last_message().id() == first;
    }));
    // No room is open: the mark stops at the missing channel.
    EXPECT_EQ(vcState()["socket"]["pushes"].size(), 0U);
    EXPECT_GE(logs.count(QStringLiteral("Channel not found."), AppLogLevel::error), 1);

    auto events = OmbrixManager::connectToConversation(14);
    // The listener ignores what it gets; the subscription stands for an open room and is held in a
    // variable until the test ends.
    Subscription room = events->listen([](const vc::ConversationEvents::Item&) {});
    // The room counts as open once its channel is joined, so the next message is not sent before
    // that.
    ASSERT_TRUE(test::waitUntil([&] {
        auto channel =
            OmbrixManager::socketForTesting()->findChannel(QStringLiteral("ConversationChannel:14"));
        return channel && channel->state() == vc::PhoenixChannel::State::joined;
    }));
    const quint32 second = patientSays(14, "Thanks");
    ASSERT_TRUE(test::waitUntil([&] { return vcState()["socket"]["pushes"].size() == 1; }));
    const Json push = vcState()["socket"]["pushes"][0];
    EXPECT_EQ(push["event"], "mark_delivered");
    EXPECT_EQ(push["payload"]["message_id"], second);

    // A push naming other recipients is for a room the agent is not in: no row changes, no mark.
    Json stranger = patientMessageJson(14, 777, "Not for you");
    service.control(
        QStringLiteral("POST"), QStringLiteral("/__test/vc/push"),
        Json{{"topic", "ChatUserChannel:2001"},
             {"event", "new_message"},
             {"payload", {{"recipientIds", Json::array({4242})}, {"newMessage", {{"data", stranger}}}}}});
    // This message follows the stranger's, so its mark shows that the stranger's has been dealt
    // with. The second mark carrying this id, and not 777, proves that the stranger's message got
    // none.
    const quint32 third = patientSays(14, "Still there?");
    ASSERT_TRUE(test::waitUntil([&] { return vcState()["socket"]["pushes"].size() == 2; }));
    EXPECT_EQ(vcState()["socket"]["pushes"][1]["payload"]["message_id"], third);
    test::drainEvents();
    EXPECT_EQ(vcState()["socket"]["pushes"].size(), 2U);
    for (const auto& row : inbox->state().meTab.conversationsOpen) {
        if (row.id() == 14U) {
            EXPECT_EQ(row.last_message().id(), third);
        }
    }

    // The agent's own message requests no mark.
    test::await(auth->agentChats().virtualConversationsApi().createMessage(
        vc::VirtualConversationsApi::messageData(14, "2026-01-05T11:05:00.000Z", pb::chat::TEXT, "Welcome"),
        std::nullopt));
    ASSERT_TRUE(test::waitUntil(
        [&] { return inbox->state().meTab.conversationsOpen.front().last_message().text() == "Welcome"; }));
    test::drainEvents();
    EXPECT_EQ(vcState()["socket"]["pushes"].size(), 2U);
    // Message texts stay out of the log.
    const QString log = logs.records().join(QLatin1Char('\n'));
    EXPECT_FALSE(log.contains(QStringLiteral("Is the clinic open?")));
}

TEST_F(InboxTest, AFailingLoadMoreKeepsTheListAndSignOutClearsIt) {
    Json list = Json::array();
    // 21 conversations make a full page of 20 and a second one with a single row, just enough for
    // a load more to have something to ask for.
    for (int i = 0; i < 21; ++i) {
        list.push_back(inboxConversation(100 + i, "OPEN", i));
    }
    seed(Json{{"conversations", list}});
    signInAndLoad();
    selectWidget(1);
    // A copy taken before the failure. The comparison after it covers the paging too: the tab has
    // to be back on page 1 and no longer loading, so that the page can be asked for again.
    const OmbrixTabContent before = inbox->state().meTab;
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/vc/configure"),
                    Json{{"fail_status", {{"/api/apps/vc/conversations", 500}}}});
    test::await(inbox->loadMoreConversations());
    EXPECT_TRUE(inbox->state().meTab == before);
    EXPECT_EQ(logs.count(QStringLiteral("Error loading more conversations for page "), AppLogLevel::error),
              1);

    // A page still on its way when the agent signs out lands nowhere, neither the page nor the
    // list it would have restored: the inbox stays empty for whoever signs in next.
    service.control(
        QStringLiteral("POST"), QStringLiteral("/__test/vc/configure"),
        Json{{"fail_status", Json::object()}, {"delay_ms", {{"/api/apps/vc/conversations", 600}}}});
    auto pending = inbox->loadMoreConversations();
    // Without this wait the sign-out could come before the request is under way, and the case of a
    // late page would not be tested. The delay of 600 ms keeps the answer out until then.
    ASSERT_TRUE(test::waitUntil([&] { return inbox->state().meTab.tabPagination.isLoadingMore; }));
    AuthorizationEventsBlocMixin::emitSignOut();
    // The load has to end even though the agent has signed out; one left hanging would fail here
    // after ten seconds.
    test::awaitWithin(std::move(pending), std::chrono::seconds(10), "the load more");
    test::drainEvents();
    EXPECT_TRUE(inbox->state() == VirtualConversationsState{});

    service.control(QStringLiteral("POST"), QStringLiteral("/__test/vc/configure"),
                    Json{{"delay_ms", Json::object()}});
    // The same inbox object goes on after the sign-out. The new session starts again at page 1,
    // and the load more brings the full 21.
    signInAndLoad();
    selectWidget(1);
    test::await(inbox->loadMoreConversations());
    EXPECT_EQ(inbox->state().meTab.conversationsOpen.size(), 21U);

    AuthorizationEventsBlocMixin::emitSignOut();
    ASSERT_TRUE(test::waitUntil([&] { return inbox->state() == VirtualConversationsState{}; }));
}

// Conversation order: a strict weak order even with entries that have no time.
TEST(ConversationOrder, EntriesWithoutATimeComeFirstAndTheLatestFollows) {
    VcConversationList list;
    // Entry 6 carries an offset: 09:30 at +01:00 is 08:30 UTC, earlier than entry 1 at 09:00,
    // though its text would sort later. Latest first, the timed entries are therefore 3, 1, 6.
    // Entry 4 has a text that is no time and counts as having none, like 2 and 5.
    const char* times[] = {"2026-01-05T09:00:00Z", "", "2026-01-05T10:00:00Z",
                           "not a time",           "", "2026-01-05T09:30:00+01:00"};
    quint32 id = 1;
    for (const char* time : times) {
        VcConversation entry;
        entry.set_id(id++);
        entry.mutable_last_message()->set_created_at(time);
        list.push_back(entry);
    }
    // Irreflexive and asymmetric on every pair.
    for (const auto& a : list) {
        // std::sort has undefined behaviour when its comparison calls an element smaller than
        // itself or two elements each smaller than the other, so both are ruled out here before
        // any sorting.
        EXPECT_FALSE(conversationBefore(a, a));
        for (const auto& b : list) {
            EXPECT_FALSE(conversationBefore(a, b) && conversationBefore(b, a));
        }
    }
    // A fixed seed gives the same shuffles on each run, so a failure can be repeated.
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        std::shuffle(list.begin() + 1, list.end(), random);
        auto sorted = list;
        std::sort(sorted.begin(), sorted.end(), conversationBefore);
        const auto order = ids(sorted);
        // The three entries without a time rank equal, and std::sort may leave equals in any
        // order. So the first three places are skipped and just the timed ones behind them are
        // compared.
        const std::vector<quint32> timed(order.begin() + 3, order.end());
        EXPECT_EQ(timed, (std::vector<quint32>{3, 1, 6}));
    }
    // Puts the shuffled list back in the order of the ids, so that the input of the last check is
    // known.
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.id() < b.id(); });
    sortConversations(list);
    // Unlike the plain sort above, this result is checked in full: 2, 4 and 5 have no time, come
    // first and keep the order they had in the input.
    EXPECT_EQ(ids(list), (std::vector<quint32>{2, 4, 5, 3, 1, 6}));
}

} // namespace
} // namespace orvo
