// Writes 20,000 info records (about 6 MB, so the current file rotates once)
// through the application log into a scratch support folder.
#include "foundation/env/app_env.h"
#include "foundation/log/app_log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include "support/qt_bench_main.h"

#include <benchmark/benchmark.h>

namespace {

// Times the application log's info calls: each iteration gets its own temporary support folder and
// a freshly initialized log while the clock is paused, then checks, paused again, that a rotated
// file exists.
void BM_AppLog20000InfoRecords(benchmark::State& state) {
    // 63 characters of text plus 150 of padding make 213, so 20,000 records carry 4.26 million
    // characters before anything the log adds to them.
    const QString message =
        QStringLiteral("Chat message stored for conversation 1234567 with status sent; ") +
        QString(150, QLatin1Char('x'));
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        orvo::AppEnv::setSupportDirForTesting(dir.path());
        orvo::AppLog::resetForTesting();
        orvo::AppLog::initialize();
        state.ResumeTiming();
        for (int i = 0; i < 20'000; ++i) {
            orvo::AppLog::info(message);
        }
        state.PauseTiming();
        if (!QFileInfo::exists(dir.filePath(QStringLiteral("logs/app_log_01.txt")))) {
            state.SkipWithError("no rotation happened");
        }
        // Resets the log while its folder still exists: dir deletes the folder when it goes out of
        // scope at the end of the iteration.
        orvo::AppLog::resetForTesting();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 20'000);
}
BENCHMARK(BM_AppLog20000InfoRecords)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    return orvo::bench::runQtBenchmarks(argc, argv);
}
