// Process start to the first painted sign-in screen of the real client binary, beside
// a bare Qt Widgets window with one label, both on the offscreen platform in one run.
// The client's first start in the scratch profile (the first launch, which creates the
// app database) runs once before the measured ones.
#include "support/client_process.h"
#include "support/qt_bench_main.h"
#include "support/smoke.h"

#include <QProcessEnvironment>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using namespace orvo;

// Starts `program`, waits for its first paint and ends it; the time to the paint in
// seconds, or nothing when it never painted.
std::optional<double> timeToFirstPaint(const QString& program) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("ORVO_STARTUP_PROBE"), QStringLiteral("1"));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(program, {});
    const bool painted = bench::waitForLine(process, "first-paint", std::chrono::seconds(30));
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    bench::endProcess(process);
    return painted ? std::optional(seconds) : std::nullopt;
}

void measure(benchmark::State& state, const QString& program) {
    for (auto _ : state) {
        const std::optional<double> seconds = timeToFirstPaint(program);
        if (!seconds) {
            state.SkipWithError("no first paint");
            return;
        }
        state.SetIterationTime(*seconds);
    }
}

void BM_ClientToSignInScreen(benchmark::State& state) {
    static const bool warm = timeToFirstPaint(QStringLiteral(ORVO_CLIENT_BINARY)).has_value();
    if (!warm) {
        state.SkipWithError("the client did not start");
        return;
    }
    measure(state, QStringLiteral(ORVO_CLIENT_BINARY));
}
// One start per repetition, so the report gives the spread of thirty starts (two in the
// ctest smoke): the worst start is what a person meets, not the mean.
const int kStarts = bench::fullOrSmoke(30, 2);

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::ceil(fraction * double(values.size())));
    return values[std::min(values.size() - 1, rank == 0 ? 0 : rank - 1)];
}

void spread(benchmark::internal::Benchmark* bench) {
    bench->ComputeStatistics("min", [](const std::vector<double>& v) { return percentile(v, 0); })
        ->ComputeStatistics("p90", [](const std::vector<double>& v) { return percentile(v, 0.9); })
        ->ComputeStatistics("max", [](const std::vector<double>& v) { return percentile(v, 1); });
}
BENCHMARK(BM_ClientToSignInScreen)
    ->Apply(spread)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(kStarts)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

void BM_BareLabelWindow(benchmark::State& state) {
    measure(state, QStringLiteral(ORVO_BARE_WINDOW_BINARY));
}
BENCHMARK(BM_BareLabelWindow)
    ->Apply(spread)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(kStarts)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    bench::reexecInsideKeyringSession(argc, argv, ORVO_WITH_SECRET_SERVICE);
    return bench::runQtBenchmarks(argc, argv);
}
