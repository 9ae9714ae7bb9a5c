// The invitations holder against the stand-in's invitation list and a real encrypted
// user database: loading newest first and keeping the stored copy, the offline paths,
// one reload after a burst of actions, the notifications and the pending counts.
#include "features/contacts/invitations_cubit.h"

#include "engine/change_notifications/cn_event.h"
#include "engine/chat_manager.h"
#include "features/contacts/contacts_fixture.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

// The notification handlers, reached as the dispatch reaches them.
class TestInvitationsCubit : public InvitationsCubit {
public:
    using InvitationsCubit::onInvitationRequest;
    using InvitationsCubit::onInvitationResponse;
};

Json invitationMap(qint64 id, qint64 invitedAt, const char* state, bool sent, const char* token) {
    return Json{{"orvo_id", id},
                {"invited_at", invitedAt},
                {"first_name", "Pat"},
                {"last_name", std::to_string(id)},
                {"connection_state", state},
                {"confirmation_token", token},
                {"invitation_sent", sent}};
}

InvitationEntity invitation(qint64 id, const char* token,
                            InvitationStatus status = InvitationStatus::pending) {
    InvitationEntity entity;
    entity.userOrvoId = id;
    entity.invited_at = QDateTime::fromSecsSinceEpoch(1700000000);
    entity.status = status;
    entity.confirmation_token = QString::fromLatin1(token);
    return entity;
}

class InvitationsCubitTest : public test::ContactsCubitTest {
protected:
    void TearDown() override {
        if (invitations) {
            test::await(invitations->close());
            invitations.reset();
        }
        test::ContactsCubitTest::TearDown();
    }
    void serve(Json list) {
        service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/invitations"),
                        Json{{"data", std::move(list)}});
    }
    std::size_t listRequests() {
        std::size_t gets = 0;
        for (const Json& request : service.requestsTo(QStringLiteral("/invitations"))) {
            gets += request.value("method", "") == "GET" ? 1 : 0;
        }
        return gets;
    }
    std::vector<qint64> ids() const {
        std::vector<qint64> list;
        for (const InvitationEntity& entity : invitations->state().invitations) {
            list.push_back(entity.userOrvoId);
        }
        return list;
    }
    std::unique_ptr<TestInvitationsCubit> invitations = std::make_unique<TestInvitationsCubit>();
};

// Newest first, the stored copy replaced, and the counts of pending ones by direction.
TEST_F(InvitationsCubitTest, ALoadListsNewestFirstStoresTheListAndCountsOnlyPendingOnes) {
    serve(Json::array({invitationMap(5001, 100, "pending", true, "t1"),
                       invitationMap(5002, 300, "pending", false, "t2"),
                       invitationMap(5003, 200, "accepted", true, "t3"),
                       invitationMap(5004, 250, "pending", false, "t4")}));
    test::await(invitations->load());
    EXPECT_EQ(ids(), (std::vector<qint64>{5002, 5004, 5003, 5001}));
    EXPECT_EQ(invitations->state().pendingSentAmount(), 1);
    EXPECT_EQ(invitations->state().pendingReceivedAmount(), 2);
    EXPECT_EQ(invitations->state().pendingTotalAmount(), 3);
    EXPECT_EQ(test::await(ContactsRepository::getAllInvitations()).size(), 4u);

    // A later list replaces the stored copy whole.
    serve(Json::array({invitationMap(5009, 50, "pending", true, "t9")}));
    test::await(invitations->load());
    const auto stored = test::await(ContactsRepository::getAllInvitations());
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].userOrvoId, 5009);
}

// Loads are numbered: an older load whose answer comes after a newer one's is dropped.
TEST_F(InvitationsCubitTest, AnOlderLoadAnsweringLateIsDropped) {
    serve(Json::array({invitationMap(5001, 100, "pending", true, "t1")}));
    service.configure(Json{{"delay_ms", {{"/invitations", 1500}}}});
    QCoro::Task<> slow = invitations->load();
    ASSERT_TRUE(test::waitUntil([&] { return listRequests() == 1; }));
    serve(Json::array({invitationMap(5002, 200, "pending", false, "t2")}));
    service.configure(Json{{"delay_ms", Json::object()}});
    test::await(invitations->load());
    EXPECT_EQ(ids(), (std::vector<qint64>{5002}));
    test::await(std::move(slow));
    EXPECT_EQ(ids(), (std::vector<qint64>{5002})) << "the older answer stays out";
}

