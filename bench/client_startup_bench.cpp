// Process start to the first painted sign-in screen of the real client binary, and to
// its window's first paint (the start-up's progress page, which the client shows before
// its steps run), beside a bare Qt Widgets window with one label, all on the offscreen
// platform in one run. The client's first start in the scratch profile (the first
// launch, which creates the app database) runs once before the measured ones.
#include "support/client_process.h"
#include "support/load_average.h"
#include "support/qt_bench_main.h"
#include "support/smoke.h"

#include <QProcessEnvironment>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <vector>

namespace {

using namespace orvo;
using bench::loadAverage;

// What a start is timed to: the window's first paint, whichever page it shows, or the
// first paint of the sign-in screen (the bare window's label writes only the latter).
enum class Paint { window, signIn };

// Starts `program`, waits for the paint and ends it once it has painted the sign-in
// screen; the time to the paint in seconds, or nothing when it never painted (or the
// window's first paint was not the start-up's progress page).
std::optional<double> timeToPaint(const QString& program, Paint paint) {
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
    std::optional<double> seconds;
    if (paint == Paint::window) {
        QByteArray line;
        if (bench::waitForLine(process, "window-paint", std::chrono::seconds(30), &line) &&
            line == "window-paint app_initialization_loading") {
            seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        }
    }
    // A start ends only at the sign-in screen: one ended in its steps would leave the
    // next with a profile half opened.
    const bool signedIn = bench::waitForLine(process, "first-paint", std::chrono::seconds(30));
    if (paint == Paint::signIn && signedIn) {
        seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    }
    bench::endProcess(process);
    return signedIn ? seconds : std::nullopt;
}

void measure(benchmark::State& state, const QString& program, Paint paint) {
    for (auto _ : state) {
        const std::optional<double> seconds = timeToPaint(program, paint);
        if (!seconds) {
            state.SkipWithError(paint == Paint::window ? "no progress page painted first" : "no first paint");
            return;
        }
        state.SetIterationTime(*seconds);
    }
    state.counters["load"] = loadAverage();
}

bool warmClient() {
    static const bool warm = timeToPaint(QStringLiteral(ORVO_CLIENT_BINARY), Paint::signIn).has_value();
    return warm;
}

// What a person sees first: the window with the start-up's progress page.
void BM_ClientToFirstPaintedWindow(benchmark::State& state) {
    if (!warmClient()) {
        state.SkipWithError("the client did not start");
        return;
    }
    measure(state, QStringLiteral(ORVO_CLIENT_BINARY), Paint::window);
}

// With ORVO_BENCH_STARTUP_OTHER_CLIENT naming another build of the client (say, one linked
// with other options), its starts to the sign-in screen in the same run.
const QString& otherClient() {
    static const QString other = qEnvironmentVariable("ORVO_BENCH_STARTUP_OTHER_CLIENT");
    return other;
}

bool warmOtherClient() {
    static const bool warm = timeToPaint(otherClient(), Paint::signIn).has_value();
    return warm;
}

// The other client's starts paired with this client's, waiting for their own benchmark.
std::deque<double>& pairedOtherStarts() {
    static std::deque<double> starts;
    return starts;
}

// What a person can use first: the sign-in screen, after every start-up step. With another
// client named, each start here is paired with one of the other, which goes second and first
// in turn, so the two builds meet the same load on a busy machine.
void BM_ClientToSignInScreen(benchmark::State& state) {
    if (!warmClient()) {
        state.SkipWithError("the client did not start");
        return;
    }
    if (otherClient().isEmpty()) {
        measure(state, QStringLiteral(ORVO_CLIENT_BINARY), Paint::signIn);
        return;
    }
    if (!warmOtherClient()) {
        state.SkipWithError("the other client did not start");
        return;
    }
    static bool otherFirst = false;
    for (auto _ : state) {
        otherFirst = !otherFirst;
        std::optional<double> other = otherFirst ? timeToPaint(otherClient(), Paint::signIn) : std::nullopt;
        const std::optional<double> seconds = timeToPaint(QStringLiteral(ORVO_CLIENT_BINARY), Paint::signIn);
        if (!otherFirst) {
            other = timeToPaint(otherClient(), Paint::signIn);
        }
        if (!seconds || !other) {
            state.SkipWithError("no first paint");
            return;
        }
        pairedOtherStarts().push_back(*other);
        state.SetIterationTime(*seconds);
    }
    state.counters["load"] = loadAverage();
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

// Each benchmark: kStarts single starts, timed by hand, with their spread.
void starts(benchmark::internal::Benchmark* bench) {
    bench->ComputeStatistics("min", [](const std::vector<double>& v) { return percentile(v, 0); })
        ->ComputeStatistics("p90", [](const std::vector<double>& v) { return percentile(v, 0.9); })
        ->ComputeStatistics("max", [](const std::vector<double>& v) { return percentile(v, 1); })
        ->UseManualTime()
        ->Iterations(1)
        ->Repetitions(kStarts)
        ->ReportAggregatesOnly(true)
        ->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_ClientToFirstPaintedWindow)->Apply(starts);
BENCHMARK(BM_ClientToSignInScreen)->Apply(starts);

// The other client's starts: those paired with the client's when both ran, else its own.
void BM_OtherClientToSignInScreen(benchmark::State& state) {
    if (!pairedOtherStarts().empty()) {
        for (auto _ : state) {
            state.SetIterationTime(pairedOtherStarts().front());
            pairedOtherStarts().pop_front();
        }
        state.counters["load"] = loadAverage();
        return;
    }
    if (!warmOtherClient()) {
        state.SkipWithError("the other client did not start");
        return;
    }
    measure(state, otherClient(), Paint::signIn);
}
const bool kOtherClient =
    !qEnvironmentVariableIsEmpty("ORVO_BENCH_STARTUP_OTHER_CLIENT") &&
    benchmark::RegisterBenchmark("BM_OtherClientToSignInScreen", BM_OtherClientToSignInScreen)
            ->Apply(starts) != nullptr;

void BM_BareLabelWindow(benchmark::State& state) {
    measure(state, QStringLiteral(ORVO_BARE_WINDOW_BINARY), Paint::signIn);
}
BENCHMARK(BM_BareLabelWindow)->Apply(starts);

} // namespace

int main(int argc, char** argv) {
    bench::reexecInsideKeyringSession(argc, argv, ORVO_WITH_SECRET_SERVICE);
    return bench::runQtBenchmarks(argc, argv);
}
