#include "foundation/debounce/debounce_cubit_mixin.h"
#include "foundation/errors/argument_error.h"

#include "support/test_support.h"

#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace orvo {
namespace {

using namespace std::chrono_literals;

class Host : public DebounceCubitMixin {
public:
    void search(int term) { calls.push_back({"search", term, Clock::nowMs() - start}); }
    void load(int term) { calls.push_back({"load", term, Clock::nowMs() - start}); }

    struct Call {
        std::string what;
        int arg;
        qint64 atMs;
        bool operator==(const Call&) const = default;
    };
    std::vector<Call> calls;
    qint64 start = Clock::nowMs();
};

TEST(Debounce, TenQuickCallsRunOnceWithTheLastArguments) {
    FakeClock clock;
    Host host;
    for (int i = 1; i <= 10; ++i) {
        host.debounce(DebounceKey::of(&Host::search), [&host, i] { host.search(i); });
        clock.advance(50ms);
    }
    // The tenth call came at 450 ms; it runs at 450 + 300.
    clock.advance(1s);
    EXPECT_EQ(host.calls, (std::vector<Host::Call>{{"search", 10, 750}}));
}

TEST(Debounce, DifferentFunctionsDebounceIndependently) {
    FakeClock clock;
    Host host;
    host.debounce(DebounceKey::of(&Host::search), [&host] { host.search(1); });
    host.debounce(
        DebounceKey::of(&Host::load), [&host] { host.load(2); }, 1s);
    clock.advance(2s);
    EXPECT_EQ(host.calls, (std::vector<Host::Call>{{"search", 1, 300}, {"load", 2, 1000}}));
}

TEST(Debounce, EmitDebounceCallsNeverReplaceOneAnother) {
    FakeClock clock;
    Host host;
    host.emitDebounce([&host] { host.load(1); }, 100ms);
    clock.advance(10ms);
    host.emitDebounce([&host] { host.load(2); }, 100ms);
    clock.advance(1s);
    EXPECT_EQ(host.calls, (std::vector<Host::Call>{{"load", 1, 100}, {"load", 2, 110}}));
}

TEST(Debounce, CallMadeFromInsideTheDebouncedFunctionStartsANewCycle) {
    FakeClock clock;
    Host host;
    const auto key = DebounceKey::of(&Host::load);
    host.debounce(
        key,
        [&host, key] {
            host.load(1);
            host.debounce(
                key, [&host] { host.load(2); }, 1s);
        },
        1s);
    clock.advance(3s);
    EXPECT_EQ(host.calls, (std::vector<Host::Call>{{"load", 1, 1000}, {"load", 2, 2000}}));
}

struct Completer : DebounceCubitMixin {
    int runs = 0;
    std::vector<int> argsSeen;
    bool fail = false;
    std::function<QCoro::Task<QList<int>>()> searchCall(int arg) {
        return [this, arg]() -> QCoro::Task<QList<int>> {
            ++runs;
            argsSeen.push_back(arg);
            if (fail) {
                throw std::runtime_error("search failed");
            }
            co_return QList<int>{arg, arg * 10};
        };
    }
    QCoro::Task<QList<int>> search(int arg) {
        return debounceComplete<QList<int>>(DebounceKey::named("search"), searchCall(arg));
    }
};

TEST(DebounceComplete, CallersOfOneWindowShareTheResultOfTheLastArguments) {
    FakeClock clock;
    Completer host;
    auto a = host.search(1);
    clock.advance(100ms);
    auto b = host.search(2);
    clock.advance(150ms);
    auto c = host.search(3);
    clock.advance(299ms);
    EXPECT_EQ(host.runs, 0);
    clock.advance(1ms); // 550 ms: 300 ms after the last call
    EXPECT_EQ(host.runs, 1);
    const QList<int> expected{3, 30};
    EXPECT_EQ(QCoro::waitFor(std::move(a)), expected);
    EXPECT_EQ(QCoro::waitFor(std::move(b)), expected);
    EXPECT_EQ(QCoro::waitFor(std::move(c)), expected);
    // After delivery a call opens a new window.
    auto d = host.search(4);
    clock.advance(300ms);
    EXPECT_EQ(QCoro::waitFor(std::move(d)), (QList<int>{4, 40}));
    EXPECT_EQ(host.runs, 2);
}

TEST(DebounceComplete, FailureReachesEveryCallerAndTheNextCallStartsAfresh) {
    FakeClock clock;
    Completer host;
    host.fail = true;
    auto a = host.search(1);
    auto b = host.search(2);
    clock.advance(300ms);
    for (auto* task : {&a, &b}) {
        EXPECT_THROW(test::await(std::move(*task)), std::runtime_error);
    }
    host.fail = false;
    auto c = host.search(5);
    clock.advance(300ms);
    EXPECT_EQ(QCoro::waitFor(std::move(c)), (QList<int>{5, 50}));
}

TEST(DebounceComplete, CallDuringARunJoinsItAndSchedulesOneMoreRunInANewWindow) {
    FakeClock clock;
    Completer host;
    Completion<> release;
    // A slow search that waits until the test releases it.
    auto slowCall = [&](int arg) -> std::function<QCoro::Task<QList<int>>()> {
        return [&, arg]() -> QCoro::Task<QList<int>> {
            ++host.runs;
            host.argsSeen.push_back(arg);
            if (arg == 1) {
                co_await release;
            }
            co_return QList<int>{arg};
        };
    };
    const auto key = DebounceKey::named("slow");
    auto first = host.debounceComplete<QList<int>>(key, slowCall(1));
    clock.advance(300ms); // run 1 starts and waits
    auto joiner = host.debounceComplete<QList<int>>(key, slowCall(2));
    auto later = host.debounceComplete<QList<int>>(key, slowCall(3));
    release.complete();
    EXPECT_EQ(QCoro::waitFor(std::move(first)), QList<int>{1});
    EXPECT_EQ(QCoro::waitFor(std::move(joiner)), QList<int>{1}) << "joined the running call";
    clock.advance(300ms);
    EXPECT_EQ(QCoro::waitFor(std::move(later)), QList<int>{3}) << "the extra run opened a new window";
    EXPECT_EQ(host.argsSeen, (std::vector<int>{1, 3}));
}

// Slow calls that wait until the test releases them, one gate per argument.
struct GatedCompleter : DebounceCubitMixin {
    std::map<int, Completion<>> gates;
    std::vector<int> argsSeen;
    std::function<QCoro::Task<QList<int>>()> call(int arg) {
        return [this, arg, gate = gates[arg]]() -> QCoro::Task<QList<int>> {
            argsSeen.push_back(arg);
            co_await gate;
            co_return QList<int>{arg};
        };
    }
    QCoro::Task<QList<int>> search(int arg) {
        return debounceComplete<QList<int>>(DebounceKey::named("s"), call(arg));
    }
};

TEST(DebounceComplete, EachRunOwnsItsRecordWhenRunsOverlap) {
    FakeClock clock;
    GatedCompleter host;
    auto first = host.search(1);
    clock.advance(300ms);         // run 1 starts and waits
    auto joiner = host.search(2); // joins run 1, schedules run 2
    clock.advance(300ms);         // run 2 starts while run 1 still runs
    ASSERT_EQ(host.argsSeen, (std::vector<int>{1, 2}));
    host.gates[1].complete();
    EXPECT_EQ(QCoro::waitFor(std::move(first)), QList<int>{1});
    EXPECT_EQ(QCoro::waitFor(std::move(joiner)), QList<int>{1});
    // Run 1's clean-up left run 2's record: a new caller joins run 2.
    auto during2 = host.search(3);
    host.gates[2].complete();
    EXPECT_EQ(QCoro::waitFor(std::move(during2)), QList<int>{2});
    host.gates[3].complete();
    clock.advance(300ms);
}

TEST(DebounceComplete, DestroyingTheHostFailsEveryWaiterWithACancellation) {
    FakeClock clock;
    auto host = std::make_unique<GatedCompleter>();
    auto running = host->search(1);
    clock.advance(300ms); // run 1 waits on its gate
    auto pending = host->search(2);
    auto alsoPending = host->search(3);
    Completion<> gate = host->gates[1];
    host.reset();
    for (auto* task : {&running, &pending, &alsoPending}) {
        EXPECT_THROW(test::await(std::move(*task)), CancelledError);
    }
    // The run still in progress finishes without touching the gone host.
    gate.complete();
    clock.advance(1s);
}

} // namespace
} // namespace orvo
