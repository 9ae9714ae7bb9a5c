#include "features/audio/audio_record_cubit.h"

#include "engine/media/media_file_manager.h"
#include "foundation/async/detached.h"
#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"
#include "foundation/platform/private_files.h"

#include <QCoro/QCoroProcess>
#include <QProcess>

#include <algorithm>
#include <cmath>

namespace orvo {

namespace {

using std::chrono::microseconds;

constexpr auto kAudioRecordCubitTick = std::chrono::milliseconds(10);
// Ten minutes of PCM converts in seconds; a tool still running after this is stuck.
constexpr auto kConversionTimeout = std::chrono::milliseconds(5 * 60 * 1000);

QString formatElapsed(microseconds elapsed) {
    const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    return QStringLiteral("%1:%2.%3")
        .arg(ms / 60000)
        .arg((ms / 1000) % 60, 2, 10, QLatin1Char('0'))
        .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

} // namespace

AudioRecordCubit::AudioRecordCubit(std::unique_ptr<AudioCapture> capture, MediaFileManager& files,
                                   std::chrono::microseconds limit)
    : Cubit<AudioRecordState>(AudioRecordState{})
    , m_capture(std::move(capture))
    , m_files(files)
    , m_limit(limit) {
    if (!m_capture) {
        throw ArgumentError(QStringLiteral("An audio recorder needs an audio input"));
    }
    m_counter.setInterval(kAudioRecordCubitTick);
    m_counter.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_counter, &QTimer::timeout, &m_counter, [this] { tick(); });
}

AudioRecordCubit::~AudioRecordCubit() = default;

void AudioRecordCubit::init() {
    AppLog::info(QStringLiteral("Recording initialize..."));
    auto next = state();
    next.status = AudioRecordStatus::initial;
    emit(next);
    m_stopwatch.stop();
    m_stopwatch.reset();
    m_levelsOn = false;
    next.status = AudioRecordStatus::stopped;
    emit(next);
    AppLog::info(QStringLiteral("Recording initialized!"));
}

float AudioRecordCubit::levelOf(AudioLevel level) {
    // A maximum that is not a number is not above the floor: the level then reads from the
    // current reading alone, as for a quiet input.
    const double value =
        level.maximum > -60.0 ? (level.current + 60.0) / (level.maximum + 60.0) : 1.0 - level.current / -60.0;
    if (!std::isfinite(value)) {
        return 0.0F;
    }
    return float(std::clamp(value, 0.0, 1.0));
}

QStringList AudioRecordCubit::conversionArguments(const QString& pcmPath, const QString& outputPath) {
    return {QStringLiteral("-f"),      QStringLiteral("s16le"),
            QStringLiteral("-ar"),     QStringLiteral("44100"),
            QStringLiteral("-ac"),     QStringLiteral("2"),
            QStringLiteral("-i"),      pcmPath,
            QStringLiteral("-c:a"),    QStringLiteral("aac"),
            QStringLiteral("-b:a"),    QStringLiteral("192k"),
            QStringLiteral("-y"),      QStringLiteral("-loglevel"),
            QStringLiteral("verbose"), outputPath};
}

void AudioRecordCubit::startRecord() {
    if (!m_capture) {
        return;
    }
    if (state().status == AudioRecordStatus::initial) {
        AppLog::warn(QStringLiteral("Recording is not initialized!"));
        return;
    }
    if (state().status == AudioRecordStatus::recording) {
        AppLog::warn(QStringLiteral("Recording already started."));
        return;
    }
    m_levelsOn = false;
    AppLog::info(QStringLiteral("Recording starting..."));
    if (state().status == AudioRecordStatus::paused) {
        AppLog::warn(QStringLiteral("Recording was paused, resuming..."));
        m_capture->resume();
        startCounting();
        m_levelsOn = true;
        auto next = state();
        next.status = AudioRecordStatus::recording;
        emit(next);
        AppLog::info(QStringLiteral("Recording resumed!"));
        return;
    }
    QString path;
    try {
        path = m_files.generateDecryptedFile(QString(), QStringLiteral("audio_record_"));
    } catch (const std::exception& error) {
        AppLog::error(QStringLiteral("Recording file cannot be created"), error);
        return;
    }
    AppLog::info(QStringLiteral("Recording to a new file: ") + path);
    // Reported on the counter's turn of the loop: not after this holder is gone.
    std::shared_ptr<PcmFileWriter> pcm = PcmFileWriter::open(path, &m_counter, [this] {
        if (m_capture) {
            m_capture->stop();
        }
        failStream(QStringLiteral("The recording file cannot be written"));
    });
    if (!pcm || !PrivateFiles::restrictFile(path)) {
        AppLog::error(QStringLiteral("Recording file cannot be opened"));
        pcm.reset();
        QFile::remove(path);
        return;
    }
    m_pcm = std::move(pcm);
    m_pcmPath = path;
    m_result.emplace();
    const Completion<QString> result = *m_result;
    try {
        m_capture->start(AudioCapture::Callbacks{
            [this](const QByteArray& chunk) { onData(chunk); },
            [this](AudioLevel level) { onLevel(level); },
            [this](const QString& error) { failStream(error); },
            [this, path, result] {
                // An input may still end a stream it reported broken: that stream's file
                // is gone and its result failed already.
                if (result.isCompleted()) {
                    return;
                }
                std::shared_ptr<PcmFileWriter> pcm;
                if (m_pcm && m_pcmPath == path) {
                    pcm = std::move(m_pcm);
                }
                runDetached(finishAndConvert(std::move(pcm), path, result),
                            QStringLiteral("Recording conversion failed"));
            },
        });
    } catch (const std::exception& error) {
        AppLog::error(QStringLiteral("Recording cannot start"), error);
        m_pcm.reset();
        QFile::remove(path);
        m_result->completeError(std::make_exception_ptr(StateError(QString::fromUtf8(error.what()))));
        m_result.reset();
        throw;
    }
    m_levelsOn = true;
    m_stopwatch.reset();
    startCounting();
    auto next = state();
    next.status = AudioRecordStatus::recording;
    emit(next);
    AppLog::info(QStringLiteral("Recording started!"));
}

void AudioRecordCubit::onData(const QByteArray& chunk) {
    if (m_pcm) {
        m_pcm->write(chunk);
    }
}

void AudioRecordCubit::failStream(const QString& error) {
    m_pcm.reset();
    // A broken stream gives nothing to convert or hand over: its part is not kept.
    QFile::remove(m_pcmPath);
    AppLog::error(QStringLiteral("Recording stream error!"), LogError::fromText(error));
    // Nothing records any more: the time shown stops at what was recorded.
    m_counter.stop();
    m_stopwatch.stop();
    m_levelsOn = false;
    auto next = state();
    next.recorded = m_stopwatch.elapsed();
    emit(next);
    if (m_result) {
        m_result->completeError(std::make_exception_ptr(StateError(error)));
    }
}

void AudioRecordCubit::onLevel(AudioLevel level) {
    if (!m_levelsOn) {
        return;
    }
    auto next = state();
    next.waveform = next.waveform.prepended(levelOf(level));
    emit(next);
}

void AudioRecordCubit::startCounting() {
    m_stopwatch.start();
    m_counter.start();
}

void AudioRecordCubit::tick() {
    const microseconds elapsed = m_stopwatch.elapsed();
    auto next = state();
    next.recorded = elapsed;
    emit(next);
    if (elapsed >= m_limit) {
        AppLog::warn(QStringLiteral("Recording has reached the limit! Stopping..."));
        m_counter.stop();
        auto stopping = [](AudioRecordCubit* self) -> Task<> { co_await self->stopRecord(); };
        runDetached(stopping(this), QStringLiteral("Recording stop at the limit failed"));
    }
}

void AudioRecordCubit::pauseRecord() {
    AppLog::info(QStringLiteral("Recording pausing..."));
    m_counter.stop();
    m_levelsOn = false;
    if (!m_capture || state().status != AudioRecordStatus::recording) {
        AppLog::warn(QStringLiteral("Recording is not started!"));
        return;
    }
    m_capture->pause();
    m_stopwatch.stop();
    auto next = state();
    next.status = AudioRecordStatus::paused;
    emit(next);
    AppLog::info(QStringLiteral("Recording paused!"));
}

void AudioRecordCubit::stopCapture() {
    AppLog::info(QStringLiteral("Recording stopping..."));
    m_counter.stop();
    m_levelsOn = false;
    if (m_capture && (m_capture->isRecording() || m_capture->isPaused())) {
        m_capture->stop();
        m_stopwatch.stop();
        AppLog::info(QStringLiteral("Recording stopped! Recorded: ") + formatElapsed(m_stopwatch.elapsed()));
    }
}

Task<QString> AudioRecordCubit::stopRecord() {
    stopCapture();
    auto next = state();
    next.status = AudioRecordStatus::stopped;
    next.recorded = m_stopwatch.elapsed();
    emit(next);
    AppLog::info(QStringLiteral("Awaiting recording stream subscription..."));
    co_return co_await recordedFile();
}

Task<QString> AudioRecordCubit::recordedFile() {
    if (!m_result) {
        throw StateError(QStringLiteral("Nothing was recorded"));
    }
    const Completion<QString> result = *m_result;
    co_return co_await result;
}

Task<> AudioRecordCubit::finishAndConvert(std::shared_ptr<PcmFileWriter> pcm, QString pcmPath,
                                          Completion<QString> result) {
    if (pcm) {
        const bool written = co_await pcm->finish();
        pcm.reset();
        if (!written) {
            co_return;
        }
    }
    co_await convert(std::move(pcmPath), std::move(result));
}

Task<> AudioRecordCubit::convert(QString pcmPath, Completion<QString> result) {
    const QString output = pcmPath + QStringLiteral(".m4a");
    AppLog::info(QStringLiteral("Recording stream done, converting ") + pcmPath + QStringLiteral(" to AAC"));
    const QStringList arguments = conversionArguments(pcmPath, output);
    AppLog::info(QStringLiteral("Converting audio with command: ffmpeg ") + arguments.join(QLatin1Char(' ')));
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
    // Only the exit status is read; the verbose log would fill memory.
    ffmpeg.setStandardOutputFile(QProcess::nullDevice());
    ffmpeg.start(QStringLiteral("ffmpeg"), arguments);
    const bool finished = co_await qCoro(ffmpeg).waitForFinished(kConversionTimeout);
    QString failure;
    if (!finished && ffmpeg.state() != QProcess::NotRunning) {
        ffmpeg.kill();
        ffmpeg.waitForFinished(5000);
        failure = QStringLiteral("ffmpeg timed out");
    } else if (ffmpeg.error() == QProcess::FailedToStart) {
        failure = QStringLiteral("ffmpeg cannot be started");
    } else if (ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0) {
        failure = QStringLiteral("ffmpeg exited with %1").arg(ffmpeg.exitCode());
    }
    if (!failure.isEmpty()) {
        AppLog::error(QStringLiteral("Error while converting audio ") + pcmPath, LogError::fromText(failure));
        if (QFile::exists(output)) {
            QFile::remove(output);
        }
        AppLog::error(QStringLiteral("Audio conversion error of ") + pcmPath);
        result.completeError(std::make_exception_ptr(StateError(failure)));
        co_return;
    }
    PrivateFiles::restrictFile(output);
    AppLog::info(QStringLiteral("Audio file converted: ") + output);
    if (QFile::exists(pcmPath)) {
        QFile::remove(pcmPath);
    }
    result.complete(output);
}

Task<> AudioRecordCubit::discardWhenConverted(Completion<QString> result, QString pcmPath) {
    try {
        const QString file = co_await result;
        QFile::remove(file);
    } catch (...) {
        // A failed conversion removed its output and kept the PCM, which nobody takes now.
        if (!pcmPath.isEmpty()) {
            QFile::remove(pcmPath);
        }
    }
}

Task<> AudioRecordCubit::clear() {
    AppLog::info(QStringLiteral("Recording clearing..."));
    m_counter.stop();
    m_levelsOn = false;
    if (state().status == AudioRecordStatus::recording || state().status == AudioRecordStatus::paused) {
        AppLog::warn(QStringLiteral("Recording is running! Stopping..."));
        // The stream ends and converts on its own: the clear does not wait for ffmpeg (many
        // seconds for a long recording), and what the conversion makes goes once it is made.
        stopCapture();
        m_clearedStream = m_result;
    }
    if (m_result && m_result->isCompleted() && !m_pcmPath.isEmpty()) {
        // A stopped recording: its AAC, or the PCM a failed conversion kept.
        QFile::remove(m_pcmPath);
        QFile::remove(m_pcmPath + QStringLiteral(".m4a"));
    } else if (m_result) {
        // Still ending or converting: the AAC arrives after the result is dropped here, and
        // would stay in the decrypted folder with nobody to take it.
        runDetached(discardWhenConverted(*m_result, m_pcmPath),
                    QStringLiteral("Discarding a cleared recording failed"));
    }
    m_stopwatch.stop();
    m_stopwatch.reset();
    m_result.reset();
    emit(AudioRecordState{});
    AppLog::info(QStringLiteral("Recording cleared!"));
    co_return;
}

UnscopedTask<> AudioRecordCubit::close() {
    m_stopwatch.stop();
    m_counter.stop();
    m_levelsOn = false;
    // A recording no one can take any more leaves nothing behind. A stream that was told
    // to stop but has not ended yet counts as running: its end never comes once the input
    // is gone, and whoever awaits its file would wait for ever.
    const bool running =
        m_pcm != nullptr || (m_capture && (m_capture->isRecording() || m_capture->isPaused()));
    m_capture.reset();
    if (running) {
        m_pcm.reset();
        QFile::remove(m_pcmPath);
        for (std::optional<Completion<QString>>* result : {&m_result, &m_clearedStream}) {
            if (*result) {
                (*result)->completeError(
                    std::make_exception_ptr(StateError(QStringLiteral("The recorder was closed"))));
            }
        }
    } else if (m_result && m_result->isCompleted()) {
        // The PCM is left only by a failed conversion, which no one can retry now; a converted
        // recording nobody took would stay in the decrypted folder, outside every list.
        QFile::remove(m_pcmPath);
        if (!m_fileTaken && !m_pcmPath.isEmpty()) {
            QFile::remove(m_pcmPath + QStringLiteral(".m4a"));
        }
    } else if (m_result) {
        // Still converting: the file arrives for no one, and goes.
        runDetached(discardWhenConverted(*m_result, m_pcmPath),
                    QStringLiteral("Discarding a closed recording failed"));
    }
    co_await Cubit<AudioRecordState>::close();
}

} // namespace orvo
