// A holder's own task scope: its close waits for its running coroutines, `retire` frees
// it only after that wait, and freeing it while one is suspended aborts the tests.
#include "foundation/async/completion.h"
#include "foundation/errors/argument_error.h"
#include "foundation/state/cubit.h"
#include "foundation/state/retire.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <memory>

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

    QCoro::Task<> load() {
        auto guard = enterScope();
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

TEST(HolderScopeDeathTest, FreeingAHolderWithASuspendedCoroutineAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Completion<int> step;
            auto freed = std::make_shared<int>(0);
            auto cubit = std::make_unique<SteppedCubit>(step, freed);
            QCoro::Task<> loading = cubit->load();
            cubit.reset();
        },
        "destroyed with 1 of its coroutines still running");
}

} // namespace
} // namespace orvo
