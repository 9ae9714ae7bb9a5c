/*
 * Drives one view's playback on a voice player that other views use too, and counts the shown
 * position itself instead of asking the player. `init` probes the length and must finish before
 * `play` finds a file. `play` broadcasts through a process-wide listener list so that other
 * holders stop and rewind, then opens or resumes the file and starts the timer. From there `tick`
 * moves the position, while the player's completed event or another holder's broadcast rewinds it.
 */
#include "features/audio/audio_player_cubit.h"

#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"

#include <QCoro/QCoroProcess>
#include <QProcess>

#include <cmath>
#include <vector>

namespace orvo {

namespace {

using std::chrono::microseconds;

constexpr auto kTick = std::chrono::milliseconds(10);
constexpr auto kProbeTimeout = std::chrono::milliseconds(30000);
// ffprobe prints one number; anything longer is not a duration.
constexpr qint64 kProbeOutputLimit = 256;

using InterruptListener = std::function<void(quintptr)>;

// The process-wide interruption broadcast: synchronous, so the other holders stop the
// player before the interrupting one opens its file.
std::vector<std::weak_ptr<InterruptListener>>& interruptListeners() {
    static std::vector<std::weak_ptr<InterruptListener>> listeners;
    return listeners;
}

} // namespace

AudioPlayerCubit::AudioPlayerCubit(VoicePlayer& player)
    : Cubit<AudioPlayerState>(AudioPlayerState{})
    , m_player(player) {
    m_counter.setInterval(kTick);
    m_counter.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_counter, &QTimer::timeout, &m_counter, [this] { tick(); });
}

AudioPlayerCubit::~AudioPlayerCubit() = default;

Task<> AudioPlayerCubit::init(QString path, microseconds initialPosition) {
    path.remove(QStringLiteral("file://"));
    // Compared after the prefix is removed, as the state holds the bare path. Until the probe
    // answers, the start position also stands in for the length.
    const bool same = state().file == path;
    // A new source drops the old file at once, so a failed probe leaves none behind.
    emit(AudioPlayerState{AudioPlayerStatus::initial, same ? state().file : std::nullopt, initialPosition,
                          initialPosition, false});
    resetCounting();
    if (same) {
        AppLog::warn(QStringLiteral("Player already initialized with this file!"));
        co_return;
    }
    auto listener = std::make_shared<InterruptListener>([this](quintptr id) { onInterrupted(id); });
    interruptListeners().push_back(listener);
    m_interruptSubscription = listener;
    const microseconds estimated = co_await estimateDuration(path);
    // The cubit may have been closed while the probe ran, up to 30 seconds; it then gets no end
    // subscription and emits nothing.
    if (isClosed()) {
        co_return;
    }
    m_endSubscription = m_player.listenEnded([this](bool completed) { onEnded(completed); });
    emit(AudioPlayerState{AudioPlayerStatus::stopped, path, initialPosition, estimated, false});
    AppLog::info(QStringLiteral("Player initialized!"));
}

Task<microseconds> AudioPlayerCubit::estimateDuration(QString path) {
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                 QStringLiteral("format=duration"), QStringLiteral("-of"),
                 QStringLiteral("default=nw=1:nk=1"), path});
    const bool finished = co_await qCoro(probe).waitForFinished(kProbeTimeout);
    // A probe that fails or finds no duration leaves the length unknown (zero): the
    // player may still play what ffprobe cannot measure.
    if (!finished) {
        probe.kill();
        probe.waitForFinished(1000);
        AppLog::warn(QStringLiteral("The audio duration probe timed out"));
        co_return microseconds(0);
    }
    if (probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0) {
        AppLog::warn(QStringLiteral("The audio duration cannot be probed"));
        co_return microseconds(0);
    }
    const QByteArray output = probe.read(kProbeOutputLimit).trimmed();
    if (output.isEmpty() || output == "N/A") {
        co_return microseconds(0);
    }
    bool ok = false;
    const double seconds = QString::fromLatin1(output).toDouble(&ok);
    // A day is far beyond any voice file.
    if (!ok || !std::isfinite(seconds) || seconds < 0 || seconds > 86400.0) {
        throw StateError(QStringLiteral("The audio file has no usable duration"));
    }
    // The cast drops the fraction: "12.5" gives 12,500,000 and "0.0000019" gives 1.
    co_return microseconds(static_cast<qint64>(seconds * 1e6));
}

void AudioPlayerCubit::play(bool resume) {
    if (!state().file) {
        AppLog::error(QStringLiteral("Player file is not set! Play is impossible!"));
        return;
    }
    const QString file = *state().file;
    // A player that is busy while this holder is not playing is taken to serve another one. The
    // broadcast finishes before the file is opened below, so the others' stop cannot hit the new
    // playback.
    if (m_player.isPlaying() && state().status != AudioPlayerStatus::playing) {
        AppLog::warn(QStringLiteral("Player is interrupted for a new file"));
        interruptPlaying(id());
    }
    try {
        // Resuming needs the player to still hold this file; another view may have opened its own
        // since, and then playback starts over from zero.
        if (resume && m_player.currentFile() == file) {
            m_player.resume();
        } else {
            auto next = state();
            next.position = {};
            emit(next);
            m_player.open(file);
        }
    } catch (const std::exception& error) {
        AppLog::error(QStringLiteral("Player cannot play the file"), error);
        return;
    }
    startCounting();
    auto next = state();
    next.status = AudioPlayerStatus::playing;
    emit(next);
    AppLog::info(QStringLiteral("Player play started!"));
}

