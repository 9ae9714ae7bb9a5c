#include "foundation/async/stream_sampler.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <vector>

namespace orvo {
namespace {

using namespace std::chrono_literals;

// Without a first-value start the first value waits for the end of its period; with one
// it passes at once, and the values after it are sampled once a period from it.
TEST(StreamSampler, TheFirstValuePassesAtOnceOnlyWhenAskedAndLaterOnesOncePerPeriod) {
    for (const SampleStart start : {SampleStart::atFirstTick, SampleStart::atFirstValue}) {
        std::vector<int> passed;
        StreamSampler<int> sampler(
            50ms, [&](const int& value) { passed.push_back(value); }, start);
        sampler.add(1);
        EXPECT_EQ(passed, start == SampleStart::atFirstValue ? std::vector<int>{1} : std::vector<int>{});
        sampler.add(2);
        sampler.add(3);
        const std::vector<int> expected =
            start == SampleStart::atFirstValue ? std::vector<int>{1, 3} : std::vector<int>{3};
        ASSERT_TRUE(test::waitUntil([&] { return passed.size() == expected.size(); }, 5s));
        EXPECT_EQ(passed, expected);
        sampler.stop();
        sampler.add(4);
        test::drainEvents();
        EXPECT_EQ(passed, expected) << "a stopped sampler passes nothing";
    }
}

// Sampling only while values come: each change after a quiet period passes at once, a run
// of changes passes at most once a period and ends with its latest value.
TEST(StreamSampler, AChangeAfterAQuietPeriodPassesAtOnceAndARunOfChangesOncePerPeriod) {
    std::vector<int> passed;
    StreamSampler<int> sampler(
        40ms, [&](const int& value) { passed.push_back(value); }, SampleStart::whenQuiet);
    for (int round = 0; round < 2; ++round) {
        const int base = round * 100;
        const std::size_t before = passed.size();
        EXPECT_TRUE(sampler.isResting());
        sampler.add(base + 1);
        EXPECT_FALSE(sampler.isResting());
        ASSERT_EQ(passed.size(), before + 1) << "the first change of a quiet stream waits for no period";
        EXPECT_EQ(passed.back(), base + 1);
        // A run of changes for about five periods.
        QElapsedTimer run;
        run.start();
        int next = base + 2;
        while (run.elapsed() < 400) {
            sampler.add(next++);
            test::waitUntil([] { return false; }, 5ms);
        }
        const int last = next - 1;
        ASSERT_TRUE(test::waitUntil([&] { return passed.back() == last; }, 5s));
        const auto inRun = static_cast<qint64>(passed.size() - before);
        EXPECT_LE(inRun, run.elapsed() / 40 + 2) << inRun << " values passed in " << run.elapsed() << " ms";
        EXPECT_GE(inRun, 3) << "a run is sampled while it lasts, not held to its end";
        for (std::size_t i = before + 1; i < passed.size(); ++i) {
            EXPECT_LT(passed[i - 1], passed[i]) << "values pass in the order added";
        }
        // A period that passes nothing puts the sampler to rest, and the next round's
        // first change passes at once.
        ASSERT_TRUE(test::waitUntil([&] { return sampler.isResting(); }, 5s));
    }
    sampler.stop();
    const std::size_t stopped = passed.size();
    sampler.add(999);
    test::drainEvents();
    EXPECT_EQ(passed.size(), stopped) << "a stopped sampler passes nothing";
}

} // namespace
} // namespace orvo
