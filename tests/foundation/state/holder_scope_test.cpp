// A holder's own task scope: its coroutines run in it by their type, its close waits for
// them, `retire` frees it only after that wait, and freeing it while one is suspended
// aborts the tests.
#include "foundation/async/completion.h"
#include "foundation/env/app_env.h"
#include "foundation/errors/argument_error.h"
#include "foundation/state/bloc.h"
#include "foundation/state/cubit.h"
#include "foundation/state/retire.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <variant>
#include <vector>

namespace orvo {
namespace {

// Holds its step on a completion the test owns, and writes its state after it.
class SteppedCubit : public Cubit<int> {
public:
    SteppedCubit(Completion<int> step, std::shared_ptr<int> freed)
        : Cubit<int>(0)
        , m_step(std::move(step))
        , m_freed(std::move(freed)) {}
    ~SteppedCubit() override { ++*m_freed; }

    // No guard by hand: the coroutine's type runs it in the holder's scope.
    Task<> load() {
        const int value = co_await m_step;
        m_last = value; // a member written after the resume: freed memory if the holder went
        emit(value);
    }
    int last() const { return m_last; }

private:
    Completion<int> m_step;
    std::shared_ptr<int> m_freed;
    int m_last = 0;
};

TEST(HolderScope, CloseWaitsForTheSuspendedCoroutineAndRefusesNewOnes) {
    Completion<int> step;
    auto freed = std::make_shared<int>(0);
    SteppedCubit cubit(step, freed);
    QCoro::Task<> loading = cubit.load();
    EXPECT_EQ(cubit.runningTasks(), 1);

    bool closed = false;
    auto closeAndMark = [&]() -> QCoro::Task<> {
        co_await cubit.close();
        closed = true;
    };
    QCoro::Task<> closing = closeAndMark();
    test::drainEvents();
    EXPECT_FALSE(closed) << "the close ended while a coroutine was suspended";
    EXPECT_TRUE(cubit.isClosed()) << "the close chain runs before the wait";
    EXPECT_THROW(test::await(cubit.load()), StateError);

    step.complete(7);
    ASSERT_TRUE(test::waitUntil([&] { return closed; }));
    EXPECT_EQ(cubit.last(), 7);
    EXPECT_EQ(cubit.state(), 0) << "a closed holder emitted";
    EXPECT_EQ(cubit.runningTasks(), 0);
}

// The same step taken by a Bloc's handler written as a lambda.
struct Load {};
class SteppedBloc : public Bloc<std::variant<Load>, int> {
public:
    explicit SteppedBloc(Completion<int> step)
        : Bloc(0)
        , m_step(std::move(step)) {
        on<Load>(std::function<QCoro::Task<>(const Load&)>([this](const Load&) -> QCoro::Task<> {
            const int value = co_await m_step;
            m_last = value; // freed memory if the bloc went
            emit(value);
        }));
    }
    int last() const { return m_last; }

private:
    Completion<int> m_step;
    int m_last = 0;
};

TEST(HolderScope, ABlocsLambdaHandlerRunsInTheScopeAndTheCloseWaitsForIt) {
    Completion<int> step;
    SteppedBloc bloc(step);
    bloc.add(Load{});
    ASSERT_TRUE(test::waitUntil([&] { return bloc.runningTasks() == 1; }))
        << "the suspended handler is not counted as the holder's";
    bool closed = false;
    auto closeAndMark = [&]() -> QCoro::Task<> {
        co_await bloc.close();
        closed = true;
    };
    QCoro::Task<> closing = closeAndMark();
    test::drainEvents();
    EXPECT_FALSE(closed) << "the close ended while the handler was suspended";
    step.complete(7);
    ASSERT_TRUE(test::waitUntil([&] { return closed; }));
    EXPECT_EQ(bloc.last(), 7);
    EXPECT_EQ(bloc.state(), 7) << "the handler finishes before the close chain";
    EXPECT_EQ(bloc.runningTasks(), 0);
}

// What the scope hands back: values, failures, a const coroutine, and one whose holder is
// its first parameter.
class ValuedCubit : public Cubit<int> {
public:
    explicit ValuedCubit(Completion<int> step)
        : Cubit<int>(0)
        , m_step(std::move(step)) {}

    Task<QString> describe(int factor) const {
        const int value = co_await m_step;
        if (value < 0) {
            throw StateError(QStringLiteral("negative"));
        }
        co_return QString::number(value * factor);
    }
    Task<int> now() const { co_return 5; } // ends before its caller gets the task

private:
    Completion<int> m_step;
};

Task<int> doubled(ValuedCubit& cubit) {
    co_return 2 * co_await cubit.now();
}

TEST(HolderScope, ValuesAndFailuresPassThroughTheScope) {
    Completion<int> step;
    ValuedCubit cubit(step);
    Task<QString> described = cubit.describe(3);
    Task<int> twice = doubled(cubit);
    EXPECT_EQ(cubit.runningTasks(), 1) << "only the suspended one holds the scope";
    EXPECT_EQ(test::await(std::move(twice)), 10);
    step.complete(4);
    EXPECT_EQ(test::await(std::move(described)), QStringLiteral("12"));

    Completion<int> failing;
    ValuedCubit other(failing);
    Task<QString> refused = other.describe(1);
    failing.complete(-1);
    EXPECT_THROW(test::await(std::move(refused)), StateError);
    EXPECT_EQ(other.runningTasks(), 0);

    test::await(cubit.close());
    EXPECT_THROW(test::await(cubit.now()), StateError) << "a closed holder starts no coroutine";
    EXPECT_THROW(test::await(doubled(cubit)), StateError);
    test::await(other.close());
}

// A wait on a server that the close need not sit through: the close ends it, and the
// server's step runs on to its end on its own.
class ServerWaitingCubit : public Cubit<int> {
public:
    explicit ServerWaitingCubit(Completion<> server)
        : Cubit<int>(0)
        , m_server(std::move(server)) {}

