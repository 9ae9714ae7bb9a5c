#pragma once

#include "features/audio/audio_capture.h"
#include "features/audio/audio_player_state.h"
#include "features/audio/pcm_file_writer.h"
#include "features/audio/stopwatch.h"
#include "features/audio/waveform.h"
#include "foundation/async/completion.h"
#include "foundation/async/task.h"
#include "foundation/state/cubit.h"

#include <QFile>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>

namespace orvo {

class MediaFileManager;

struct AudioRecordState {
    AudioRecordStatus status = AudioRecordStatus::initial;
    // Pauses not counted.
    std::chrono::microseconds recorded{0};
    Waveform waveform;

    bool operator==(const AudioRecordState&) const = default;
};

// Records the microphone into a private PCM file, counts the recorded time, keeps the
// input levels, and converts the PCM to AAC with ffmpeg when the recording ends.
// A recording stops by itself at its limit: 10 minutes in the application, shorter in
// a test that would otherwise record that long.
class AudioRecordCubit : public Cubit<AudioRecordState> {
public:
    static constexpr std::chrono::microseconds kLimit{600'000'000};

    AudioRecordCubit(std::unique_ptr<AudioCapture> capture, MediaFileManager& files,
                     std::chrono::microseconds limit = kLimit);
    ~AudioRecordCubit() override;

    // Back to initial, then stopped: ready to record.
    void init();
    // Starts a new recording, or resumes a paused one.
    void startRecord();
    void pauseRecord();
    // Stops and answers the AAC file; throws when the stream or the conversion failed.
    Task<QString> stopRecord();
    // Ends a running recording and deletes what it made, then returns to initial.
    Task<> clear();
    UnscopedTask<> close() override;
    // The AAC file of the current recording, once converted.
    Task<QString> recordedFile();
    // Whether the converted file belongs to whoever took it (a send, a save in progress):
    // a close then leaves it. Otherwise the close deletes it, as nobody can take it any more.
    void setRecordedFileTaken(bool taken) { m_fileTaken = taken; }

    // The recorded time runs `rate` times as fast (with a capture replaying as fast).
    void setClockRateForTesting(double rate) { m_stopwatch.setRate(rate); }

    // One waveform level (0..1) from a level reading.
    static float levelOf(AudioLevel level);
    // The ffmpeg arguments that turn the PCM file into `outputPath`.
    static QStringList conversionArguments(const QString& pcmPath, const QString& outputPath);

private:
    // Ends the stream (its end converts the PCM) and stops the counting.
    void stopCapture();
    void startCounting();
    void tick();
    void onLevel(AudioLevel level);
    void onData(const QByteArray& chunk);
    void failStream(const QString& error);
    static Task<> convert(QString pcmPath, Completion<QString> result);
    // The PCM's last chunks written, then the conversion; a failed write was reported already.
    static Task<> finishAndConvert(std::shared_ptr<PcmFileWriter> pcm, QString pcmPath,
                                   Completion<QString> result);
    // The AAC once converted, or the PCM a failed conversion kept: for a recording nobody takes.
    static Task<> discardWhenConverted(Completion<QString> result, QString pcmPath);

    std::unique_ptr<AudioCapture> m_capture;
    MediaFileManager& m_files;
    std::chrono::microseconds m_limit;
    Stopwatch m_stopwatch;
    QTimer m_counter;
    bool m_levelsOn = false;
    std::shared_ptr<PcmFileWriter> m_pcm;
    QString m_pcmPath;
    std::optional<Completion<QString>> m_result;
    // The file of a cleared recording whose stream had not ended yet: a close fails it, as
    // that end never comes once the input is gone.
    std::optional<Completion<QString>> m_clearedStream;
    bool m_fileTaken = false;
};

} // namespace orvo
