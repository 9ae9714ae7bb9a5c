// (1) The visit path while working: clocked in with a visit, the map with its panels and
//     the active-visit bar shown, one second of the interface clock per second of real
//     time; the client's CPU share beside a bare window whose QLabel is set every second.
//     ORVO_BENCH_VISIT_SCREEN_SECONDS sets the run (60 by default).
// (2) The schedules screen with 200 visits scrolled end to end: frame times (p99) and the
//     geocoder calls (one per address), beside a bare QListView of 200 rows.
#include "features/visit_path/visit_path_fixture.h"
#include "features/visit_path/visit_path_map.h"
#include "features/visit_path/visit_path_visit_schedules.h"
#include "features/visit_path/widgets/visit_path_visit_item.h"
#include "features/visit_path/widgets/visit_schedules_list.h"

#include "ui/ui_test_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QListView>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringListModel>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>

namespace {

using namespace std::chrono_literals;

// Counts the CPU time of every thread in the process, and none while it sleeps. Only the
// difference between two calls is of use.
double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Anything that does not parse to a positive number gives 60. The value sets the number of ticks
// in runFor and also divides the CPU time, so both must come from here.
int seconds() {
    const int configured = qEnvironmentVariableIntValue("ORVO_BENCH_VISIT_SCREEN_SECONDS");
    return configured > 0 ? configured : 60;
}

// Makes the test fixture usable as a plain object: the benchmarks construct it themselves, with no
// GoogleTest runner to call SetUp or TearDown, and the members below open what they need of it.
class Session : public orvo::test::VisitPathFixture {
public:
    // GoogleTest declares TestBody pure virtual; without this empty body the class could not be
    // instantiated.
    void TestBody() override {}
    using VisitPathFixture::schedule;
    using VisitPathFixture::visitPath;
    orvo::FakeClock& clock() { return m_clock; }
    orvo::VisitPathHolders& holders() { return *m_holders; }
    orvo::test::LocalService& service() { return m_service; }
};

// Runs the event loop for `duration` of real time, moving the interface clock by one
// second each second; returns the CPU seconds the process used meanwhile.
double runFor(std::chrono::seconds duration, const std::function<void()>& eachSecond) {
    const double cpuBefore = processCpuSeconds();
    QEventLoop loop;
    QTimer second;
    int left = static_cast<int>(duration.count());
    // `eachSecond` runs before the countdown, so a duration of 60 gives exactly 60 calls and the
    // loop quits within the last one. A duration of zero would still make one call.
    QObject::connect(&second, &QTimer::timeout, &loop, [&] {
        eachSecond();
        if (--left <= 0) {
            loop.quit();
        }
    });
    // The run ends by the number of ticks and not by elapsed time: timeouts that a busy event loop
    // misses are not made up, so a slow run lasts longer but moves the interface clock equally
    // far.
    second.start(1000);
    loop.exec();
    return processCpuSeconds() - cpuBefore;
}

void BM_VisitPathWhileWorking(benchmark::State& state) {
    for (auto _ : state) {
        Session session;
        // Awaited before any screen is built, so the bar and the map are created with the visit
        // already started.
        orvo::test::await(session.visitPath().startVisit(52.2297, 21.0122, -1, -1));
        orvo::test::NavigatorWindow window(QSize(1000, 900));
        orvo::VisitPathScreenContext context;
        context.holders = &session.holders();
        context.navigator = window.navigator;
        auto* bar = new orvo::ActiveVisitingPopup(context, true, new QLabel(QStringLiteral("Chats")));
        window.navigator->push(orvo::RouteSettings{QStringLiteral("Chats"), std::nullopt}, bar);
        orvo::VisitPathMap::show(context);
        // Lets the work queued by building and showing the screens run first, so that the CPU time
        // measured next is that of the steady state.
        orvo::test::drainEvents();
        const double cpu = runFor(std::chrono::seconds(seconds()), [&] { session.clock().advance(1s); });
        state.SetIterationTime(cpu);
        state.counters["seconds"] = seconds();
        state.counters["cpu_s"] = cpu;
        // A share of one core: 1.5 CPU seconds over 60 s give 2.5 %. Several busy threads could
        // take it above 100.
        state.counters["cpu_share_pct"] = 100.0 * cpu / seconds();
        // Removes the routes from the top down to the first one while the session is still alive,
        // because the screens' context holds a bare pointer to its holders. `window` is declared
        // after `session` for the same reason: it is destroyed first.
        while (window.navigator->depth() > 1) {
            window.navigator->removeRoute(window.navigator->topRoute());
        }
        orvo::test::drainEvents();
    }
}
// The reported time is the CPU time passed to SetIterationTime, not the wall time. One iteration
// already lasts the whole configured run, so the library must not choose a count itself.
BENCHMARK(BM_VisitPathWhileWorking)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Uses the same runFor and window size as the benchmark above, so the cost of the loop and its
// timer is in both figures. The text differs on every tick, since QLabel does nothing when given
// the text it already has.
void BM_BareWindowLabelEverySecond(benchmark::State& state) {
    for (auto _ : state) {
        QWidget window;
        window.resize(1000, 900);
        auto* label = new QLabel(&window);
        window.show();
        int count = 0;
        const double cpu =
            runFor(std::chrono::seconds(seconds()), [&] { label->setText(QString::number(++count)); });
        state.SetIterationTime(cpu);
        state.counters["seconds"] = seconds();
        state.counters["cpu_s"] = cpu;
        state.counters["cpu_share_pct"] = 100.0 * cpu / seconds();
    }
}
BENCHMARK(BM_BareWindowLabelEverySecond)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Answers every address at once with the same position. It counts calls and not distinct
// addresses, so looking an address up twice would show in the total.
class CountingGeocoder : public orvo::Geocoder {
public:
    orvo::Task<std::vector<orvo::GeoPosition>> locationFromAddress(QString) override {
        ++calls;
        co_return std::vector<orvo::GeoPosition>{orvo::test::position(52.4064, 16.9252)};
    }
    int calls = 0;
};

// The calling thread only, unlike processCpuSeconds: work on other threads during a frame is left
// out.
double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Each frame's wall time and the interface thread's CPU time in it, in ms: on a shared
// machine the wall time also holds the waits for a core, the CPU time only the frame's work.
struct Frames {
    // Both vectors get one entry per step, so equal indexes mean the same frame. Their p99 values
    // are taken separately and may come from different frames.
    std::vector<double> wall;
    std::vector<double> cpu;
};

// Scrolls `area` from top to bottom in steps of 40 px, repainting each step.
Frames scrollFrames(QAbstractScrollArea* area) {
    Frames frames;
    QScrollBar* bar = area->verticalScrollBar();
    // The maximum is read again at each step because the range may change while rows are laid out.
    // A maximum of 1010 gives 26 frames, at 0, 40 and so on up to 1000; a maximum of 0 still gives
    // one.
    for (int value = 0; value <= bar->maximum(); value += 40) {
        QElapsedTimer timer;
        timer.start();
        const double cpuBefore = threadCpuMs();
        bar->setValue(value);
        // repaint paints at once, where update would only queue a paint that could merge with
        // others. It also makes the first step a real frame, although the bar may already stand at
        // 0.
        area->viewport()->repaint();
        // Inside the timed part, so that events queued by the scroll count towards the frame that
        // caused them.
        QCoreApplication::processEvents();
        frames.cpu.push_back(threadCpuMs() - cpuBefore);
        frames.wall.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    return frames;
}

// Takes a copy because it sorts, leaving the caller's frames in scroll order. The index is rounded
// down: 150 frames give 148, the second slowest, while 50 give 49, the slowest.
double p99(std::vector<double> frames) {
    if (frames.empty()) {
        return 0;
    }
    std::sort(frames.begin(), frames.end());
    return frames[std::min(frames.size() - 1, static_cast<std::size_t>(frames.size() * 0.99))];
}

void BM_SchedulesOf200Scrolled(benchmark::State& state) {
    for (auto _ : state) {
        Session session;
        orvo::Json schedules = orvo::Json::array();
        // Starting at 00:05 with 420 s between visits, the last of the 200 starts at 23:18 and
        // ends at 23:48, so all fall on the test clock's current day. More rows or a wider spacing
        // would spill into the next day.
        const QDateTime day(session.clock().now().date(), QTime(0, 5));
        for (int i = 0; i < 200; ++i) {
            schedules.push_back(
                orvo::Json{{"id", i + 1},
                           {"address", QStringLiteral("%1 Main St").arg(i + 1).toStdString()},
                           {"completed", i % 7 == 0},
                           {"expected_start_time", day.addSecs(i * 420).toSecsSinceEpoch()},
                           {"expected_end_time", day.addSecs(i * 420 + 1800).toSecsSinceEpoch()},
                           {"patient_id", 500 + i},
                           {"patient_name", QStringLiteral("Patient %1").arg(i).toStdString()},
                           {"service_description", "Wound care"},
                           {"successful", false}});
        }
        session.service().control(QStringLiteral("POST"), QStringLiteral("/__test/visit_path"),
                                  orvo::Json{{"orvo_id", 1001}, {"schedules", schedules}});
        orvo::test::NavigatorWindow window(QSize(900, 1000));
        auto geocoder = std::make_shared<CountingGeocoder>();
        orvo::VisitPathScreenContext context;
        context.holders = &session.holders();
        context.navigator = window.navigator;
        context.geocoder = geocoder;
        orvo::VisitPathVisitSchedules::show(context);
        orvo::VisitPathVisitSchedules* screen = nullptr;
        orvo::test::waitUntil(
            [&] {
                // The screen is looked up again on each poll, as the top route may not be the
                // schedules screen yet; the cast then gives null and the wait goes on.
                screen = qobject_cast<orvo::VisitPathVisitSchedules*>(window.navigator->top()->content());
                return screen != nullptr && screen->model()->rowCount() == 200;
            },
            20s);
        orvo::test::drainEvents();
        QAbstractScrollArea* area = screen != nullptr ? screen->list() : nullptr;
        if (area == nullptr) {
            state.SkipWithError("the schedules did not load");
            return;
        }
        const Frames frames = scrollFrames(area);
        // The manual time is in seconds, hence the division: the benchmark's reported time is the
        // p99 frame and equals `frame_p99_ms`.
        state.SetIterationTime(p99(frames.wall) / 1e3);
        state.counters["rows"] = static_cast<double>(screen->model()->rowCount());
        state.counters["frames"] = static_cast<double>(frames.wall.size());
        state.counters["frame_p99_ms"] = p99(frames.wall);
        state.counters["frame_cpu_p99_ms"] = p99(frames.cpu);
        state.counters["geocoder_calls"] = geocoder->calls;
        while (window.navigator->depth() > 1) {
            window.navigator->removeRoute(window.navigator->topRoute());
        }
        orvo::test::drainEvents();
    }
}
BENCHMARK(BM_SchedulesOf200Scrolled)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_BareListViewOf200Scrolled(benchmark::State& state) {
    for (auto _ : state) {
        QStringList rows;
        for (int i = 0; i < 200; ++i) {
            rows << QStringLiteral("Patient %1\n%1 Main St\nWound care").arg(i);
        }
        // setModel does not take ownership, so the model is declared before the view and outlives
        // it.
        QStringListModel model(rows);
        QListView view;
        view.setModel(&model);
        // Has every row measured on its own, without the shortcut of taking one row's size for
        // all.
        view.setUniformItemSizes(false);
        // Scrolled by pixels as the schedules are, or a scroll end to end is a few steps.
        view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        view.resize(900, 1000);
        view.show();
        orvo::test::drainEvents();
        const Frames frames = scrollFrames(&view);
        state.SetIterationTime(p99(frames.wall) / 1e3);
        state.counters["rows"] = 200;
        state.counters["frames"] = static_cast<double>(frames.wall.size());
        state.counters["frame_p99_ms"] = p99(frames.wall);
        state.counters["frame_cpu_p99_ms"] = p99(frames.cpu);
    }
}
BENCHMARK(BM_BareListViewOf200Scrolled)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

// QApplication comes first because the benchmarks create widgets, and it takes the arguments it
// knows out of `argv` before the benchmark library reads the rest. No platform is chosen here, so
// QT_QPA_PLATFORM or Qt's default decides.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
