#include "foundation/auth/sensitive_cubit.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvo {
namespace {

struct Seen {
    std::vector<std::string> events;
};

// A session holder that records what the bus tells it.
class ProbeCubit : public SensitiveCubit<int> {
public:
    explicit ProbeCubit(Seen& seen)
        : SensitiveCubit<int>(0)
        , m_seen(seen) {}
    void set(int v) { emit(v); }

protected:
    void onSignIn(const AuthorizationSignInEvent& e) override {
        m_seen.events.push_back("in:" + std::to_string(e.orvoId) + (e.isFirstRun ? ":first" : ""));
        emit(int(e.orvoId));
    }
    void onSignOut() override {
        m_seen.events.push_back("out");
        SensitiveCubit<int>::onSignOut();
    }

private:
    Seen& m_seen;
};

class OtherEvent : public AuthorizationEvent {};

class AuthorizationBus : public ::testing::Test {
protected:
    void SetUp() override { AuthorizationEventsBlocMixin::resetBusForTesting(); }
    void TearDown() override {
        test::drainEvents();
        AuthorizationEventsBlocMixin::resetBusForTesting();
    }
};

TEST_F(AuthorizationBus, HolderCreatedBeforeAnySignInReceivesNothing) {
    Seen seen;
    ProbeCubit probe(seen);
    test::drainEvents();
    EXPECT_TRUE(seen.events.empty());
    EXPECT_EQ(probe.state(), 0);
}

TEST_F(AuthorizationBus, HolderCreatedAfterSignInReceivesItOnce) {
    AuthorizationEventsBlocMixin::emitSignIn(42, true);
    test::drainEvents();
    Seen seen;
    ProbeCubit probe(seen);
    EXPECT_TRUE(seen.events.empty()) << "replay must be deferred";
    test::drainEvents();
    EXPECT_EQ(seen.events, (std::vector<std::string>{"in:42:first"}));
    EXPECT_EQ(probe.state(), 42);
}

TEST_F(AuthorizationBus, HolderCreatedAfterSignOutResetsOnceAndLogsItsOwnTypeName) {
    AuthorizationEventsBlocMixin::emitSignOut();
    test::drainEvents();
    test::LogCapture logs;
    Seen seen;
    ProbeCubit probe(seen);
    test::drainEvents();
    EXPECT_EQ(seen.events, (std::vector<std::string>{"out"}));
    EXPECT_EQ(logs.count(QStringLiteral("Sign-out -> Set initial state \"ProbeCubit\""), AppLogLevel::info),
              1);
}

TEST_F(AuthorizationBus, QuickSequenceReachesSubscribersInOrderAndLateHoldersSeeOnlyTheLast) {
    Seen early;
    ProbeCubit subscribed(early);
    test::LogCapture logs;
    AuthorizationEventsBlocMixin::emitSignIn(1, false);
    AuthorizationEventsBlocMixin::emitSignOut();
    AuthorizationEventsBlocMixin::emitSignIn(2, false);
    EXPECT_TRUE(early.events.empty()) << "delivered inside the sender's call";
    Seen late;
    ProbeCubit lateHolder(late);
    test::drainEvents();
    EXPECT_EQ(early.events, (std::vector<std::string>{"in:1", "out", "in:2"}));
    EXPECT_EQ(late.events, (std::vector<std::string>{"in:2"}));
    EXPECT_EQ(logs.count(QStringLiteral("Authorization (~>) \"sign-in\" emitted for (2)"), AppLogLevel::info),
              1);
    EXPECT_EQ(logs.count(QStringLiteral("Authorization (<~) \"sign-out\" emitted"), AppLogLevel::info), 1);
}

TEST_F(AuthorizationBus, SignOutReturnsToTheInitialStateAndEmitsIt) {
    Seen seen;
    ProbeCubit probe(seen);
    std::vector<int> states;
    auto sub = probe.listen([&](const int& s) { states.push_back(s); });
    probe.set(7);
    AuthorizationEventsBlocMixin::emitSignOut();
    test::drainEvents();
    EXPECT_EQ(probe.state(), 0);
    EXPECT_EQ(states, (std::vector<int>{7, 0}));
}

TEST_F(AuthorizationBus, SignedUserOrvoIdFollowsTheLatestEvent) {
    Seen seen;
    ProbeCubit probe(seen);
    auto pending = probe.signedUserOrvoId();
    test::drainEvents();
    EXPECT_FALSE(pending.isReady()) << "no event sent yet: it must wait";
    AuthorizationEventsBlocMixin::emitSignIn(77, false);
    EXPECT_EQ(QCoro::waitFor(std::move(pending)), std::optional<qint64>(77));
    AuthorizationEventsBlocMixin::emitSignOut();
    test::drainEvents();
    EXPECT_EQ(QCoro::waitFor(probe.signedUserOrvoId()), std::nullopt);
}

TEST_F(AuthorizationBus, UnknownEventIsLoggedAndIgnored) {
    Seen seen;
    ProbeCubit probe(seen);
    test::LogCapture logs;
    AuthorizationEventsBlocMixin::bus().add(std::make_shared<OtherEvent>());
    test::drainEvents();
    EXPECT_TRUE(seen.events.empty());
    EXPECT_EQ(logs.count(QStringLiteral("Unrecognized event OtherEvent"), AppLogLevel::warn), 1);
}

TEST_F(AuthorizationBus, CloseCancelsAndRepeatedCloseIsHarmless) {
    Seen seen;
    ProbeCubit probe(seen);
    probe.cancelAuthorizationSubscription();
    QCoro::waitFor(probe.close());
    QCoro::waitFor(probe.close());
    EXPECT_FALSE(probe.isSubscribedToAuthorization());
    AuthorizationEventsBlocMixin::emitSignIn(5, false);
    test::drainEvents();
    EXPECT_TRUE(seen.events.empty());
}

TEST_F(AuthorizationBus, ResubscribingRedeliversTheHeldEventOnlyOnce) {
    AuthorizationEventsBlocMixin::emitSignIn(9, false);
    Seen seen;
    ProbeCubit probe(seen);
    probe.subscribeAuthorization(); // replaces the first subscription before its replay arrives
    test::drainEvents();
    EXPECT_EQ(seen.events, (std::vector<std::string>{"in:9"}));
}

} // namespace
} // namespace orvo
