#include "foundation/state/bloc.h"
#include "foundation/state/cubit.h"

#include "support/test_support.h"

#include <QCoro/QCoroTimer>
#include <QTimer>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvo {
namespace {

class CounterCubit : public Cubit<int> {
public:
    CounterCubit()
        : Cubit<int>(0) {}
    void set(int value) { emit(value); }
};

TEST(Cubit, DropsEqualStatesExceptTheFirstEmission) {
    CounterCubit cubit;
    std::vector<int> seen;
    auto sub = cubit.listen([&](const int& s) { seen.push_back(s); });
    cubit.set(0); // equal to the initial state, but the first emission goes out
    cubit.set(0);
    cubit.set(1);
    cubit.set(1);
    cubit.set(2);
    EXPECT_EQ(cubit.state(), 2);
    test::drainEvents();
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
}

TEST(Cubit, IgnoresEmissionsAfterClose) {
    CounterCubit cubit;
    cubit.set(1);
    QCoro::waitFor(cubit.close());
    QCoro::waitFor(cubit.close()); // closing twice is harmless
    cubit.set(5);
    EXPECT_TRUE(cubit.isClosed());
    EXPECT_EQ(cubit.state(), 1);
}

// Two mixins applied in order; the close chain must run them in reverse.
struct Recorder {
    std::vector<std::string> steps;
};
class MixinA {
public:
    MixinA(StateHolderBase& host, Recorder& r) {
        MixinHost::addCloseStep(host, [&r] { r.steps.push_back("A"); });
    }
};
class MixinB {
public:
    MixinB(StateHolderBase& host, Recorder& r) {
        MixinHost::addCloseStep(host, [&r] { r.steps.push_back("B"); });
    }
};
class ChainedCubit : public Cubit<int>, public MixinA, public MixinB {
public:
    explicit ChainedCubit(Recorder& r)
        : Cubit<int>(0)
        , MixinA(*this, r)
        , MixinB(*this, r)
        , m_r(r) {}

protected:
    void closeHolder() override {
        m_r.steps.push_back("holder");
        Cubit<int>::closeHolder();
    }

private:
    Recorder& m_r;
};

TEST(Cubit, CloseChainRunsInReverseOrderOfApplication) {
    Recorder r;
    ChainedCubit cubit(r);
    QCoro::waitFor(cubit.close());
    EXPECT_EQ(r.steps, (std::vector<std::string>{"B", "A", "holder"}));
}

struct Increment {
    int by;
};
struct SlowDouble {};
struct Fail {};
struct Unhandled {};
using CounterEvent = std::variant<Increment, SlowDouble, Fail, Unhandled>;

class CounterBloc : public Bloc<CounterEvent, int> {
public:
    explicit CounterBloc(std::vector<std::string>& trace)
        : Bloc(0)
        , m_trace(trace) {
        on<Increment>(std::function<void(const Increment&)>([this](const Increment& e) {
            m_trace.push_back("inc" + std::to_string(e.by));
            emit(state() + e.by);
        }));
        on<SlowDouble>(
            std::function<QCoro::Task<>(const SlowDouble&)>([this](const SlowDouble&) -> QCoro::Task<> {
                m_trace.push_back("double-start");
                QTimer timer;
                timer.start(20);
                co_await timer;
                emit(state() * 2);
                m_trace.push_back("double-end");
            }));
        on<Fail>(std::function<void(const Fail&)>(
            [](const Fail&) { throw std::runtime_error("handler failed"); }));
    }

private:
    std::vector<std::string>& m_trace;
};

TEST(Bloc, HandlesEventsOneAtATimeInOrder) {
    std::vector<std::string> trace;
    CounterBloc bloc(trace);
    bloc.add(Increment{1});
    bloc.add(SlowDouble{});
    bloc.add(Increment{3});
    EXPECT_TRUE(trace.empty()) << "handled inside add";
    ASSERT_TRUE(test::waitUntil([&] { return trace.size() == 4; }));
    EXPECT_EQ(trace, (std::vector<std::string>{"inc1", "double-start", "double-end", "inc3"}));
    EXPECT_EQ(bloc.state(), 5); // (0 + 1) * 2 + 3
}

TEST(Bloc, HandlerErrorIsLoggedWithTheHolderTypeAndLaterEventsStillRun) {
    std::vector<std::string> trace;
    CounterBloc bloc(trace);
    test::LogCapture logs;
    bloc.add(Fail{});
    bloc.add(Unhandled{});
    bloc.add(Increment{2});
    ASSERT_TRUE(test::waitUntil([&] { return bloc.state() == 2; }));
    EXPECT_EQ(logs.count(QStringLiteral("Error occurred in CounterBloc."), AppLogLevel::error), 1);
    EXPECT_TRUE(logs.contains(QStringLiteral("handler failed")));
    EXPECT_TRUE(logs.contains(QStringLiteral("No handler registered in CounterBloc")));
}

TEST(Bloc, CloseWaitsForTheHandlerInProgressAndDropsQueuedEvents) {
    std::vector<std::string> trace;
    CounterBloc bloc(trace);
    bloc.add(Increment{1});
    bloc.add(SlowDouble{});
    bloc.add(Increment{5});
    ASSERT_TRUE(test::waitUntil([&] { return trace.size() == 2; })); // slow handler started
    QCoro::waitFor(bloc.close());
    EXPECT_EQ(trace, (std::vector<std::string>{"inc1", "double-start", "double-end"}));
    EXPECT_TRUE(bloc.isClosed());
    bloc.add(Increment{1});
    test::drainEvents();
    EXPECT_EQ(bloc.state(), 2);
}

TEST(Bloc, EventsAddedWhileCloseWaitsAreDroppedAndLogged) {
    std::vector<std::string> trace;
    CounterBloc bloc(trace);
    test::LogCapture logs;
    bloc.add(SlowDouble{});
    bloc.add(Increment{1});
    ASSERT_TRUE(test::waitUntil([&] { return trace.size() == 1; })); // slow handler started
    bool closed = false;
    // Named: the coroutine outlives this statement and uses the lambda's captures.
    const auto closeAndMark = [&]() -> QCoro::Task<> {
        co_await bloc.close();
        closed = true;
    };
    auto closing = closeAndMark();
    EXPECT_FALSE(closed); // waits for the slow handler
    bloc.add(Increment{7});
    ASSERT_TRUE(test::waitUntil([&] { return closed; }));
    EXPECT_EQ(trace, (std::vector<std::string>{"double-start", "double-end"}));
    EXPECT_EQ(bloc.state(), 0);
    EXPECT_TRUE(logs.contains(QStringLiteral("dropped: CounterBloc is closing")));
}

} // namespace
} // namespace orvo
