#pragma once

#include "foundation/crypto/openssl_support.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <functional>

namespace orvo::bench {

// The main of a benchmark that needs Qt's event loop: runs the registered
// benchmarks inside a QCoreApplication. `afterRun` tears down what must go
// while the application still exists (databases, TLS clients).
inline int runQtBenchmarks(int argc, char** argv, const std::function<void()>& beforeRun = {},
                           const std::function<void()>& afterRun = {}) {
    openssl::keepStateUntilExit();
    QCoreApplication app(argc, argv);
    if (beforeRun) {
        beforeRun();
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (afterRun) {
        afterRun();
    }
    return 0;
}

} // namespace orvo::bench
