/*
 * Exercises the rules of the state holders: which emissions reach listeners, how a Bloc works
 * through its queue, where handler errors go, and what a close waits for, drops and runs. Small
 * holders record their steps in a trace, which the tests compare with the exact order expected.
 * Events are handled from the event loop and not inside add, so the tests run the loop before they
 * look at the outcome. Several holders keep only a reference to the test's trace, which is
 * therefore declared before them and outlives them.
 */
#include "foundation/state/bloc.h"
#include "foundation/state/cubit.h"

#include "support/test_support.h"

#include <QCoro/QCoroTimer>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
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
    // Five emissions shrink to three: the second 0 and the second 1 equal the current state and
    // are dropped.
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
}

TEST(Cubit, IgnoresEmissionsAfterClose) {
    CounterCubit cubit;
    cubit.set(1);
    QCoro::waitFor(cubit.close());
    QCoro::waitFor(cubit.close()); // closing twice is harmless
    // Ignored without an exception; the state stays at 1.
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
        // The step keeps a reference to the recorder and runs only at the close, so the recorder
        // must still exist then.
        MixinHost::addCloseStep(host, [&r] { r.steps.push_back("A"); });
    }
};
class MixinB {
public:
    MixinB(StateHolderBase& host, Recorder& r) {
        MixinHost::addCloseStep(host, [&r] { r.steps.push_back("B"); });
    }
};
// Base classes are built in the order listed: Cubit is ready before a mixin registers with it, and
// A adds its step before B does.
class ChainedCubit : public Cubit<int>, public MixinA, public MixinB {
public:
    explicit ChainedCubit(Recorder& r)
        : Cubit<int>(0)
        , MixinA(*this, r)
        , MixinB(*this, r)
        , m_r(r) {}

protected:
    // The last link of the chain, after the steps added by the mixins. It passes on to the base
    // version so that the base's own part still runs.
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
// Belongs to the event variant but gets no on<> below, so adding it takes the path of an event
// without a handler.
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
        // The std::function type spells out what the handler returns: void for one that is done
        // when it returns, a task for one the bloc has to wait for.
        on<SlowDouble>(
            std::function<QCoro::Task<>(const SlowDouble&)>([this](const SlowDouble&) -> QCoro::Task<> {
                m_trace.push_back("double-start");
                // The timer lives in the coroutine's frame, so it survives the suspension it ends.
                QTimer timer;
                timer.start(20);
                co_await timer;
                // Reads the state after the wait. An Increment{3} queued behind this event has not
                // run yet, so a state of 1 becomes 2 and not 8.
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
    // The increment is last in the queue, so a state of 2 shows that both failing events were
    // dealt with before it and did not stop the queue.
    ASSERT_TRUE(test::waitUntil([&] { return bloc.state() == 2; }));
    EXPECT_EQ(logs.count(QStringLiteral("Error occurred in CounterBloc."), AppLogLevel::error), 1);
    EXPECT_TRUE(logs.contains(QStringLiteral("handler failed")));
    EXPECT_TRUE(logs.contains(QStringLiteral("No handler registered in CounterBloc")));
}

// What a holder's error hook was given, by message.
std::string stateHolderMessageOf(const std::exception_ptr& error) {
    try {
        // An exception_ptr does not expose its exception directly; rethrowing it is the way to
        // reach the message.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "?";
    }
}

class HookedBloc : public CounterBloc {
public:
    using CounterBloc::CounterBloc;
    std::vector<std::string> errors;

protected:
    // Does not call the base version, so the error ends up in the list and the default log line is
    // not written.
    void onError(std::exception_ptr error, const QString&) override {
        errors.push_back(stateHolderMessageOf(error));
    }
};

// A Cubit's event handler, run without waiting for it, that fails after its first suspension.
class HandlerCubit : public Cubit<int> {
public:
    HandlerCubit()
        : Cubit<int>(0) {}
    // Returns without awaiting the coroutine, so no caller can catch its failure: it goes to
    // onError, or to the log under this text when the holder is already closed.
    void notify() { runHandler(handle(), QStringLiteral("Handling the notice failed")); }
    std::vector<std::string> errors;

protected:
    void onError(std::exception_ptr error, const QString&) override {
        errors.push_back(stateHolderMessageOf(error));
    }

private:
    // As a Task member it runs in the holder's scope, which a closed holder refuses. The zero
    // timer forces one pass through the event loop, so the throw comes after notify() has
    // returned. The emit before it shows that a state set ahead of the failure is kept.
    Task<> handle() {
        QTimer timer;
        timer.start(0);
        co_await timer;
        emit(1);
        throw std::runtime_error("notice failed");
    }
};

TEST(StateHolder, ErrorsEscapingAHandlerReachTheHoldersErrorHookInsteadOfTheDefaultLog) {
    test::LogCapture logs;
    std::vector<std::string> trace;
    HookedBloc bloc(trace);
    bloc.add(Fail{});
    bloc.add(Increment{2});
    ASSERT_TRUE(test::waitUntil([&] { return bloc.state() == 2; }));
    EXPECT_EQ(bloc.errors, std::vector<std::string>{"handler failed"});

    HandlerCubit cubit;
    cubit.notify();
    ASSERT_TRUE(test::waitUntil([&] { return !cubit.errors.empty(); }));
    EXPECT_EQ(cubit.errors, std::vector<std::string>{"notice failed"});
    EXPECT_EQ(cubit.state(), 1);
    EXPECT_FALSE(logs.contains(QStringLiteral("Error occurred in")));
    EXPECT_FALSE(logs.contains(QStringLiteral("Handling the notice failed")));

    // A closed holder refuses the handler: that is logged, and the hook hears nothing.
    QCoro::waitFor(cubit.close());
    cubit.notify();
    test::drainEvents();
    EXPECT_EQ(cubit.errors.size(), 1u);
    EXPECT_EQ(logs.count(QStringLiteral("Handling the notice failed"), AppLogLevel::error), 1);
    QCoro::waitFor(bloc.close());
}

TEST(Bloc, CloseWaitsForTheHandlerInProgressAndDropsQueuedEvents) {
    std::vector<std::string> trace;
    CounterBloc bloc(trace);
    bloc.add(Increment{1});
    bloc.add(SlowDouble{});
    bloc.add(Increment{5});
    // Two entries mean inc1 and double-start: the slow handler is suspended on its timer and
    // Increment{5} is still queued when the close begins.
    ASSERT_TRUE(test::waitUntil([&] { return trace.size() == 2; })); // slow handler started
    QCoro::waitFor(bloc.close());
    EXPECT_EQ(trace, (std::vector<std::string>{"inc1", "double-start", "double-end"}));
    EXPECT_TRUE(bloc.isClosed());
    bloc.add(Increment{1});
    test::drainEvents();
    // (0 + 1) * 2: the handler in progress finished its work, while neither the queued 5 nor the 1
    // added after the close was applied.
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
    // Arrives while the close is pending, so it is not queued. The Increment{1} that was already
    // waiting is dropped as well, which leaves the state at 0 * 2 = 0.
    bloc.add(Increment{7});
    ASSERT_TRUE(test::waitUntil([&] { return closed; }));
    EXPECT_EQ(trace, (std::vector<std::string>{"double-start", "double-end"}));
    EXPECT_EQ(bloc.state(), 0);
    EXPECT_TRUE(logs.contains(QStringLiteral("dropped: CounterBloc is closing")));
}

// A bloc that ends itself from its own handlers: one awaits the close, one only starts
// it; a slow handler whose coroutine touches nothing of the bloc once it resumes.
struct AwaitOwnClose {};
struct StartOwnClose {};
struct Sleep {
    std::shared_ptr<std::vector<std::string>> trace;
};
using SelfClosingEvent = std::variant<AwaitOwnClose, StartOwnClose, Increment, Sleep>;

// Takes the pointer by value: the coroutine's frame holds its own share of the trace, which stays
// alive until the coroutine ends, whatever happens to the event or the bloc.
QCoro::Task<> sleepAndRecord(std::shared_ptr<std::vector<std::string>> trace) {
    trace->push_back("sleep-start");
    QTimer timer;
    timer.start(20);
    co_await timer;
    trace->push_back("sleep-end");
}

class SelfClosingBloc : public Bloc<SelfClosingEvent, int> {
public:
    explicit SelfClosingBloc(std::vector<std::string>& trace)
        : Bloc(0)
        , m_trace(trace) {
        on<AwaitOwnClose>(std::function<QCoro::Task<>(const AwaitOwnClose&)>(
            [this](const AwaitOwnClose&) { return awaitOwnClose(); }));
        on<StartOwnClose>(std::function<void(const StartOwnClose&)>([this](const StartOwnClose&) {
            // The task is let go without waiting, and the close carries on by itself once this
            // handler has returned. Until then the bloc is open, so the emit below still counts.
            [[maybe_unused]] QCoro::Task<> closing = close();
            emit(state() + 10);
            m_trace.push_back(isClosed() ? "closed inside" : "open inside");
        }));
        on<Increment>(
            std::function<void(const Increment&)>([this](const Increment& e) { emit(state() + e.by); }));
        on<Sleep>(std::function<QCoro::Task<>(const Sleep&)>(
            [](const Sleep& e) { return sleepAndRecord(e.trace); }));
    }

protected:
    // The entry marks the moment the close chain runs, and counting it shows whether the chain ran
    // more than once.
    void closeHolder() override {
        m_trace.push_back("close chain");
        Bloc::closeHolder();
    }

private:
    QCoro::Task<> awaitOwnClose() {
        // Resumes while the bloc is still open. Waiting here for the finished close would never
        // end, since the close itself waits for this handler.
        co_await close();
        m_trace.push_back(isClosed() ? "closed inside" : "open inside");
        QTimer timer;
        timer.start(10);
        co_await timer;
        emit(state() + 1); // the handler still finishes its work
        m_trace.push_back("handler end");
    }

    std::vector<std::string>& m_trace;
};

TEST(Bloc, ACloseFromItsOwnHandlerRunsAfterThatHandlerReturnsAndNeverWaitsOnIt) {
    for (const bool awaited : {true, false}) {
        SCOPED_TRACE(awaited ? "awaited" : "started");
        std::vector<std::string> trace;
        SelfClosingBloc bloc(trace);
        test::LogCapture logs;
        if (awaited) {
            bloc.add(AwaitOwnClose{});
        } else {
            bloc.add(StartOwnClose{});
        }
        bloc.add(Increment{100}); // queued behind the closing handler: dropped
        ASSERT_TRUE(test::waitUntil([&] { return bloc.isClosed(); }));
        test::drainEvents();
        // The chain comes last in both traces. Awaited, the handler emits 0 + 1 after its timer;
        // started, it emits 0 + 10 right after asking for the close. The queued 100 shows up in
        // neither state.
        if (awaited) {
            EXPECT_EQ(trace, (std::vector<std::string>{"open inside", "handler end", "close chain"}));
            EXPECT_EQ(bloc.state(), 1);
        } else {
            EXPECT_EQ(trace, (std::vector<std::string>{"open inside", "close chain"}));
            EXPECT_EQ(bloc.state(), 10);
        }
        bloc.add(Increment{1000}); // closed: ignored
        // A close from outside afterwards completes at once and runs nothing twice.
        QCoro::waitFor(bloc.close());
        EXPECT_EQ(std::count(trace.begin(), trace.end(), "close chain"), 1);
        EXPECT_EQ(bloc.state(), awaited ? 1 : 10);
    }
}

TEST(Bloc, AnOutsideCloseWhileAHandlerClosesTheBlocWaitsForThatHandlerAndTheChain) {
    std::vector<std::string> trace;
    SelfClosingBloc bloc(trace);
    bloc.add(AwaitOwnClose{});
    bool closed = false;
    const auto closeAndMark = [&]() -> QCoro::Task<> {
        co_await bloc.close();
        trace.push_back("outside close done");
        closed = true;
    };
    ASSERT_TRUE(test::waitUntil([&] { return !trace.empty(); })); // the handler is on its timer
    // A second close, made while the handler's own is still pending. Unlike the await inside the
    // handler it holds until the chain has run, so its mark lands at the end of the trace.
    auto closing = closeAndMark();
    ASSERT_TRUE(test::waitUntil([&] { return closed; }));
    EXPECT_EQ(trace,
              (std::vector<std::string>{"open inside", "handler end", "close chain", "outside close done"}));
}

TEST(Bloc, DestroyedRightAfterACloseThatWaitedOnASuspendedHandler) {
    // Shared with the sleeping coroutine, while the bloc's own steps go to the separate vector
    // below.
    auto trace = std::make_shared<std::vector<std::string>>();
    std::vector<std::string> own;
    auto bloc = std::make_unique<SelfClosingBloc>(own);
    bloc->add(Sleep{trace});
    ASSERT_TRUE(test::waitUntil([&] { return !trace->empty(); }));
    // The coroutine is a free function and no member, yet it counts as the holder's because it was
    // started as an event handler. That is why the close waits for it.
    EXPECT_EQ(bloc->runningTasks(), 1) << "the handler runs outside the holder's scope";
    QCoro::waitFor(bloc->close());
    EXPECT_EQ(*trace, (std::vector<std::string>{"sleep-start", "sleep-end"}));
    EXPECT_EQ(bloc->runningTasks(), 0);
    // Freed right after the close, with no extra turn of the event loop between. The drain then
    // runs whatever was still queued, which must not need the bloc any more.
    bloc.reset();
    test::drainEvents();
}

// Freed while a handler sleeps, with or without a close waiting on it: the handler holds
// the scope, so the bloc's destructor ends the process instead of letting it resume.
TEST(BlocDeathTest, DestroyedWhileAHandlerIsSuspendedAborts) {
    // In this style the child process starts the test binary afresh and runs up to the death
    // statement, instead of going on from a bare fork of the current process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const bool closeWaits : {false, true}) {
        SCOPED_TRACE(closeWaits ? "a close waits" : "no close");
        // One coroutine is reported in both rounds: the queued Increment has not started, and a
        // waiting close is not counted among the holder's coroutines.
        EXPECT_DEATH(
            {
                auto trace = std::make_shared<std::vector<std::string>>();
                std::vector<std::string> own;
                auto bloc = std::make_unique<SelfClosingBloc>(own);
                bloc->add(Sleep{trace});
                bloc->add(Increment{1});
                test::waitUntil([&] { return !trace->empty(); });
                std::optional<QCoro::Task<>> closing;
                if (closeWaits) {
                    // Stored outside the if block, so the pending close still has its task when
                    // the bloc is freed.
                    closing.emplace(bloc->close());
                }
                bloc.reset();
            },
            "destroyed with 1 of its coroutines still running");
    }
}

} // namespace
} // namespace orvo
