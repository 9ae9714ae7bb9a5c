// The composer's voice bar recording from a replayed clip at real speed, shown in a window
// with every level drawn, beside a bare label that repaints on the same 10 ms ticks; and the
// stop of a recording to its AAC file beside ffmpeg alone on the same PCM.
//
// BM_VoiceBarRecording counters: busy_share (the interface thread's CPU time over the
// wall time), longest_turn_ms (in the last minute, or the last tenth of a shorter run),
// rss_growth_mb and turns_per_s (the event loop's), each for the bar and for the bare
// label (`bare_` prefix).
// BM_StopToAac counters: recorder_ms (stop to file), ffmpeg_ms, ratio.
// ORVO_BENCH_RECORD_SECONDS (default 600) and ORVO_BENCH_AAC_SECONDS (default 600) set the
// recording lengths; the smoke run shortens both.
#include "engine/media/media_file_manager.h"
#include "features/audio/audio_record_cubit.h"
#include "features/audio/pcm_replay_capture.h"
#include "features/conversation/widgets/conversation_voice_message_bar.h"
#include "foundation/log/app_log.h"
#include "foundation/platform/window_focus_service.h"
#include "support/widgets_bench_main.h"

#include <benchmark/benchmark.h>

#include <QAbstractEventDispatcher>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <QCoro/QCoroTask>

#include <glib.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <stdexcept>

namespace {

using namespace orvo;
using namespace std::chrono_literals;

int envSeconds(const char* name, int fallback) {
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

double residentMb() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * 4096.0 / (1024.0 * 1024.0) : 0;
}

class StillFocus : public WindowFocusService {
public:
    StillFocus()
        : WindowFocusService(Manual{}, true) {}
};

// The interface thread's load: its CPU time over the wall time, and its longest turn, the
// longest stretch between two of the event loop's waits. glib polls once for each turn of
// the loop, so wrapping its poll function sees every turn for two clock reads; a probe
// timer firing every millisecond would cost the thread a wakeup each time, more than the
// work it measures.
class TurnProbe {
public:
    TurnProbe()
        : m_context(g_main_context_default()) {
        if (s_probe != nullptr || !QAbstractEventDispatcher::instance()->inherits("QEventDispatcherGlib")) {
            throw std::runtime_error("the turn probe needs the glib event loop, and only one probe");
        }
        s_probe = this;
        m_poll = g_main_context_get_poll_func(m_context);
        g_main_context_set_poll_func(m_context, &TurnProbe::poll);
        m_wall.start();
        m_cpuStart = threadCpuNs();
    }
    ~TurnProbe() {
        g_main_context_set_poll_func(m_context, m_poll);
        s_probe = nullptr;
    }
    TurnProbe(const TurnProbe&) = delete;
    TurnProbe& operator=(const TurnProbe&) = delete;

    // Longest turns are counted from now on.
    void countLongest() { m_counting = true; }
    double busyShare() const {
        return double(threadCpuNs() - m_cpuStart) / double(std::max<qint64>(1, m_wall.nsecsElapsed()));
    }
    double longestMs() const { return double(m_longestNs) / 1e6; }
    qint64 turns() const { return m_turns; }

private:
    static gint poll(GPollFD* fds, guint count, gint timeout) {
        TurnProbe& self = *s_probe;
        if (self.m_left >= 0) {
            ++self.m_turns;
            if (self.m_counting) {
                self.m_longestNs = std::max(self.m_longestNs, self.m_wall.nsecsElapsed() - self.m_left);
            }
        }
        const gint ready = self.m_poll(fds, count, timeout);
        self.m_left = self.m_wall.nsecsElapsed();
        return ready;
    }
    static qint64 threadCpuNs() {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    }

