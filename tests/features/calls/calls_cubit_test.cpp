// The call history: the status each call reads for the signed-in user, the stored
// history offline, the recent calls of a contact and the lookup of a call's contact.
#include "features/calls/calls_cubit.h"

#include "api/resolver/data_resolver.h"
#include "database/repositories/calls_repository.h"
#include "database/repositories/contacts_repository.h"
#include "support/database_test_support.h"
#include "support/local_service.h"
#include "support/signed_in_networking.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace orvo::test {
namespace {

// Checks how the call history is derived, loaded and looked up, without a window. The helpers
// build calls and members; callsSeenBy is tested on them directly, then CallsCubit is run on
// scratch databases. The offline fixture makes the connectivity check answer no, so the cubit
// reads stored calls, while the online one puts a local service behind it. In both, the cubit must
// exist before the sign-in event is sent, because that event starts its load. Tear-down closes the
// cubit before the shared overrides are taken away.
constexpr qint64 kMe = 1001;
constexpr qint64 kOther = 2002;

// An empty createdAt leaves the member's field unset, so a test can tell a member without a time
// from one with it. The name is derived from the id: 2002 becomes "Member 2002".
CallMember member(qint64 id, bool initiator, CallMemberStatus status, QString createdAt = {},
                  QString phone = {}) {
    CallMember m;
    m.orvoId = id;
    m.isInitiator = initiator;
    m.status = status;
    if (!createdAt.isEmpty()) {
        m.createdAt = createdAt;
    }
    m.fullName = QStringLiteral("Member %1").arg(id);
    m.phone = std::move(phone);
    return m;
}

CallEntity call(QString id, std::vector<CallMember> participants, CallType type = CallType::video) {
    CallEntity c;
    c.id = std::move(id);
    c.callType = type;
    // Each call starts out as created, a status that no case below expects, so a matching status
    // in a result must have been derived.
    c.status = CallStatus::created;
    c.initiatedAt = QStringLiteral("2026-12-01T10:00:00Z");
    c.participants = std::move(participants);
    return c;
}

// One row of the table: who started the call, the status of each party and the status the
// signed-in user should read. The name becomes the test's suffix.
struct SeenCase {
    const char* name;
    bool iInitiated;
    CallMemberStatus mine;
    CallMemberStatus theirs;
    std::optional<CallStatus> expected; // empty: not listed
};

class CallStatusSeenTest : public ::testing::TestWithParam<SeenCase> {};

TEST_P(CallStatusSeenTest, DerivesTheStatusFromTheRightParticipant) {
    const SeenCase& c = GetParam();
    // The two initiator flags are opposites, so exactly one party started the call. The other
    // party comes first in the list here, which means that taking the first participant for the
    // user would fail.
    const CallEntity one = call(QStringLiteral("c1"),
                                {member(kOther, !c.iInitiated, c.theirs), member(kMe, c.iInitiated, c.mine)});
    const std::vector<CallEntity> seen = callsSeenBy({one}, kMe);
    // A case without an expected status must give an empty list; the return keeps it from reaching
    // seen[0].
    if (!c.expected) {
        EXPECT_TRUE(seen.empty());
        return;
    }
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].status, *c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, CallStatusSeenTest,
    ::testing::Values(SeenCase{"IncomingCreatedIsMissed", false, CallMemberStatus::created,
                               CallMemberStatus::left, CallStatus::missed},
                      SeenCase{"IncomingNoAnswerIsMissed", false, CallMemberStatus::noanswer,
                               CallMemberStatus::left, CallStatus::missed},
                      SeenCase{"IncomingDeclined", false, CallMemberStatus::declined, CallMemberStatus::left,
                               CallStatus::declined},
                      SeenCase{"IncomingJoined", false, CallMemberStatus::joined, CallMemberStatus::left,
                               CallStatus::incoming},
                      SeenCase{"IncomingFailed", false, CallMemberStatus::failed, CallMemberStatus::joined,
                               CallStatus::incoming},
                      SeenCase{"OutgoingCalleeLeft", true, CallMemberStatus::left, CallMemberStatus::left,
                               CallStatus::outgoing},
                      SeenCase{"OutgoingCalleeDeclined", true, CallMemberStatus::left,
                               CallMemberStatus::declined, CallStatus::declined},
                      SeenCase{"OutgoingNeverAnswered", true, CallMemberStatus::left,
                               CallMemberStatus::noanswer, CallStatus::unanswered},
                      SeenCase{"OutgoingCreatedIsUnanswered", true, CallMemberStatus::left,
                               CallMemberStatus::created, CallStatus::unanswered},
                      SeenCase{"OutgoingCalleeStillJoinedIsNotListed", true, CallMemberStatus::joined,
                               CallMemberStatus::joined, std::nullopt},
                      SeenCase{"OutgoingCalleeFailedIsNotListed", true, CallMemberStatus::left,
                               CallMemberStatus::failed, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CallStatusSeen, LeavesOutCallsWithoutBothPartiesAndKeepsTheSourceOrder) {
    // "alone" has no second party and "strangers" has members 7 and 8 but not the user, so both
    // drop out. What is left, "a" and "b", keeps its order although one is incoming and the other
    // outgoing.
    const std::vector<CallEntity> seen = callsSeenBy(
        {call(QStringLiteral("a"),
              {member(kMe, false, CallMemberStatus::created), member(kOther, true, CallMemberStatus::left)}),
         call(QStringLiteral("alone"), {member(kMe, true, CallMemberStatus::left)}),
         call(QStringLiteral("strangers"),
              {member(7, true, CallMemberStatus::left), member(8, false, CallMemberStatus::left)}),
         call(QStringLiteral("b"),
              {member(kMe, true, CallMemberStatus::left), member(kOther, false, CallMemberStatus::left)})},
        kMe);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].id, QStringLiteral("a"));
    EXPECT_EQ(seen[1].id, QStringLiteral("b"));
}

