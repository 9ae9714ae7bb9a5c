#include "foundation/async/stream_sampler.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace orvo