    QCoro::Task<> load() {
        auto guard = enterScope();
        co_await unlessClosing(waitFor(m_server), QStringLiteral("The server step failed"));
        if (!isClosed()) {
            emit(1);
        }
    }

private:
    static QCoro::Task<> waitFor(Completion<> server) { co_await server; }
    Completion<> m_server;
};

TEST(HolderScope, AWaitOutsideTheScopeEndsWithTheCloseOrWithItsTask) {
    {
        SCOPED_TRACE("the task ends first");
        Completion<> server;
        ServerWaitingCubit cubit(server);
        QCoro::Task<> loading = cubit.load();
        server.complete();
        ASSERT_TRUE(test::waitUntil([&] { return cubit.state() == 1; }));
        test::await(cubit.close());
    }
    {
        SCOPED_TRACE("the close comes first");
        Completion<> server;
        auto cubit = std::make_unique<ServerWaitingCubit>(server);
        QCoro::Task<> loading = cubit->load();
        test::drainEvents();
        test::await(cubit->close()); // would wait for ever without the early end
        EXPECT_EQ(cubit->runningTasks(), 0);
        EXPECT_EQ(cubit->state(), 0);
        cubit.reset();
        server.complete(); // the server's step ends with its holder gone
        test::drainEvents();
    }
}

TEST(HolderScope, RetireFreesTheHolderOnlyOnceItsCoroutinesEnded) {
    struct Case {
        const char* name;
        bool suspended;
    };
    for (const Case& c : {Case{"idle", false}, Case{"suspended", true}}) {
        SCOPED_TRACE(c.name);
        Completion<int> step;
        auto freed = std::make_shared<int>(0);
        auto cubit = std::make_unique<SteppedCubit>(step, freed);
        std::optional<QCoro::Task<>> loading;
        if (c.suspended) {
            loading.emplace(cubit->load());
        }
        retire(std::move(cubit));
        test::drainEvents();
        EXPECT_EQ(*freed, c.suspended ? 0 : 1);
        step.complete(3);
        ASSERT_TRUE(test::waitUntil([&] { return *freed == 1; }));
    }
}

// Writes to a shared log as its close starts and as it is freed.
class LoggedCubit : public SteppedCubit {
public:
    LoggedCubit(QString name, Completion<int> step, std::shared_ptr<std::vector<QString>> log)
        : SteppedCubit(std::move(step), std::make_shared<int>(0))
        , m_name(std::move(name))
        , m_log(std::move(log)) {}
    ~LoggedCubit() override { m_log->push_back(QStringLiteral("free ") + m_name); }

protected:
    void closeHolder() override {
        m_log->push_back(QStringLiteral("close ") + m_name);
        SteppedCubit::closeHolder();
    }

private:
    QString m_name;
    std::shared_ptr<std::vector<QString>> m_log;
};

// A composer over its room: the room's close waits for the composer's, and nothing is
// freed before the last close ended.
TEST(HolderScope, RetiringDependentHoldersClosesThemInTurnThenFreesThem) {
    Completion<int> step;
    auto log = std::make_shared<std::vector<QString>>();
    auto input = std::make_unique<LoggedCubit>(QStringLiteral("input"), step, log);
    auto room = std::make_unique<LoggedCubit>(QStringLiteral("room"), Completion<int>(), log);
    auto content = std::make_unique<LoggedCubit>(QStringLiteral("content"), Completion<int>(), log);
    QCoro::Task<> storing = input->load();
    retire(std::move(input), std::move(room), std::unique_ptr<LoggedCubit>(), std::move(content));
    test::drainEvents();
    EXPECT_EQ(*log, std::vector<QString>{QStringLiteral("close input")});

    step.complete(1);
    ASSERT_TRUE(test::waitUntil([&] { return log->size() == 6; }));
    EXPECT_EQ(*log, (std::vector<QString>{QStringLiteral("close input"), QStringLiteral("close room"),
                                          QStringLiteral("close content"), QStringLiteral("free input"),
                                          QStringLiteral("free room"), QStringLiteral("free content")}));
}

// A member coroutine or a Bloc's lambda handler, under the tests and in the running
// client (no unit-test flag): the holder's destructor ends the process.
TEST(HolderScopeDeathTest, FreeingAHolderWithASuspendedCoroutineAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const bool inClient : {false, true}) {
        SCOPED_TRACE(inClient ? "in the client" : "under the tests");
        EXPECT_DEATH(
            {
                if (inClient) {
                    qunsetenv(AppEnv::kUnitTestVariable);
                }
                Completion<int> step;
                auto freed = std::make_shared<int>(0);
                auto cubit = std::make_unique<SteppedCubit>(step, freed);
                QCoro::Task<> loading = cubit->load();
                cubit.reset();
            },
            "destroyed with 1 of its coroutines still running");
        EXPECT_DEATH(
            {
                if (inClient) {
                    qunsetenv(AppEnv::kUnitTestVariable);
                }
                Completion<int> step;
                auto bloc = std::make_unique<SteppedBloc>(step);
                bloc->add(Load{});
                test::waitUntil([&] { return bloc->runningTasks() == 1; });
                bloc.reset();
            },
            "destroyed with 1 of its coroutines still running");
    }
}

} // namespace
} // namespace orvo