class CallsCubitTest : public ::testing::Test {
protected:
    void SetUp() override {
        DataResolver::setConnectivityForTesting([]() -> QCoro::Task<bool> { co_return false; });
    }
    void TearDown() override {
        if (cubit) {
            // Closing is asynchronous and must be finished before the cubit is destroyed. The
            // queue is drained next, while the connectivity override still stands, so late work
            // does not meet the real check.
            test::await(cubit->close());
            cubit.reset();
        }
        test::drainEvents();
        // An empty function takes the override away again.
        DataResolver::setConnectivityForTesting({});
        AuthorizationEventsBlocMixin::resetBusForTesting();
    }

    // The cubit is built first so that it is listening when the event goes out. Tests that need
    // stored calls must write them before calling this, since it returns after the load has
    // succeeded.
    void signIn() {
        cubit = std::make_unique<CallsCubit>();
        AuthorizationEventsBlocMixin::emitSignIn(kMe, false);
        ASSERT_TRUE(test::waitUntil([&] { return cubit->state().status == StateStatus::success; }));
    }

    // Declared before the cubit, so the databases outlive it when the members are destroyed in
    // reverse order.
    test::ScratchDatabases databases{kMe};
    std::unique_ptr<CallsCubit> cubit;
};

TEST_F(CallsCubitTest, OfflineSignInShowsTheStoredCallsWithMissedOnesApart) {
    // Three calls are stored, but "running" was started by the user and its callee is still
    // joined, so it is not listed: two remain, and one of those is missed.
    test::await(CallsRepository::upsertCalls(
        {call(QStringLiteral("missed"), {member(kOther, true, CallMemberStatus::left, "2026-12-02T10:00:00Z"),
                                         member(kMe, false, CallMemberStatus::created)}),
         call(QStringLiteral("out"), {member(kMe, true, CallMemberStatus::left, "2026-12-01T10:00:00Z"),
                                      member(kOther, false, CallMemberStatus::left)}),
         call(QStringLiteral("running"), {member(kMe, true, CallMemberStatus::joined),
                                          member(kOther, false, CallMemberStatus::joined)})}));
    signIn();
    std::vector<QString> ids;
    for (const CallEntity& c : cubit->state().calls) {
        ids.push_back(c.id);
    }
    EXPECT_EQ(ids.size(), 2u);
    ASSERT_EQ(cubit->state().missedCalls.size(), 1u);
    EXPECT_EQ(cubit->state().missedCalls[0].id, QStringLiteral("missed"));
    EXPECT_EQ(cubit->state().missedCalls[0].status, CallStatus::missed);

    AuthorizationEventsBlocMixin::emitSignOut();
    // Sign-out must bring back the default state, so nothing of the user's history stays behind.
    ASSERT_TRUE(test::waitUntil([&] { return cubit->state() == CallsState{}; }));
}

// Wraps a call the way the server lists it. The type and status are fixed as video and closed
// whatever the entity says, and initiatedAt is dereferenced, so it must be set; call() does that.
Json apiForm(const CallEntity& c) {
    Json participants = Json::array();
    for (const CallMember& m : c.participants) {
        participants.push_back(m.toMap());
    }
    return Json{{"id", c.id.toStdString()},
                {"type", "rtc_session"},
                {"attributes",
                 {{"type", "video"},
                  {"status", "closed"},
                  {"initiated_at", c.initiatedAt->toStdString()},
                  {"participants", participants}}}};
}

// Online: the server's list is used (and stored), the stored one is not.
class CallsCubitOnlineTest : public CallsCubitTest {
protected:
    // The base set-up is deliberately not called: its override would report the client as offline.
    void SetUp() override { test::installSignedInNetworking(service); }
    void TearDown() override {
        // The base closes the cubit while its networking still stands; that is removed afterwards.
        CallsCubitTest::TearDown();
        test::forgetSignedInNetworking();
    }
    void seed(const std::vector<CallEntity>& calls) {
        Json data = Json::array();
        for (const CallEntity& c : calls) {
            data.push_back(apiForm(c));
        }
        service.control(QStringLiteral("POST"), QStringLiteral("/__test/calls/seed"),
                        Json{{"user", kMe}, {"data", data}});
    }
    test::LocalService service;
};

