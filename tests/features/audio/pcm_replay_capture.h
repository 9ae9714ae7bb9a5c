#pragma once

#include "features/audio/audio_capture.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <memory>

namespace orvo::test {

// Stands in for a microphone: replays a PCM clip in a loop, as much of it as the time
// since the start (times `speed`, pauses not counted) is worth, with a level reading
// per 10 ms block.
class PcmReplayCapture : public AudioCapture {
public:
    explicit PcmReplayCapture(QByteArray pcm, double speed = 1.0);
    void start(Callbacks callbacks) override;
    void pause() override;
    void resume() override;
    void stop() override;
    bool isRecording() const override { return m_running && !m_paused; }
    bool isPaused() const override { return m_running && m_paused; }

    // Fails the stream with `error` at the next delivery.
    void failNext(const QString& error) { m_failure = error; }

private:
    void deliver();

    QByteArray m_pcm;
    double m_speed;
    std::unique_ptr<QObject> m_context = std::make_unique<QObject>();
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_countedMs = 0;
    qint64 m_sentBlocks = 0;
    qsizetype m_offset = 0;
    double m_maximum = -160.0;
    Callbacks m_callbacks;
    QString m_failure;
    bool m_running = false;
    bool m_paused = false;
};

// An input with no device behind it.
class MissingCapture : public AudioCapture {
public:
    void start(Callbacks) override;
    void pause() override {}
    void resume() override {}
    void stop() override {}
    bool isRecording() const override { return false; }
    bool isPaused() const override { return false; }
};

// `seconds` of a 440 Hz tone as 16-bit stereo PCM at 44,100 Hz.
QByteArray tonePcm(double seconds);

} // namespace orvo::test
