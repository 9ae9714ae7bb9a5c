#include "foundation/time/clock.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

using namespace std::chrono_literals;

// What is left of a deadline set 5 minutes ahead, after 1 minute, then a change of the
// clocks: the larger of the wall clock's word and the hold's, never below zero.
TEST(HeldDeadline, LeavesTheLargerOfTheWallClockAndTheBootClock) {
    struct Case {
        const char* name;
        std::function<void(FakeClock&)> change;
        bool withHold;
        std::chrono::milliseconds left;
    };
    const std::vector<Case> cases = {
        {"nothing changed", [](FakeClock&) {}, true, 4min},
        {"wall clock 2 h on", [](FakeClock& c) { c.setWallClock(c.now().addSecs(7200)); }, true, 4min},
        {"wall clock 2 h back", [](FakeClock& c) { c.setWallClock(c.now().addSecs(-7200)); }, true, 124min},
        {"asleep 10 min", [](FakeClock& c) { c.sleep(10min); }, true, 0min},
        {"rebooted, wall clock 2 h on", [](FakeClock& c) { c.reboot(2h); }, true, 5min},
        {"no hold (an old record), wall clock 2 h on",
         [](FakeClock& c) { c.setWallClock(c.now().addSecs(7200)); }, false, 0min},
        {"no hold, nothing changed", [](FakeClock&) {}, false, 4min},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        const qint64 wallEnd = Clock::nowMs() + 5 * 60'000;
        const std::optional<HeldDeadline> hold =
            c.withHold ? std::optional(HeldDeadline::fromNow(5min)) : std::nullopt;
        clock.advance(1min);
        c.change(clock);
        EXPECT_EQ(HeldDeadline::left(wallEnd, hold), c.left);
    }
    EXPECT_EQ(HeldDeadline::left(std::nullopt, std::nullopt), 0ms);
}

} // namespace
} // namespace orvo
