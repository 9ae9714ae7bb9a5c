/*
 * Runs the cache-or-network choice and the retry loop of DataResolver with scripted sources
 * instead of real ones. The table-driven test feeds each row's answers through three coroutine
 * lambdas, then checks both the outcome and which lambdas were called. The retry tests put pauses
 * on a FakeClock, so attempts move forward when the test advances the time. Connectivity is
 * overridden process-wide through a static hook, which the fixture clears after each row.
 */
#include "api/resolver/data_resolver.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace orvo {
namespace {

using namespace std::chrono_literals;
using Values = QList<int>;

// One row of the table. An empty list and nullopt are different inputs here: Values{} is a cache
// that answered with nothing in it, nullopt is a cache with no answer, and the failure rows depend
// on that difference.
struct FetchCase {
    const char* name;
    DataResolverPriority priority;
    bool connected;
    bool returnCacheOnError;
    std::optional<Values> local;
    // The network's answer: a value, nothing, or a failure (nullopt + fails).
    std::optional<Values> network;
    bool networkFails;
    // With nullopt here the network's own value is the result. With a value, that value replaces
    // it: the network gives {2}, the save returns {3}, and fetch yields {3}.
    std::optional<Values> saved; // what saveToCache hands back
    // Expected: the result, or a failure.
    std::optional<Values> expected;
    bool expectFailure;
    bool expectNetworkCalled;
};

class DataResolverFetchTest : public ::testing::TestWithParam<FetchCase> {
protected:
    // The override is static and would otherwise carry over into later tests in the same process.
    void TearDown() override { DataResolver::setConnectivityForTesting({}); }
};

TEST_P(DataResolverFetchTest, ChoosesTheSourceByPriorityAndOutcome) {
    const FetchCase& c = GetParam();
    const bool connected = c.connected;
    // The flag is captured by value because the resolver keeps this function until TearDown, after
    // the test body's locals are gone.
    DataResolver::setConnectivityForTesting([connected]() -> QCoro::Task<bool> { co_return connected; });
    int networkCalls = 0;
    int saveCalls = 0;
    // The three lambdas are named locals on purpose. A coroutine lambda reads its captures through
    // the closure object, so the closure has to outlive the suspended coroutine.
    auto fromCache = [&]() -> QCoro::Task<std::optional<Values>> { co_return c.local; };
    auto saveToCache = [&](const Values&) -> QCoro::Task<std::optional<Values>> {
        ++saveCalls;
        co_return c.saved;
    };
    auto fromNetwork = [&]() -> QCoro::Task<std::optional<Values>> {
        ++networkCalls;
        // The failure flag is tested before the value, so a failing row never reaches its network
        // field.
        if (c.networkFails) {
            throw std::runtime_error("network down");
        }
        co_return c.network;
    };
    try {
        const auto result = test::await(DataResolver::fetch<Values>(fromCache, saveToCache, fromNetwork,
                                                                    c.priority, c.returnCacheOnError));
        // Reaching this line means fetch returned normally, which is wrong for a row that expects
        // a failure.
        EXPECT_FALSE(c.expectFailure) << "no failure";
        EXPECT_EQ(result, c.expected);
    } catch (const std::runtime_error& error) {
        EXPECT_TRUE(c.expectFailure) << error.what();
        // The original network error has to come through unchanged, not wrapped or replaced by a
        // resolver error.
        EXPECT_STREQ(error.what(), "network down");
    }
    EXPECT_EQ(networkCalls > 0, c.expectNetworkCalled);
    // A save is due exactly when the network was asked and gave a value. The cacheHit row has {2}
    // as its network value but never asks for it, so no save is expected there.
    EXPECT_EQ(saveCalls > 0, c.network.has_value() && !c.networkFails && c.expectNetworkCalled);
}

const DataResolverPriority kCache = DataResolverPriority::cache;
const DataResolverPriority kNetwork = DataResolverPriority::network;

// The rows differ mostly in one input at a time. With cache priority, an empty local list still
// asks the network. If that call fails and returnCacheOnError is set, the empty list is returned,
// while a nullopt local raises the error. With network priority, being offline returns the local
// {1} without a call, and an online answer of nothing also falls back to {1}.
INSTANTIATE_TEST_SUITE_P(
    Cases, DataResolverFetchTest,
    ::testing::Values(
        FetchCase{"cacheHit", kCache, true, false, Values{1}, Values{2}, false, {}, Values{1}, false, false},
        FetchCase{"emptyLocalAsksNetwork",
                  kCache,
                  true,
                  false,
                  Values{},
                  Values{2},
                  false,
                  {},
                  Values{2},
                  false,
                  true},
        FetchCase{"emptyLocalNetworkNothing",
                  kCache,
                  true,
                  false,
                  Values{},
                  std::nullopt,
                  false,
                  {},
                  std::nullopt,
                  false,
                  true},
        FetchCase{"savedValueWins", kCache, true, false, std::nullopt, Values{2}, false, Values{3}, Values{3},
                  false, true},
        FetchCase{"cacheNetworkFailsKeepsEmptyLocal",
                  kCache,
                  true,
                  true,
                  Values{},
                  std::nullopt,
                  true,
                  {},
                  Values{},
                  false,
                  true},
        FetchCase{"cacheNetworkFailsNoLocal",
                  kCache,
                  true,
                  true,
                  std::nullopt,
                  std::nullopt,
                  true,
                  {},
                  std::nullopt,
                  true,
                  true},
        FetchCase{"cacheNetworkFailsWithoutFallback",
                  kCache,
                  true,
                  false,
                  Values{},
                  std::nullopt,
                  true,
                  {},
                  std::nullopt,
                  true,
                  true},
        FetchCase{"offlineNetworkActsAsCache",
                  kNetwork,
                  false,
                  false,
                  Values{1},
                  Values{2},
                  false,
                  {},
                  Values{1},
                  false,
                  false},
        FetchCase{"onlineNetworkFirst",
                  kNetwork,
                  true,
                  false,
                  Values{1},
                  Values{2},
                  false,
                  {},
                  Values{2},
                  false,
                  true},
        FetchCase{"onlineNetworkNothingGivesLocal",
                  kNetwork,
                  true,
                  false,
                  Values{1},
                  std::nullopt,
                  false,
                  {},
                  Values{1},
                  false,
                  true},
        FetchCase{"onlineFailureFallsBack",
                  kNetwork,
                  true,
                  true,
                  Values{1},
                  std::nullopt,
                  true,
                  {},
                  Values{1},
                  false,
                  true},
        FetchCase{"onlineFailureNoLocal",
                  kNetwork,
                  true,
                  true,
                  std::nullopt,
                  std::nullopt,
                  true,
                  {},
                  std::nullopt,
                  true,
                  true},
        FetchCase{"onlineFailureWithoutFallback",
                  kNetwork,
                  true,
                  false,
                  Values{1},
                  std::nullopt,
                  true,
                  {},
                  std::nullopt,
                  true,
                  true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DataResolverTest, PriorityTextFormNamesEachValueOnce) {
    // Every value by index, so a value added without its own text form fails here.
    const QStringList names{QStringLiteral("cache"), QStringLiteral("network")};
    QStringList seen;
    for (int index = 0; index < names.size(); ++index) {
        // The cast relies on the enumerators being numbered from 0 in the order of the names list:
        // cache is 0, network is 1.
        const QString text = toString(static_cast<DataResolverPriority>(index));
        EXPECT_EQ(text, QStringLiteral("DataResolverPriority.") + names[index]);
        EXPECT_FALSE(seen.contains(text));
        seen << text;
    }
}

// The first attempt runs inside the call itself, before any time passes. Each failure is followed
// by a pause of 500 ms, so success on the third attempt comes at 1000 ms.
TEST(DataResolverTest, RetriesWithPausesUntilAnAttemptSucceeds) {
    FakeClock clock;
    int attempts = 0;
    auto task = DataResolver::fetchWithAttempts<int>([&]() -> QCoro::Task<int> {
        if (++attempts < 3) {
            throw std::runtime_error("busy");
        }
        co_return 42;
    });
    EXPECT_EQ(attempts, 1);
    // 499 ms must not be enough and the next 1 ms must be, which pins the pause to exactly 500 ms.
    clock.advance(499ms);
    EXPECT_EQ(attempts, 1);
    clock.advance(1ms);
    EXPECT_EQ(attempts, 2);
    clock.advance(500ms);
    EXPECT_EQ(attempts, 3);
    EXPECT_EQ(test::await(std::move(task)), 42);
    // A successful attempt must not leave a further pause scheduled.
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST(DataResolverTest, GivesUpAtOnceOnNetworkingExceptionAndRefusedRetries) {
    FakeClock clock;
    int attempts = 0;
    // No retry predicate is passed, so stopping after one attempt comes from the exception type
    // alone.
    auto noClient = DataResolver::fetchWithAttempts<int>([&]() -> QCoro::Task<int> {
        ++attempts;
        throw NetworkingException(QStringLiteral("Networking instance not initialized."));
        // Never reached, but the co_return makes the lambda a coroutine. Without it the lambda
        // would be a plain function that throws at the call instead of through the task.
        co_return 0;
    });
    EXPECT_THROW(test::await(std::move(noClient)), NetworkingException);
    EXPECT_EQ(attempts, 1);
    EXPECT_EQ(clock.pendingTimers(), 0);

    attempts = 0;
    // Five attempts are allowed and the error is an ordinary one, so the predicate's false is what
    // ends the loop after the first.
    auto refused = DataResolver::fetchWithAttempts<int>(
        [&]() -> QCoro::Task<int> {
            ++attempts;
            throw std::runtime_error("422");
            co_return 0;
        },
        5, [](const std::exception_ptr&) { return false; });
    EXPECT_THROW(test::await(std::move(refused)), std::runtime_error);
    EXPECT_EQ(attempts, 1);
}

// Covers the void form of the retry call. Two attempts need a single pause, so advancing 500 ms
// finishes the task, and its exception waits there until the task is awaited.
TEST(DataResolverTest, LastFailureIsRaisedAfterMaxAttempts) {
    FakeClock clock;
    int attempts = 0;
    auto task = DataResolver::fetchWithAttempts<void>(
        [&]() -> QCoro::Task<> {
            // Numbering the message shows which attempt's exception is raised: it must be the
            // second, not the first.
            throw std::runtime_error("failure " + std::to_string(++attempts));
            co_return;
        },
        2);
    clock.advance(500ms);
    EXPECT_EQ(attempts, 2);
    try {
        test::await(std::move(task));
        ADD_FAILURE();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "failure 2");
    }

    // With zero attempts allowed the callback's 1 is never returned, and the resolver raises its
    // own error because there is no earlier failure to pass on.
    auto none = DataResolver::fetchWithAttempts<int>([]() -> QCoro::Task<int> { co_return 1; }, 0);
    try {
        test::await(std::move(none));
        ADD_FAILURE();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Max attempts exceeded!");
    }
}

} // namespace
} // namespace orvo
