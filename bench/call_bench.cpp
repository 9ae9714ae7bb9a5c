// Video calls through the stand-in's room relay on loopback, each figure beside an
// independent reference in the same run:
// - BM_ClientCallSetup: from the client's connect to its first decoded remote frame,
//   an aiortc participant already in the room; BM_AiortcCallSetup: the same for an
//   aiortc participant joining another (both interpreters started ahead). p50 and p99
//   over ORVO_BENCH_CALLS calls (20 unless set).
// - BM_ClientCallCpu: the client's CPU over ORVO_BENCH_CALL_SECONDS (30 unless set)
//   of a 640x480, 15 fps call with aiortc; BM_WebrtcPairCallCpu: one side of a call
//   between two bare webrtcbin pipelines on this machine (bench/support/webrtc_pair.py:
//   the client's VP8 and Opus settings, its self-view branch and one ordered data
//   channel), the fair peer since it also runs the call's transport, with the client's
//   figure over it as client_ratio; BM_GstLaunchCallCpu: gst-launch-1.0 doing
//   the same encode and decode (VP8 and Opus, payloaded and back) for as long, with the
//   client's figure over its own as client_ratio. Like for like: the client encodes
//   one 640x480, 15 fps stream and decodes the peer's one of the same size and rate,
//   and the reference encodes one and decodes that one (with the client's encoder
//   settings, its conversion of decoded frames for the interface and its smaller copy
//   of the camera's frames for the self-view); what it leaves out is the call itself
//   (ICE, DTLS, SRTP, RTCP, the data channel, the jitter buffers).
#include "platform/gst_video_room.h"

#include "support/local_service.h"
#include "support/qt_bench_main.h"
#include "support/room_peer.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

using namespace orvo;
using namespace std::chrono_literals;

