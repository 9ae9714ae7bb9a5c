// Tracker overhead over a clocked-in working day on the test clock: the real visit-path
// holders, REST client and stand-in over TLS take 28,800 one-second ticks, the 180 s
// location tasks and a background location update every minute (480 in 8 hours).
// Reported: the client's CPU time, the tracker requests (the 160 task events plus the
// throttled background ones), the growth of resident memory and the drift of the
// clock-in duration. Beside it, a bare timer setting a QLabel once per tick, driven the
// same way. ORVO_BENCH_VISIT_HOURS sets the day's length (8 by default).
#include "features/visit_path/visit_path_fixture.h"

#include <QApplication>
#include <QFile>
#include <QLabel>

#include <benchmark/benchmark.h>

#include <ctime>

namespace {

using namespace std::chrono_literals;

double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double residentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').front().toDouble();
        }
    }
    return 0;
}

int hours() {
    const int configured = qEnvironmentVariableIntValue("ORVO_BENCH_VISIT_HOURS");
    return configured > 0 ? configured : 8;
}

// Alice signed in against a stand-in with the visit-path holders, as the tests have her.
class Session : public orvo::test::VisitPathFixture {
public:
    void TestBody() override {}
    using VisitPathFixture::advance;
    using VisitPathFixture::samples;
    using VisitPathFixture::timers;
    using VisitPathFixture::visitPath;
    orvo::test::FakeBackgroundLocationService& background() { return *m_background; }
    orvo::FakeClock& clock() { return m_clock; }
};

void BM_TrackerOverAWorkingDay(benchmark::State& state) {
    for (auto _ : state) {
        Session session;
        // As at sign-in: load installs the background update handler.
        orvo::test::await(session.visitPath().load());
        orvo::test::await(session.visitPath().clockIn(52.2297, 21.0122));
        const QDateTime start = session.clock().now();
        const std::size_t before = session.samples().size();
        const double rssBefore = residentKiB();
        const double cpuBefore = processCpuSeconds();
        const int ticks = hours() * 3600;
        for (int second = 1; second <= ticks; ++second) {
            session.clock().advance(1s);
            if (second % 60 == 0) {
                session.background().deliver(52.2297 + second * 1e-6, 21.0122);
                // A real fix comes a minute after the last: its answer is in by then.
                orvo::test::waitUntil([&] { return session.visitPath().state().status != orvo::StateStatus::request; }, 10s);
            }
        }
        orvo::test::drainEvents();
        const double cpu = processCpuSeconds() - cpuBefore;
        // The requests run on real sockets: let the last answers arrive.
        const std::size_t expectedAtLeast = before + static_cast<std::size_t>(2 * (ticks / 180));
        orvo::test::waitUntil([&] { return session.samples().size() >= expectedAtLeast; }, 30s);
        const std::vector<orvo::Json> sent = session.samples();
        const double rssGrowth = residentKiB() - rssBefore;
        const auto elapsed = std::chrono::milliseconds(start.msecsTo(session.clock().now()));
        const auto drift = session.timers().state().clockInDuration - elapsed;
        state.SetIterationTime(cpu);
        state.counters["ticks"] = ticks;
        state.counters["cpu_s"] = cpu;
        state.counters["cpu_us_per_tick"] = cpu * 1e6 / ticks;
        state.counters["tracker_requests"] = static_cast<double>(sent.size() - before);
        state.counters["task_events_expected"] = ticks / 180;
        state.counters["background_updates"] = ticks / 60;
        state.counters["background_sent_expected"] = ticks / 180;
        state.counters["rss_growth_kib"] = rssGrowth;
        state.counters["duration_drift_ms"] = static_cast<double>(std::abs(drift.count()));
    }
}
BENCHMARK(BM_TrackerOverAWorkingDay)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_BareLabelOnTheSameTicks(benchmark::State& state) {
    for (auto _ : state) {
        orvo::FakeClock clock;
        QLabel label;
        int count = 0;
        orvo::Timer timer;
        timer.startPeriodic(1s, [&] { label.setText(QString::number(++count)); });
        const double rssBefore = residentKiB();
        const double cpuBefore = processCpuSeconds();
        const int ticks = hours() * 3600;
        for (int second = 1; second <= ticks; ++second) {
            clock.advance(1s);
        }
        orvo::test::drainEvents();
        const double cpu = processCpuSeconds() - cpuBefore;
        state.SetIterationTime(cpu);
        state.counters["ticks"] = count;
        state.counters["cpu_s"] = cpu;
        state.counters["cpu_us_per_tick"] = cpu * 1e6 / std::max(1, count);
        state.counters["rss_growth_kib"] = residentKiB() - rssBefore;
    }
}
BENCHMARK(BM_BareLabelOnTheSameTicks)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