void AudioPlayerCubit::pause() {
    stopCounting();
    if (state().status != AudioPlayerStatus::playing) {
        AppLog::error(QStringLiteral("Player is not playing!"));
        return;
    }
    try {
        m_player.pause();
    } catch (const std::exception& error) {
        AppLog::error(QStringLiteral("Player cannot pause"), error);
    }
    auto next = state();
    next.status = AudioPlayerStatus::paused;
    emit(next);
}

void AudioPlayerCubit::stop() {
    stopCounting();
    if (!m_player.isPlaying()) {
        AppLog::warn(QStringLiteral("Player is not playing or paused!"));
        return;
    }
    try {
        m_player.stop();
    } catch (const std::exception& error) {
        AppLog::error(QStringLiteral("Player cannot stop"), error);
    }
    auto next = state();
    next.status = AudioPlayerStatus::stopped;
    next.position = {};
    emit(next);
}

// A drag runs `seekingStart`, `seek` as often as needed, then `seekingEnd`, where the player jumps
// once. While the flag is set `tick` discards its time, so playback cannot pull the shown position
// away from the dragged one.
void AudioPlayerCubit::seekingStart() {
    auto next = state();
    next.seeking = true;
    emit(next);
}

void AudioPlayerCubit::seek(microseconds position) {
    if (!state().seeking) {
        AppLog::warn(QStringLiteral("Player ignore since is not seeking!"));
        return;
    }
    auto next = state();
    next.position = position;
    emit(next);
}

void AudioPlayerCubit::seekingEnd() {
    if (!state().seeking) {
        AppLog::warn(QStringLiteral("Player ignore since was not seeking!"));
        return;
    }
    try {
        m_player.seek(state().position);
    } catch (const std::exception& error) {
        AppLog::error(QStringLiteral("Player cannot seek"), error);
    }
    // Cleared even when the seek failed, or `tick` would go on holding the position still.
    auto next = state();
    next.seeking = false;
    emit(next);
}

void AudioPlayerCubit::reset() {
    m_interruptSubscription.reset();
    m_endSubscription.reset();
    resetCounting();
}

UnscopedTask<> AudioPlayerCubit::close() {
    resetCounting();
    // The player is shared: stopping it from another status could cut off a different view's
    // playback.
    if (state().status == AudioPlayerStatus::playing) {
        try {
            m_player.stop();
        } catch (const std::exception& error) {
            AppLog::error(QStringLiteral("Player cannot stop"), error);
        }
    }
    m_interruptSubscription.reset();
    m_endSubscription.reset();
    co_await Cubit<AudioPlayerState>::close();
}

void AudioPlayerCubit::interruptPlaying(quintptr id) {
    auto& listeners = interruptListeners();
    std::erase_if(listeners, [](const auto& weak) { return weak.expired(); });
    // A copy is walked because a handler that leads to another `init` or broadcast would change
    // the vector under the loop.
    const auto current = listeners;
    for (const auto& weak : current) {
        // The lock keeps the function alive while it runs, even when `onInterrupted` drops its own
        // subscription.
        if (auto listener = weak.lock()) {
            (*listener)(id);
        }
    }
}

void AudioPlayerCubit::startCounting() {
    m_stopwatch.start();
    m_counter.start();
}

void AudioPlayerCubit::stopCounting() {
    m_counter.stop();
    m_stopwatch.stop();
}

void AudioPlayerCubit::resetCounting() {
    stopCounting();
    m_stopwatch.reset();
}

void AudioPlayerCubit::tick() {
    const microseconds elapsed = m_stopwatch.elapsed();
    // Starting again from zero makes each reading the time since the last tick, ready to be added
    // to the position. As this comes before the seeking check, the time of a drag is dropped and
    // not added in one leap afterwards.
    m_stopwatch.reset();
    if (state().seeking) {
        return;
    }
    auto next = state();
    // An unknown length counts on while the player still has this file; its end
    // event, or the file dropping out of the player, stops it.
    if (state().estimated == microseconds(0) && state().file && m_player.currentFile() == *state().file) {
        next.position = state().position + elapsed;
        emit(next);
        return;
    }
    // With a length of 5.000 s, a position of 4.985 s and ticks of 10 ms, the first tick gives
    // 4.995 s; the next would give 5.005 s and stops the count instead. An unknown length whose
    // file has left the player ends here too, as no position is below zero.
    if (state().position + elapsed < state().estimated) {
        next.position = state().position + elapsed;
        emit(next);
        return;
    }
    // The position stays where it was; the player's completed event rewinds it.
    stopCounting();
    next.status = AudioPlayerStatus::stopped;
    emit(next);
}

void AudioPlayerCubit::onInterrupted(quintptr id) {
    // A broadcast reaches its sender too, which must not stop itself.
    if (id == this->id()) {
        return;
    }
    if (isClosed()) {
        AppLog::warn(QStringLiteral("Player Interrupt interruption ignored since cubit is closed!"));
        m_interruptSubscription.reset();
        return;
    }
    if (state().status == AudioPlayerStatus::initial) {
        AppLog::warn(QStringLiteral("Player interruption ignored initial state!"));
        return;
    }
    try {
        m_player.stop();
    } catch (const std::exception& error) {
        AppLog::error(QStringLiteral("Player cannot stop"), error);
    }
    resetCounting();
    auto next = state();
    next.status = AudioPlayerStatus::stopped;
    next.position = {};
    emit(next);
}

void AudioPlayerCubit::onEnded(bool completed) {
    // `stop` and `onInterrupted` set the state themselves, so only a completed run needs handling
    // here.
    if (!completed) {
        AppLog::info(QStringLiteral("Player playing stopped!"));
        return;
    }
    AppLog::info(QStringLiteral("Player playing completed!"));
    stopCounting();
    auto next = state();
    next.status = AudioPlayerStatus::stopped;
    next.position = {};
    emit(next);
}

} // namespace orvo