int envInt(const char* name, int fallback) {
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

std::unique_ptr<test::LocalService>& serviceInstance() {
    static std::unique_ptr<test::LocalService> instance;
    return instance;
}

test::LocalService& service() {
    if (!serviceInstance()) {
        serviceInstance() = std::make_unique<test::LocalService>();
    }
    return *serviceInstance();
}

QString relay() {
    return QStringLiteral("wss://%1/rtc").arg(service().host());
}

QString token(const QString& room, const QString& identity) {
    return QString::fromStdString(
        service()
            .control(QStringLiteral("POST"), QStringLiteral("/__test/rtc/token"),
                     Json{{"room", room.toStdString()}, {"identity", identity.toStdString()}})["token"]
            .get<std::string>());
}

// Runs the event loop idle for a while (a polling wait would be the figure's biggest cost).
void idleFor(std::chrono::milliseconds duration) {
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

int roomNumber() {
    static int next = 1;
    return next++;
}

const CameraSource kCamera{QStringLiteral("bench-camera"), true, false, false};

GstVideoRoomOptions clientOptions() {
    GstVideoRoomOptions options;
    options.relayUrl = relay();
    options.pinnedCertificates = QSslCertificate::fromPath(service().certificatePath());
    options.cameras = [] {
        return std::vector<GstCameraDevice>{
            {kCamera, QStringLiteral("videotestsrc is-live=true pattern=ball")}};
    };
    options.audioSource = QStringLiteral("audiotestsrc is-live=true wave=sine volume=0.1");
    options.audioSink = QStringLiteral("fakesink sync=false");
    return options;
}

// The client in a room: first remote frame and the subscriptions that see it.
struct ClientCall {
    std::shared_ptr<Room> room;
    std::vector<Subscription> subscriptions;
    bool framed = false;
    int frames = 0;

    void watch(GstVideoRoom& layer) {
        const auto follow = [this, &layer](const std::shared_ptr<RemoteParticipant>& participant) {
            subscriptions.push_back(participant->videoTrackSubscribed().listen(
                [this, &layer](const RemoteVideoTrackPublication& publication) {
                    subscriptions.push_back(
                        layer.remoteView(publication.track)->frames().listen([this](const QImage&) {
                            framed = true;
                            ++frames;
                        }));
                }));
        };
        subscriptions.push_back(room->connected().listen([follow](const std::shared_ptr<Room>& connected) {
            for (const auto& participant : connected->remoteParticipants()) {
                follow(participant);
            }
        }));
        subscriptions.push_back(room->participantConnected().listen(follow));
    }
};

ConnectOptions connectOptions(GstVideoRoom& layer, const QString& room) {
    ConnectOptions connect;
    connect.accessToken = token(room, QStringLiteral("1001"));
    connect.roomName = room;
    connect.audioTracks.push_back(layer.createAudioTrack(true, QStringLiteral("mic")));
    connect.videoTracks.push_back(layer.createVideoTrack(true, layer.createCameraCapturer(kCamera)));
    connect.dataTracks.push_back(
        layer.createDataTrack(DataTrackOptions{true, -1, -1, QStringLiteral("1001")}));
    return connect;
}

void reportPercentiles(benchmark::State& state, std::vector<double> milliseconds) {
    std::sort(milliseconds.begin(), milliseconds.end());
    const auto at = [&](double fraction) {
        const auto index =
            std::min(milliseconds.size() - 1, std::size_t(fraction * double(milliseconds.size() - 1) + 0.5));
        return milliseconds[index];
    };
    state.counters["p50_ms"] = at(0.5);
    state.counters["p99_ms"] = at(0.99);
    state.counters["calls"] = double(milliseconds.size());
}

void BM_ClientCallSetup(benchmark::State& state) {
    GstVideoRoom layer(clientOptions());
    std::vector<double> setups;
    for (auto _ : state) {
        const QString room = QStringLiteral("setup-%1").arg(roomNumber());
        test::RoomPeer peer(relay(), token(room, QStringLiteral("1002")),
                            {QStringLiteral("--data-name"), QStringLiteral("1002")});
        if (peer.waitFor("joined", {}, 15s).is_null()) {
            state.SkipWithError("aiortc did not join");
            return;
        }
        ConnectOptions connect = connectOptions(layer, room);
        QElapsedTimer clock;
        clock.start();
        ClientCall call;
        call.room = QCoro::waitFor(layer.connect(std::move(connect)));
        call.watch(layer);
        if (!test::spinUntil([&] { return call.framed; }, 15s)) {
            state.SkipWithError("no remote frame");
            return;
        }
        const double elapsed = double(clock.nsecsElapsed()) / 1e6;
        state.SetIterationTime(elapsed / 1000.0);
        setups.push_back(elapsed);
        QCoro::waitFor(call.room->disconnect());
    }
    reportPercentiles(state, setups);
}
BENCHMARK(BM_ClientCallSetup)
    ->Iterations(envInt("ORVO_BENCH_CALLS", 20))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_AiortcCallSetup(benchmark::State& state) {
    std::vector<double> setups;
    for (auto _ : state) {
        const QString room = QStringLiteral("setup-%1").arg(roomNumber());
        test::RoomPeer first(relay(), token(room, QStringLiteral("1002")),
                             {QStringLiteral("--data-name"), QStringLiteral("1002")});
        test::RoomPeer second(
            relay(), token(room, QStringLiteral("1001")),
            {QStringLiteral("--data-name"), QStringLiteral("1001"), QStringLiteral("--wait-join")});
        if (first.waitFor("joined", {}, 15s).is_null() || second.waitFor("ready", {}, 15s).is_null()) {
            state.SkipWithError("aiortc did not start");
            return;
        }
        QElapsedTimer clock;
        clock.start();
        second.command({{"cmd", "join"}});
        if (second
                .waitFor(
                    "first_frame", [](const auto& e) { return e["kind"] == "video"; }, 15s)
                .is_null()) {
            state.SkipWithError("no remote frame");
            return;
        }
        const double elapsed = double(clock.nsecsElapsed()) / 1e6;
        state.SetIterationTime(elapsed / 1000.0);
        setups.push_back(elapsed);
    }
    reportPercentiles(state, setups);
}
BENCHMARK(BM_AiortcCallSetup)
    ->Iterations(envInt("ORVO_BENCH_CALLS", 20))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

double selfCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// utime + stime of a running process, from /proc.
double processCpuSeconds(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13) {
        return 0;
    }
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// The client's CPU per second of call, for the reference's ratio; 0 until measured.
double& clientCpuPercent() {
    static double percent = 0;
    return percent;
}

void BM_ClientCallCpu(benchmark::State& state) {
    const int seconds = envInt("ORVO_BENCH_CALL_SECONDS", 30);
    GstVideoRoom layer(clientOptions());
    for (auto _ : state) {
        const QString room = QStringLiteral("cpu-%1").arg(roomNumber());
        test::RoomPeer peer(relay(), token(room, QStringLiteral("1002")),
                            {QStringLiteral("--data-name"), QStringLiteral("1002")});
        ClientCall call;
        call.room = QCoro::waitFor(layer.connect(connectOptions(layer, room)));
        call.watch(layer);
        if (!test::spinUntil([&] { return call.framed; }, 15s)) {
            state.SkipWithError("no remote frame");
            return;
        }
        const int framesBefore = call.frames;
        const double before = selfCpuSeconds();
        QElapsedTimer clock;
        clock.start();
        idleFor(std::chrono::seconds(seconds));
        const double cpu = selfCpuSeconds() - before;
        state.SetIterationTime(cpu);
        state.counters["cpu_s"] = cpu;
        state.counters["cpu_percent"] = clientCpuPercent() = 100.0 * cpu / (double(clock.elapsed()) / 1000.0);
        state.counters["remote_fps"] =
            double(call.frames - framesBefore) / (double(clock.elapsed()) / 1000.0);
        QCoro::waitFor(call.room->disconnect());
    }
}
BENCHMARK(BM_ClientCallCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A reference process's CPU over `seconds` once past its start-up, then the process
// ended; its figure beside the client's as client_ratio.
void measureReferenceCpu(benchmark::State& state, QProcess& reference, int seconds) {
    idleFor(1s); // past its start-up, as the client's call is
    const double before = processCpuSeconds(reference.processId());
    QElapsedTimer clock;
    clock.start();
    idleFor(std::chrono::seconds(seconds));
    const double cpu = processCpuSeconds(reference.processId()) - before;
    test::killGroup(reference);
    reference.waitForFinished(2000);
    state.SetIterationTime(cpu);
    state.counters["cpu_s"] = cpu;
    const double percent = 100.0 * cpu / (double(clock.elapsed()) / 1000.0);
    state.counters["cpu_percent"] = percent;
    if (clientCpuPercent() > 0 && percent > 0) {
        state.counters["client_ratio"] = clientCpuPercent() / percent;
    }
}

void BM_WebrtcPairCallCpu(benchmark::State& state) {
    const int seconds = envInt("ORVO_BENCH_CALL_SECONDS", 30);
    const GstVideoRoomOptions client;
    const int previewHeight = client.previewHeight;
    const int previewWidth = client.width * previewHeight / client.height;
    for (auto _ : state) {
        QProcess pair;
        test::endWithTest(pair);
        pair.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        pair.start(QStringLiteral("/usr/bin/python3"),
                   {QStringLiteral(ORVO_WEBRTC_PAIR_SCRIPT), QStringLiteral("--preview-width"),
                    QString::number(previewWidth), QStringLiteral("--preview-height"),
                    QString::number(previewHeight)});
        if (!pair.waitForStarted(5000)) {
            state.SkipWithError("the webrtcbin pair did not start");
            return;
        }
        QByteArray output;
        if (!test::spinUntil(
                [&] {
                    output += pair.readAllStandardOutput();
                    return output.contains("connected");
                },
                30s)) {
            test::killGroup(pair);
            pair.waitForFinished(2000);
            state.SkipWithError("the webrtcbin pair did not connect");
            return;
        }
        measureReferenceCpu(state, pair, seconds);
    }
}
BENCHMARK(BM_WebrtcPairCallCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_GstLaunchCallCpu(benchmark::State& state) {
    const int seconds = envInt("ORVO_BENCH_CALL_SECONDS", 30);
    // The self-view's size as the client makes it; both of the camera's branches get a
    // queue, as the client's do (a tee into two unqueued live branches never starts).
    const GstVideoRoomOptions client;
    const int previewHeight = client.previewHeight;
    const int previewWidth = client.width * previewHeight / client.height;
    for (auto _ : state) {
        QProcess launch;
        test::endWithTest(launch);
        launch.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        launch.start(
            QStringLiteral("gst-launch-1.0"),
            QStringLiteral(
                "-q videotestsrc is-live=true pattern=ball ! videoconvert ! videoscale ! videorate ! "
                "video/x-raw,width=640,height=480,framerate=15/1 ! tee name=raw ! queue leaky=downstream "
                "max-size-buffers=2 ! vp8enc deadline=1 cpu-used=8 keyframe-max-dist=30 "
                "target-bitrate=600000 error-resilient=partitions ! rtpvp8pay ! rtpvp8depay ! vp8dec ! "
                "videoconvert ! video/x-raw,format=BGRx ! fakesink sync=false raw. ! queue "
                "leaky=downstream max-size-buffers=1 ! videoscale ! video/x-raw,width=%1,height=%2 ! "
                "videoconvert ! video/x-raw,format=BGRx ! fakesink sync=false "
                "audiotestsrc is-live=true wave=sine volume=0.1 ! audioconvert ! audioresample ! "
                "opusenc ! rtpopuspay ! rtpopusdepay ! opusdec ! audioconvert ! fakesink sync=false")
                .arg(previewWidth)
                .arg(previewHeight)
                .split(QLatin1Char(' ')));
        if (!launch.waitForStarted(5000)) {
            state.SkipWithError("gst-launch-1.0 did not start");
            return;
        }
        measureReferenceCpu(state, launch, seconds);
    }
}
BENCHMARK(BM_GstLaunchCallCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return orvo::bench::runQtBenchmarks(argc, argv, {}, [] { serviceInstance().reset(); });
}