    static inline TurnProbe* s_probe = nullptr;
    GMainContext* m_context;
    GPollFunc m_poll = nullptr;
    QElapsedTimer m_wall;
    qint64 m_cpuStart = 0;
    qint64 m_left = -1;
    qint64 m_longestNs = 0;
    qint64 m_turns = 0;
    bool m_counting = false;
};

void runFor(std::chrono::milliseconds duration, TurnProbe& probe, std::chrono::milliseconds countFrom) {
    QEventLoop loop;
    QTimer::singleShot(countFrom, [&probe] { probe.countLongest(); });
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

void BM_VoiceBarRecording(benchmark::State& state) {
    const int seconds = envSeconds("ORVO_BENCH_RECORD_SECONDS", 600);
    const std::chrono::milliseconds duration(seconds * 1000LL);
    const std::chrono::milliseconds lastPart = seconds >= 600 ? 60000ms : duration / 10;
    QTemporaryDir user;
    auto media = std::make_shared<MediaFileManager>(user.path());
    StillFocus focus;
    for (auto _ : state) {
        // The bar, as the conversation shows it.
        double rssBefore = 0;
        double share = 0;
        double longest = 0;
        double growth = 0;
        double turns = 0;
        {
            QWidget window;
            window.resize(900, 120);
            auto* column = new QVBoxLayout(&window);
            AudioRecorderViewHooks hooks;
            hooks.capture = [] { return std::make_unique<test::PcmReplayCapture>(test::tonePcm(1.0), 1.0); };
            hooks.focus = &focus;
            hooks.files = media;
            auto* bar = new ConversationVoiceMessageBar(std::move(hooks), {}, &window);
            column->addWidget(bar);
            window.show();
            rssBefore = residentMb();
            TurnProbe probe;
            runFor(duration, probe, duration - lastPart);
            share = probe.busyShare();
            longest = probe.longestMs();
            turns = double(probe.turns()) / seconds;
            growth = residentMb() - rssBefore;
            if (bar->viewState().recorder().state().waveform.size() < qsizetype(seconds) * 90) {
                state.SkipWithError("the recording did not keep up");
            }
        }
        QCoreApplication::processEvents();
        // A bare label repainting on the same ticks.
        double bareShare = 0;
        double bareLongest = 0;
        double bareGrowth = 0;
        double bareTurns = 0;
        {
            QWidget window;
            window.resize(900, 120);
            auto* label = new QLabel(&window);
            label->resize(900, 40);
            QTimer tick;
            tick.setTimerType(Qt::PreciseTimer);
            int count = 0;
            QObject::connect(&tick, &QTimer::timeout, label,
                             [&] { label->setText(QString::number(++count)); });
            window.show();
            tick.start(10);
            const double before = residentMb();
            TurnProbe probe;
            runFor(duration, probe, duration - lastPart);
            bareShare = probe.busyShare();
            bareLongest = probe.longestMs();
            bareTurns = double(probe.turns()) / seconds;
            bareGrowth = residentMb() - before;
        }
        state.counters["busy_share"] = share;
        state.counters["longest_turn_ms"] = longest;
        state.counters["rss_growth_mb"] = growth;
        state.counters["bare_busy_share"] = bareShare;
        state.counters["bare_longest_turn_ms"] = bareLongest;
        state.counters["bare_rss_growth_mb"] = bareGrowth;
        state.counters["turns_per_s"] = turns;
        state.counters["bare_turns_per_s"] = bareTurns;
        state.counters["seconds"] = seconds;
    }
}
BENCHMARK(BM_VoiceBarRecording)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_StopToAac(benchmark::State& state) {
    const int seconds = envSeconds("ORVO_BENCH_AAC_SECONDS", 600);
    QTemporaryDir user;
    MediaFileManager files(user.path());
    for (auto _ : state) {
        // The recorder fed at 400 times real speed, its clock as fast, stopped just short
        // of the limit (or at the asked length).
        constexpr double kSpeed = 400;
        auto cubit = std::make_unique<AudioRecordCubit>(
            std::make_unique<test::PcmReplayCapture>(test::tonePcm(1.0), kSpeed), files);
        cubit->setClockRateForTesting(kSpeed);
        cubit->init();
        cubit->startRecord();
        const auto wanted =
            std::min<std::chrono::microseconds>(std::chrono::seconds(seconds), AudioRecordCubit::kLimit - 2s);
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (cubit->state().recorded >= wanted) {
                loop.quit();
            }
        });
        poll.start(5);
        loop.exec();
        QElapsedTimer clock;
        clock.start();
        const QString aac = QCoro::waitFor(cubit->stopRecord());
        const double recorderMs = double(clock.nsecsElapsed()) / 1e6;
        const qint64 pcmBytes = [&] {
            QProcess probe;
            probe.start(QStringLiteral("ffprobe"),
                        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                         QStringLiteral("format=duration"), QStringLiteral("-of"),
                         QStringLiteral("default=nw=1:nk=1"), aac});
            probe.waitForFinished(60000);
            const double length = probe.readAllStandardOutput().trimmed().toDouble();
            return qint64(length * 44100) * 4;
        }();
        QCoro::waitFor(cubit->close());
        // ffmpeg alone on a PCM of the same length.
        const QString pcm = user.filePath(QStringLiteral("same.pcm"));
        {
            QFile out(pcm);
            if (!out.open(QIODevice::WriteOnly)) {
                throw std::runtime_error("cannot write the PCM");
            }
            const QByteArray second = test::tonePcm(1.0);
            for (qint64 written = 0; written < pcmBytes; written += second.size()) {
                out.write(second.left(qsizetype(std::min<qint64>(second.size(), pcmBytes - written))));
            }
        }
        const QString output = pcm + QStringLiteral(".m4a");
        clock.restart();
        QProcess ffmpeg;
        ffmpeg.setStandardOutputFile(QProcess::nullDevice());
        ffmpeg.setStandardErrorFile(QProcess::nullDevice());
        ffmpeg.start(QStringLiteral("ffmpeg"), AudioRecordCubit::conversionArguments(pcm, output));
        ffmpeg.waitForFinished(600000);
        const double ffmpegMs = double(clock.nsecsElapsed()) / 1e6;
        state.counters["recorder_ms"] = recorderMs;
        state.counters["ffmpeg_ms"] = ffmpegMs;
        state.counters["ratio"] = recorderMs / std::max(1.0, ffmpegMs);
        state.counters["seconds"] = double(pcmBytes) / (44100.0 * 4);
        QFile::remove(pcm);
        QFile::remove(output);
        QFile::remove(aac);
    }
}
BENCHMARK(BM_StopToAac)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    return orvo::bench::runWidgetBenchmarks(argc, argv);
}
