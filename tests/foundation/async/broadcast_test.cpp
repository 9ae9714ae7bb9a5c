/*
 * Checks that values and failures reach listeners and waiting coroutines through the event loop,
 * not inside the sender's call. A table of short scripts covers Broadcast and its replaying form,
 * with a log recording who received which value and in what order; single tests add mixed
 * broadcasts, cancelling during delivery and a throwing listener. The rest covers Completion and
 * runDetached. A Subscription has to be kept for as long as its listener should hear, since
 * destroying it cancels it.
 */
#include "foundation/async/broadcast.h"
#include "foundation/async/completion.h"
#include "foundation/async/detached.h"

#include "support/test_support.h"

#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvo {
namespace {

using Log = std::vector<std::string>;

// Each case scripts adds and listens on one broadcast and states what each
// listener must have received after the event loop has run.
struct BroadcastCase {
    const char* name;
    bool replay;
    // The script puts its subscriptions into the vector, which belongs to the test, so they live
    // on until the events have been delivered.
    std::function<void(Broadcast<int>&, Log&, std::vector<Subscription>&)> script;
    Log expected;
};

// Writes entries such as "a1", the listener's name and then the value. The name is copied into the
// listener but the log is only referred to, so the log must outlive the subscription.
Subscription listenInto(Broadcast<int>& b, Log& log, const std::string& who) {
    return b.listen([&log, who](const int& v) { log.push_back(who + std::to_string(v)); });
}

class BroadcastCases : public ::testing::TestWithParam<BroadcastCase> {};

TEST_P(BroadcastCases, DeliversAsScripted) {
    const BroadcastCase& c = GetParam();
    std::unique_ptr<Broadcast<int>> broadcast =
        c.replay ? std::make_unique<ReplayBroadcast<int>>() : std::make_unique<Broadcast<int>>();
    Log log;
    // Declared last so that it is destroyed first: the subscriptions end while the log and the
    // broadcast still exist.
    std::vector<Subscription> subs;
    c.script(*broadcast, log, subs);
    // Nothing is delivered inside the sender's call.
    EXPECT_TRUE(log.empty()) << "delivered synchronously";
    test::drainEvents();
    EXPECT_EQ(log, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BroadcastCases,
    ::testing::Values(BroadcastCase{"in_order_to_every_listener",
                                    false,
                                    [](Broadcast<int>& b, Log& log, std::vector<Subscription>& subs) {
                                        subs.push_back(listenInto(b, log, "a"));
                                        subs.push_back(listenInto(b, log, "b"));
                                        // Delivery goes event by event, not listener by listener:
                                        // both receive 1 before either receives 2.
                                        b.add(1);
                                        b.add(2);
                                    },
                                    {"a1", "b1", "a2", "b2"}},
                      BroadcastCase{"late_listener_misses_earlier_event",
                                    false,
                                    [](Broadcast<int>& b, Log& log, std::vector<Subscription>& subs) {
                                        subs.push_back(listenInto(b, log, "a"));
                                        b.add(1);
                                        // Who receives an event is settled when it is added. The 1
                                        // is still undelivered here, yet "late" does not get it.
                                        subs.push_back(listenInto(b, log, "late"));
                                        b.add(2);
                                    },
                                    {"a1", "a2", "late2"}},
                      BroadcastCase{"replay_gives_latest_then_later",
                                    true,
                                    [](Broadcast<int>& b, Log& log, std::vector<Subscription>& subs) {
                                        b.add(1);
                                        b.add(2);
                                        // Only the newest value is kept for replay, so "late" gets
                                        // 2 but not 1. The replayed value comes through the event
                                        // loop as well, ahead of the 3 added next.
                                        subs.push_back(listenInto(b, log, "late"));
                                        b.add(3);
                                    },
                                    {"late2", "late3"}},
                      BroadcastCase{"replay_without_value_gives_nothing",
                                    true,
                                    [](Broadcast<int>& b, Log& log, std::vector<Subscription>& subs) {
                                        subs.push_back(listenInto(b, log, "a"));
                                    },
                                    {}},
                      BroadcastCase{"cancel_drops_already_queued_events",
                                    false,
                                    [](Broadcast<int>& b, Log& log, std::vector<Subscription>& subs) {
                                        subs.push_back(listenInto(b, log, "a"));
                                        subs.push_back(listenInto(b, log, "b"));
                                        b.add(1);
                                        // The 1 is already queued for both listeners, so the
                                        // cancellation has to be respected at delivery time; "b"
                                        // is not affected.
                                        subs[0].cancel();
                                    },
                                    {"b1"}},
                      BroadcastCase{"destroyed_subscription_cancels",
                                    false,
                                    [](Broadcast<int>& b, Log& log, std::vector<Subscription>&) {
                                        { Subscription gone = listenInto(b, log, "a"); }
                                        // The subscription has left its inner scope by now, which
                                        // cancelled it, so this event has no listener.
                                        b.add(1);
                                    },
                                    {}},
                      BroadcastCase{"replay_to_cancelled_listener_dropped",
                                    true,
                                    [](Broadcast<int>& b, Log& log, std::vector<Subscription>&) {
                                        b.add(7);
                                        Subscription s = listenInto(b, log, "a");
                                        // Listening has already queued the replay of 7; cancelling
                                        // before the loop runs must drop it.
                                        s.cancel();
                                    },
                                    {}},
                      BroadcastCase{"closed_broadcast_ignores_adds",
                                    false,
                                    [](Broadcast<int>& b, Log& log, std::vector<Subscription>& subs) {
                                        subs.push_back(listenInto(b, log, "a"));
                                        b.add(1);
                                        // Closing stops later adds but keeps what is queued: the 1
                                        // still arrives, and the 2 is ignored without an
                                        // exception.
                                        b.close();
                                        b.add(2);
                                    },
                                    {"a1"}}),
    [](const ::testing::TestParamInfo<BroadcastCase>& info) { return std::string(info.param.name); });

TEST(Broadcast, OrderHoldsAcrossBroadcasts) {
    Broadcast<int> first;
    Broadcast<int> second;
    Log log;
    auto a = listenInto(first, log, "first");
    auto b = listenInto(second, log, "second");
    // Events from both broadcasts must arrive in the order they were added, so second2 comes
    // between first1 and first3 and is not grouped by sender.
    first.add(1);
    second.add(2);
    first.add(3);
    test::drainEvents();
    EXPECT_EQ(log, (Log{"first1", "second2", "first3"}));
}

TEST(Broadcast, ListenerMayCancelItselfAndOthersWhileDelivering) {
    Broadcast<int> b;
    Log log;
    // Both are declared empty beforehand so that the first listener can refer to them before they
    // are assigned.
    Subscription first;
    Subscription second;
    first = b.listen([&](const int& v) {
        log.push_back("first" + std::to_string(v));
        // The listener cancels itself and then goes on to use what it captured, so cancelling must
        // not destroy it while it runs. The 1 queued for "second" is dropped, and so is the 2 for
        // both.
        first.cancel();
        second.cancel();
    });
    second = listenInto(b, log, "second");
    b.add(1);
    b.add(2);
    test::drainEvents();
    EXPECT_EQ(log, (Log{"first1"}));
}

TEST(Broadcast, ThrowingListenerDoesNotStopTheLoop) {
    Broadcast<int> b;
    Log log;
    // Stays subscribed after throwing, so it throws again on the 2. The listener added later must
    // receive that 2 all the same.
    auto bad = b.listen([](const int&) { throw std::runtime_error("boom"); });
    test::LogCapture logs;
    b.add(1);
    test::drainEvents();
    EXPECT_EQ(logs.count(QStringLiteral("ZONED ERROR"), AppLogLevel::error), 1);
    auto good = listenInto(b, log, "a");
    b.add(2);
    test::drainEvents();
    EXPECT_EQ(log, (Log{"a2"}));
}

// Takes the Completion by value, so the coroutine holds its own copy; copies share one state, as
// completing the caller's object resumes this one. The log is a reference and must outlive the
// task.
QCoro::Task<int> awaitTwice(Completion<int> c, Log& log) {
    const int first = co_await c;
    log.push_back("resumed" + std::to_string(first));
    const int second = co_await c; // already completed: no suspension
    co_return first + second;
}

TEST(Completion, ResumesWaitersLaterWithTheOneValue) {
    Completion<int> c;
    Log log;
    auto task = awaitTwice(c, log);
    EXPECT_TRUE(c.complete(21));
    // The refused 99 must leave the stored value alone: both awaits give 21, and 21 + 21 is the 42
    // expected below. waitFor() runs the event loop, which is where the waiter resumes.
    EXPECT_FALSE(c.complete(99)) << "completes only once";
    EXPECT_TRUE(log.empty()) << "resumed inside complete";
    EXPECT_EQ(QCoro::waitFor(std::move(task)), 42);
}

TEST(Completion, ErrorReachesEveryWaiter) {
    Completion<> c;
    auto waiter = [](Completion<> c) -> QCoro::Task<QString> {
        try {
            co_await c;
        } catch (const std::runtime_error& e) {
            co_return QString::fromUtf8(e.what());
        }
        co_return QString();
    };
    auto a = waiter(c);
    auto b = waiter(c);
    // Both coroutines are already suspended on copies of the same Completion, and the one stored
    // exception is thrown again in each. A waiter that saw no exception would return an empty
    // string.
    c.completeError(std::make_exception_ptr(std::runtime_error("failed")));
    EXPECT_EQ(QCoro::waitFor(std::move(a)), "failed");
    EXPECT_EQ(QCoro::waitFor(std::move(b)), "failed");
}

TEST(RunDetached, FailureIsCaughtNotPropagated) {
    bool reached = false;
    // The coroutine reaches "reached" through the lambda's captures, so the lambda is kept in a
    // variable that outlives the run.
    auto failing = [&]() -> QCoro::Task<> {
        reached = true;
        throw std::runtime_error("detached failure");
        // Never reached, but its presence makes the lambda a coroutine. Without it the exception
        // would leave the call failing() directly instead of being stored in the task.
        co_return;
    };
    // Has to exist before runDetached(), because the task starts at once and its failure may be
    // logged during that call.
    test::LogCapture logs;
    runDetached(failing(), QStringLiteral("Background work failed"));
    test::drainEvents();
    EXPECT_TRUE(reached);
    EXPECT_EQ(logs.count(QStringLiteral("Background work failed"), AppLogLevel::error), 1);
    EXPECT_TRUE(logs.contains(QStringLiteral("detached failure")));
}

} // namespace
} // namespace orvo
