#pragma once

// Latency figures of the benchmarks: a clock shared with child processes and percentiles.

#include <QtGlobal>

#include <algorithm>
#include <cstddef>
#include <ctime>
#include <vector>

namespace orvo::bench {

// CLOCK_MONOTONIC in nanoseconds: the clock Node's process.hrtime reads too, so stamps taken
// here and in a peer process compare.
inline qint64 monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The nearest-rank percentile `p` (0 to 1) of `values`; 0 when there are none.
inline double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5))];
}

} // namespace orvo::bench
