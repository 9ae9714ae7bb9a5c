#pragma once

#include <QtGlobal>

#include <cstdlib>

namespace orvo::bench {

// True when ORVO_BENCH_SMOKE is set, as ctest does for the smoke run of a benchmark
// whose full size takes long: the smoke only shows that the benchmark still runs, on
// a smaller size and fewer iterations. A run by hand measures the full size. Read
// with getenv, since benchmarks register their sizes during static initialisation.
inline bool smokeRun() {
    static const bool smoke = std::getenv("ORVO_BENCH_SMOKE") != nullptr;
    return smoke;
}

// `full` in a run by hand, `smoke` in the ctest smoke.
template <typename T> T fullOrSmoke(T full, T smoke) {
    return smokeRun() ? smoke : full;
}

// A positive whole number from the environment variable `name`, else `fallback`: the sizes
// a run by hand may set.
inline int envNumber(const char* name, int fallback) {
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

} // namespace orvo::bench
