// The engine's scope of tasks: its teardown waits for every task in it and refuses
// new ones, so no task runs on a freed engine.
#include "foundation/async/completion.h"
#include "foundation/async/task_scope.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace orvo {
namespace {

using namespace std::chrono_literals;

// A task of the scope's owner: holds a guard while it waits for `go`, then reads the owner.
QCoro::Task<int> ownerTask(TaskScope& scope, Completion<> go, const int& owner) {
    const TaskScope::Guard guard = scope.enter();
    co_await go;
    co_return owner;
}

TEST(TaskScope, CloseWaitsForEveryTaskInItAndRefusesNewOnes) {
    TaskScope scope(QStringLiteral("closed"));
    const int owner = 42;
    Completion<> first;
    Completion<> second;
    QCoro::Task<int> a = ownerTask(scope, first, owner);
    QCoro::Task<int> b = ownerTask(scope, second, owner);
    EXPECT_EQ(scope.active(), 2);

    QCoro::Task<> closing = scope.close();
    EXPECT_TRUE(scope.isClosed());
    EXPECT_TRUE(scope.closing().isCompleted());
    EXPECT_THROW((void)scope.enter(), StateError);
    first.complete();
    ASSERT_TRUE(test::waitUntil([&] { return a.isReady(); }, 5s));
    test::drainEvents();
    EXPECT_FALSE(closing.isReady()) << "one task still runs";
    second.complete();
    ASSERT_TRUE(test::waitUntil([&] { return closing.isReady(); }, 5s));
    EXPECT_TRUE(b.isReady()) << "the owner is freed only after its last task";
    EXPECT_EQ(scope.active(), 0);
}

TEST(TaskScope, AnEmptyScopeClosesAtOnceAndAMovedGuardCountsOnce) {
    TaskScope scope(QStringLiteral("closed"));
    std::optional<TaskScope::Guard> kept;
    {
        TaskScope::Guard guard = scope.enter();
        kept.emplace(std::move(guard));
    }
    EXPECT_EQ(scope.active(), 1);
    TaskScope::Guard other = scope.enter();
    other = std::move(*kept);
    EXPECT_EQ(scope.active(), 1) << "the guard assigned over is released";
    kept.reset();
    QCoro::Task<> closing = scope.close();
    test::drainEvents();
    EXPECT_FALSE(closing.isReady());
    { const TaskScope::Guard last = std::move(other); }
    ASSERT_TRUE(test::waitUntil([&] { return closing.isReady(); }, 5s));

    TaskScope empty(QStringLiteral("closed"));
    QCoro::Task<> at = empty.close();
    EXPECT_TRUE(test::waitUntil([&] { return at.isReady(); }, 5s));
}

} // namespace
} // namespace orvo