// Offline the stored copy answers; with none stored the server is asked anyway.
TEST_F(InvitationsCubitTest, OfflineTheStoredCopyAnswersAndWithoutOneTheServerIsAsked) {
    DataResolver::setConnectivityForTesting([]() -> QCoro::Task<bool> { co_return false; });
    serve(Json::array({invitationMap(5001, 100, "pending", true, "t1")}));
    service.resetRequests();
    test::await(invitations->load());
    EXPECT_EQ(listRequests(), 1u);
    EXPECT_EQ(ids(), (std::vector<qint64>{5001}));
    test::await(ContactsRepository::replaceAllInvitations({invitation(6001, "s1")}));
    service.resetRequests();
    test::await(invitations->load());
    EXPECT_EQ(listRequests(), 0u);
    EXPECT_EQ(ids(), (std::vector<qint64>{6001}));
}

// Two actions within a second cause one reload, a second after the last of them; an
// invitation without its token is refused before anything is sent.
TEST_F(InvitationsCubitTest, ActionsWithinASecondCauseOneReload) {
    serve(Json::array(
        {invitationMap(5001, 100, "pending", false, "t1"), invitationMap(5002, 90, "pending", false, "t2")}));
    test::await(invitations->load());
    service.resetRequests();
    test::await(invitations->acceptInvitation(invitations->state().invitations[0]));
    test::waitUntil([] { return false; }, std::chrono::milliseconds(400));
    test::await(invitations->acceptInvitation(invitations->state().invitations[1]));
    const Json actions = service.requestsTo(QStringLiteral("/invitations/actions"));
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[0]["body"]["status"], "accept");
    EXPECT_EQ(actions[0]["body"]["orvo_id"], 5001);
    test::waitUntil([] { return false; }, std::chrono::milliseconds(700));
    EXPECT_EQ(listRequests(), 0u) << "the reload waits a second after the last action";
    ASSERT_TRUE(test::waitUntil([&] { return listRequests() == 1; }, std::chrono::seconds(10)));
    test::waitUntil([] { return false; }, std::chrono::milliseconds(1200));
    EXPECT_EQ(listRequests(), 1u);

    InvitationEntity tokenless = invitations->state().invitations[0];
    tokenless.confirmation_token.reset();
    service.resetRequests();
    EXPECT_THROW(test::await(invitations->declineInvitation(tokenless)), ArgumentError);
    EXPECT_TRUE(service.requestsTo(QStringLiteral("/invitations/actions")).empty());
}

// A request notification replaces its token's entry in place or appends a new one; an
// answer for a token not in the list changes nothing.
TEST_F(InvitationsCubitTest, NotificationsReplaceInPlaceAppendNewTokensAndIgnoreUnknownAnswers) {
    serve(Json::array({invitationMap(5001, 300, "pending", false, "t1"),
                       invitationMap(5002, 200, "pending", false, "t2")}));
    test::await(invitations->load());
    invitations->onInvitationRequest(
        CNEventInvitationRequest(invitation(5001, "t2", InvitationStatus::active)));
    EXPECT_EQ(ids(), (std::vector<qint64>{5001, 5001}));
    EXPECT_EQ(invitations->state().invitations[1].status, InvitationStatus::active);
    invitations->onInvitationRequest(CNEventInvitationRequest(invitation(5007, "t7")));
    EXPECT_EQ(ids(), (std::vector<qint64>{5001, 5001, 5007}));
    const InvitationsState before = invitations->state();
    invitations->onInvitationResponse(
        CNEventInvitationResponse(invitation(5008, "t8", InvitationStatus::accepted)));
    EXPECT_EQ(invitations->state(), before);
    invitations->onInvitationResponse(
        CNEventInvitationResponse(invitation(5007, "t7", InvitationStatus::accepted)));
    EXPECT_EQ(invitations->state().invitations[2].status, InvitationStatus::accepted);
    EXPECT_EQ(invitations->state().pendingReceivedAmount(), 1);
}

// The holder follows the engine's notifications by itself, from its construction on.
TEST_F(InvitationsCubitTest, TheEnginesInvitationNotificationsReachTheHolder) {
    ChatManager::changeNotificationsStream().add(
        std::make_shared<CNEventInvitationRequest>(invitation(5001, "t1")));
    ChatManager::changeNotificationsStream().add(
        std::make_shared<CNEventInvitationResponse>(invitation(5001, "t1", InvitationStatus::accepted)));
    test::drainEvents();
    EXPECT_EQ(ids(), (std::vector<qint64>{5001}));
    EXPECT_EQ(invitations->state().invitations[0].status, InvitationStatus::accepted);
}

} // namespace
} // namespace orvo