TEST_F(CallsCubitOnlineTest, RecentCallsLoadAnEmptyHistoryFirstAndKeepOnlyTheContactsCalls) {
    // This call exists in the store alone, so it would show up if the online load fell back on
    // stored data.
    test::await(CallsRepository::upsertCalls(
        {call(QStringLiteral("stored-only"),
              {member(kMe, true, CallMemberStatus::left), member(kOther, false, CallMemberStatus::left)})}));
    cubit = std::make_unique<CallsCubit>();
    AuthorizationEventsBlocMixin::emitSignIn(kMe, false);
    ASSERT_TRUE(test::waitUntil([&] { return cubit->state().status == StateStatus::success; }));
    // The server has no calls yet, and the stored one must not take their place. The empty list is
    // also what makes the recent-calls request load again.
    EXPECT_TRUE(cubit->state().calls.empty());
    seed({call(QStringLiteral("with"),
               {member(kMe, true, CallMemberStatus::left), member(kOther, false, CallMemberStatus::left)}),
          call(QStringLiteral("without"),
               {member(kMe, true, CallMemberStatus::left), member(3003, false, CallMemberStatus::left)})});
    const std::vector<CallEntity> recent = test::await(cubit->getRecentCalls(kOther));
    // Both seeded calls are the user's, but only "with" has 2002 in it; the other party of
    // "without" is 3003.
    ASSERT_EQ(recent.size(), 1u);
    EXPECT_EQ(recent[0].id, QStringLiteral("with"));
    EXPECT_EQ(recent[0].status, CallStatus::outgoing);
    // The contact filter applies to the returned list, while the state keeps both calls.
    EXPECT_EQ(cubit->state().calls.size(), 2u);
    // The server's copy reaches the store.
    ASSERT_TRUE(test::waitUntil([] { return test::await(CallsRepository::findAllCalls()).size() == 3; }));
}

TEST_F(CallsCubitOnlineTest, AFailedLoadKeepsTheListAndRecentCallsComeBackEmpty) {
    cubit = std::make_unique<CallsCubit>();
    AuthorizationEventsBlocMixin::emitSignIn(kMe, false);
    ASSERT_TRUE(test::waitUntil([&] { return cubit->state().status == StateStatus::success; }));
    // Networking is taken away while the check says online, so the load takes the server's route
    // and fails there instead of turning to the stored calls.
    test::forgetSignedInNetworking();
    DataResolver::setConnectivityForTesting([]() -> QCoro::Task<bool> { co_return true; });
    const std::vector<CallEntity> recent = test::await(cubit->getRecentCalls(kOther));
    EXPECT_TRUE(recent.empty());
    EXPECT_EQ(cubit->state().status, StateStatus::failure);
}

TEST_F(CallsCubitOnlineTest, CallContactComesByIdThenByPhoneWithoutDashesElseNone) {
    signIn();
    IndividualEntity known;
    known.orvoId = kOther;
    known.firstName = QStringLiteral("Known");
    IndividualEntity byPhone;
    byPhone.orvoId = 4004;
    byPhone.firstName = QStringLiteral("Phoned");
    byPhone.mobileNumber = QStringLiteral("5551234567");
    // One contact can be found by its id and the other by its number; "known" has no number at
    // all, which matters for the last lookup.
    test::await(ContactsRepository::upsertIndividuals({known, byPhone}));

    const auto byId = test::await(
        cubit->fetchCallContact(call(QStringLiteral("a"), {member(kMe, true, CallMemberStatus::left),
                                                           member(kOther, false, CallMemberStatus::left)})));
    ASSERT_TRUE(byId);
    EXPECT_EQ(byId->orvoId, kOther);

    // No contact has the id 9999, so the phone decides: "555 123-4567" has to match the stored
    // "5551234567" in spite of its space and dash.
    const auto viaPhone = test::await(
        cubit->fetchCallContact(call(QStringLiteral("b"),
                                     {member(kMe, true, CallMemberStatus::left),
                                      member(9999, false, CallMemberStatus::left, {}, "555 123-4567")},
                                     CallType::orvoAssisted)));
    ASSERT_TRUE(viaPhone);
    EXPECT_EQ(viaPhone->orvoId, 4004);

    // With its separators removed, " - " leaves nothing to look up. It must not be matched with a
    // contact that has no number, such as "known".
    const auto none = test::await(cubit->fetchCallContact(
        call(QStringLiteral("c"), {member(kMe, true, CallMemberStatus::left),
                                   member(9999, false, CallMemberStatus::left, {}, " - ")})));
    EXPECT_FALSE(none);
}

} // namespace
} // namespace orvo::test
