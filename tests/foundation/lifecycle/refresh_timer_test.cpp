/*
 * Runs a refresh timer and the lifecycle hooks against a fake clock and events put on shared
 * streams. Refresher records the time of each tick and counts hook calls, so a test starts the
 * timer, advances the clock and compares. An aligned timer first waits for the next whole minute,
 * an unaligned one for a full period; sleep cancels the timer and a wake starts it again under the
 * same rule. Each timer test creates its fake clock before the host. Events added straight to a
 * stream are checked only after drainEvents has delivered them.
 */
#include "foundation/errors/argument_error.h"
#include "foundation/lifecycle/app_lifecycle_events.h"
#include "foundation/lifecycle/app_lifecycle_state_mixin.h"
#include "foundation/lifecycle/refresh_timer_mixin.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvo {
namespace {

using namespace std::chrono_literals;

class Refresher : public RefreshTimerMixin {
public:
    Refresher(std::chrono::milliseconds period, bool aligned)
        : RefreshTimerMixin(period, aligned) {
        // Subscribing here lets events reach a host without further setup, but the timer still
        // needs startRefreshTimer.
        subscribeToLifecycleEvents();
    }
    std::vector<QDateTime> ticks;
    int resumed = 0, inactive = 0, goingInactive = 0;

protected:
    void refreshAction() override { ticks.push_back(Clock::now()); }
    void onResumed() override {
        ++resumed;
        // Passing the call on keeps the mixin's own reaction to a resume; the two inactive hooks
        // below only count.
        RefreshTimerMixin::onResumed();
    }
    void onInactive() override { ++inactive; }
    void onGoingToInactive() override { ++goingInactive; }
};

// A fixed date, so that expected ticks differ only in their time of day.
QDateTime at(int h, int m, int s, int ms = 0) {
    return QDateTime(QDate(2024, 3, 5), QTime(h, m, s, ms));
}

TEST(DesktopEvent, ParsesTheThreeTextsAndRejectsOthers) {
    EXPECT_EQ(desktopEventFromString("sleep"), DesktopEvent::sleep);
    EXPECT_EQ(desktopEventFromString("woke_up"), DesktopEvent::wokeUp);
    EXPECT_EQ(desktopEventFromString("terminate_app"), DesktopEvent::terminateApp);
    try {
        desktopEventFromString("hibernate");
        // Reached only when nothing was thrown. The try block is there so that the message can be
        // checked too.
        FAIL() << "no error";
    } catch (const ArgumentError& e) {
        EXPECT_EQ(e.message(), "Unknown event: hibernate");
    }
}

TEST(RefreshTimer, AlignedTimerFiresAtEachWholeMinuteAfterItsStart) {
    FakeClock clock(at(10, 15, 42, 300));
    Refresher host(60s, true);
    host.startRefreshTimer();
    // The start is at second 42, so the delay is 60 - 42 = 18 s and 17 s is one too few.
    // Milliseconds are left out of that sum, which is why the ticks below keep the .300 of the
    // start.
    clock.advance(17s);
    EXPECT_TRUE(host.ticks.empty());
    // One more second brings the first tick, and the two minutes bring two more within the same
    // advance.
    clock.advance(1s + 2min);
    ASSERT_EQ(host.ticks.size(), 3u);
    EXPECT_EQ(host.ticks[0], at(10, 16, 0, 300));
    EXPECT_EQ(host.ticks[1], at(10, 17, 0, 300));
    EXPECT_EQ(host.ticks[2], at(10, 18, 0, 300));
}

// At second 59 the delay is 1 s. At second 0 it is a full 60 s and not zero, so a start on the
// whole minute does not tick at once. The blocks end the first host and its clock before the
// second pair is made.
TEST(RefreshTimer, AlignmentDelayAtSecondFiftyNineAndZero) {
    {
        FakeClock clock(at(9, 0, 59));
        Refresher host(60s, true);
        host.startRefreshTimer();
        clock.advance(1s);
        EXPECT_EQ(host.ticks.size(), 1u);
    }
    {
        FakeClock clock(at(9, 0, 0));
        Refresher host(60s, true);
        host.startRefreshTimer();
        clock.advance(59s);
        EXPECT_TRUE(host.ticks.empty());
        clock.advance(1s);
        EXPECT_EQ(host.ticks.size(), 1u);
    }
}

TEST(RefreshTimer, SleepCancelsWakeRestartsWithoutAnExtraTickInThatMinute) {
    FakeClock clock(at(10, 0, 10));
    Refresher host(60s, true);
    host.startRefreshTimer();
    clock.advance(50s); // tick at 10:01:00
    AppLifecycleEvents::addDesktopEvent("sleep");
    clock.advance(5min); // asleep: nothing fires
    // A timer still running would have added five ticks, from 10:02:00 to 10:06:00.
    EXPECT_EQ(host.ticks.size(), 1u);
    AppLifecycleEvents::addDesktopEvent("woke_up"); // at 10:06:00 + 30 s below
    clock.advance(30s);
    EXPECT_EQ(host.ticks.size(), 1u);
    // The wake fell on second 0, so the wait is 60 s. The clock goes from 10:06:30 to 10:07:01,
    // just past the tick due at 10:07:00.
    clock.advance(31s);
    ASSERT_EQ(host.ticks.size(), 2u);
    EXPECT_EQ(host.ticks[1], at(10, 7, 0));
}

TEST(RefreshTimer, UnalignedFirstTickComesOnePeriodAfterStartOrWake) {
    FakeClock clock(at(12, 0, 0));
    // Capturing starts before the timer does, so that the "Starting" message is included.
    test::LogCapture logs;
    Refresher host(3600s, false);
    host.startRefreshTimer();
    clock.advance(3599s);
    EXPECT_TRUE(host.ticks.empty());
    clock.advance(1s);
    EXPECT_EQ(host.ticks.size(), 1u);
    // A wake without a sleep restarts the timer, logged as a cancellation first.
    AppLifecycleEvents::addDesktopEvent("woke_up");
    // The wake came at 13:00:00, so the next tick is due a whole period later, at 14:00:00.
    clock.advance(3599s);
    EXPECT_EQ(host.ticks.size(), 1u);
    clock.advance(1s);
    EXPECT_EQ(host.ticks.size(), 2u);
    EXPECT_TRUE(
        logs.contains("Starting refresh timer for Instance of 'Refresher' with period 1:00:00.000000."));
    EXPECT_TRUE(logs.contains("Cancelling refresh timer for Instance of 'Refresher'."));
    EXPECT_TRUE(
        logs.contains("Refresh callback for Instance of 'Refresher' triggered with period 1:00:00.000000."));
}

TEST(RefreshTimer, TerminateChangesNothingAndCancelWithoutTimerOnlyLogs) {
    FakeClock clock(at(8, 0, 0));
    Refresher host(60s, false);
    test::LogCapture logs;
    host.cancelRefreshTimer();
    EXPECT_TRUE(logs.contains("Cancelling refresh timer for Instance of 'Refresher'."));
    host.startRefreshTimer();
    // The running timer survives this event, and its tick at 08:01:00 still arrives.
    AppLifecycleEvents::addDesktopEvent("terminate_app");
    clock.advance(60s);
    EXPECT_EQ(host.ticks.size(), 1u);
}

// Hours are not padded, minutes and seconds take two digits, and the fraction is in microseconds:
// 1500 ms is 1 s and 500000 µs.
TEST(RefreshTimer, DurationText) {
    EXPECT_EQ(RefreshTimerMixin::durationText(60s), "0:01:00.000000");
    EXPECT_EQ(RefreshTimerMixin::durationText(3600s), "1:00:00.000000");
    EXPECT_EQ(RefreshTimerMixin::durationText(1500ms), "0:00:01.500000");
}

TEST(AppLifecycle, LifecycleStatesMapToHooksAndResubscribingNeverDoublesEvents) {
    FakeClock clock;
    Refresher host(60s, false);
    // The constructor has already subscribed once. If that subscription stayed beside this one,
    // the two inactive events below would count as four.
    host.subscribeToLifecycleEvents();
    auto& stream = AppLifecycleEvents::lifecycleEventsStream();
    stream.add(AppLifecycleState::inactive); // resumed -> inactive: also "going to inactive"
    // Already inactive, so this one calls onInactive but not onGoingToInactive, which needs a
    // change from resumed.
    stream.add(AppLifecycleState::inactive);
    stream.add(AppLifecycleState::resumed);
    stream.add(AppLifecycleState::hidden);
    test::drainEvents();
    EXPECT_EQ(host.inactive, 2);
    EXPECT_EQ(host.goingInactive, 1);
    EXPECT_EQ(host.resumed, 1);
    EXPECT_EQ(host.lastLifecycleState(), AppLifecycleState::hidden);
    stream.add(AppLifecycleState::paused);
    test::drainEvents();
    // startRefreshTimer was not called here, and the resume among these events leaves no timer
    // running once paused is handled.
    EXPECT_FALSE(host.isRefreshTimerActive());
}

// A screen's hooks, counted.
class SleepyScreen : public AppLifecycleStateMixin {
public:
    std::vector<DesktopEvent> seen;

protected:
    void onDesktopSleep() override { seen.push_back(DesktopEvent::sleep); }
    void onDesktopWokeUp() override { seen.push_back(DesktopEvent::wokeUp); }
};

// Sleep then wake reach a screen in that order; a screen disposed while the computer sleeps
// misses the wake, even one published before the disposal and delivered after it; terminate
// calls no hook.
TEST(AppLifecycleStateMixin, ScreensSeeSleepThenWakeAndOneDisposedAsleepMissesTheWake) {
    auto& events = AppLifecycleEvents::desktopEventsStream();
    SleepyScreen stays;
    SleepyScreen goes;
    stays.initState();
    goes.initState();
    events.add(DesktopEvent::sleep);
    // Delivers the sleep to both screens while both are still set up; the wake added next stays
    // queued until the second drain.
    test::drainEvents();
    events.add(DesktopEvent::wokeUp);
    goes.dispose();
    events.add(DesktopEvent::terminateApp);
    test::drainEvents();
    EXPECT_EQ(stays.seen, (std::vector<DesktopEvent>{DesktopEvent::sleep, DesktopEvent::wokeUp}));
    EXPECT_EQ(goes.seen, std::vector<DesktopEvent>{DesktopEvent::sleep});

    // A screen set up after the events receives none of them.
    SleepyScreen late;
    late.initState();
    test::drainEvents();
    EXPECT_TRUE(late.seen.empty());
    // The screen "goes" was disposed above, so with these two calls each initState has its
    // matching dispose.
    stays.dispose();
    late.dispose();
}

} // namespace
} // namespace orvo
