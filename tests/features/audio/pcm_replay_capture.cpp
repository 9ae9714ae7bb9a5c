/*
 * Replays a PCM clip as if a microphone were capturing it, in blocks of 10 ms. A timer calls
 * deliver(), which works out from the clock how many blocks are due and sends those still missing,
 * so a late tick delays sound but loses none. pause() and stop() call deliver() first, to hand
 * over what is due before the state changes.
 */
#include "features/audio/pcm_replay_capture.h"

#include "features/audio/qt_audio_capture.h"

#include <QtMath>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace orvo::test {

namespace {
// 441 frames of two 16-bit channels are 1764 bytes, which is 10 ms at 44,100 Hz.
constexpr qsizetype kBlockBytes = 441 * 2 * 2;
}

QByteArray tonePcm(double seconds) {
    const qsizetype frames = qsizetype(seconds * 44100);
    QByteArray pcm(frames * 4, Qt::Uninitialized);
    for (qsizetype i = 0; i < frames; ++i) {
        const auto sample =
            std::int16_t(std::lround(12000.0 * std::sin(2.0 * M_PI * 440.0 * double(i) / 44100.0)));
        std::memcpy(pcm.data() + i * 4, &sample, 2);
        std::memcpy(pcm.data() + i * 4 + 2, &sample, 2);
    }
    return pcm;
}

PcmReplayCapture::PcmReplayCapture(QByteArray pcm, double speed)
    : m_pcm(std::move(pcm))
    , m_speed(speed) {
    m_timer.setInterval(10);
    QObject::connect(&m_timer, &QTimer::timeout, m_context.get(), [this] { deliver(); });
}

void PcmReplayCapture::start(Callbacks callbacks) {
    m_callbacks = std::move(callbacks);
    m_countedMs = 0;
    m_sentBlocks = 0;
    m_offset = 0;
    m_maximum = -160.0;
    m_running = true;
    m_paused = false;
    m_clock.start();
    m_timer.start();
}

void PcmReplayCapture::pause() {
    // Must run before m_paused is set, since deliver() returns at once when paused.
    deliver();
    m_countedMs += m_clock.elapsed();
    m_paused = true;
    m_timer.stop();
}

void PcmReplayCapture::resume() {
    m_paused = false;
    m_clock.start();
    m_timer.start();
}

void PcmReplayCapture::deliver() {
    if (!m_running || m_paused) {
        return;
    }
    if (!m_failure.isEmpty()) {
        m_running = false;
        m_timer.stop();
        // The callbacks are cleared before the error is reported, and with m_running false a later
        // stop() returns early, so a failed stream never reports an end as well.
        auto error = m_callbacks.error;
        m_callbacks = {};
        error(m_failure);
        return;
    }
    // With 250 ms counted before a pause, 30 ms since and a speed of 2, this is 560 ms, so 56
    // blocks are due in total.
    const double ms = double(m_countedMs + m_clock.elapsed()) * m_speed;
    const qint64 due = qint64(ms / 10.0);
    for (; m_sentBlocks < due; ++m_sentBlocks) {
        QByteArray block;
        while (block.size() < kBlockBytes) {
            const qsizetype take = std::min(kBlockBytes - block.size(), m_pcm.size() - m_offset);
            block += m_pcm.mid(m_offset, take);
            m_offset = (m_offset + take) % m_pcm.size();
        }
        m_callbacks.data(block);
        const double current = peakDbfs(block.constData(), block.size());
        m_maximum = std::max(m_maximum, current);
        if (m_callbacks.level) {
            m_callbacks.level(AudioLevel{current, m_maximum});
        }
    }
}

void PcmReplayCapture::stop() {
    if (!m_running) {
        return;
    }
    deliver();
    m_running = false;
    m_paused = false;
    m_timer.stop();
    auto ended = std::move(m_callbacks.ended);
    m_callbacks = {};
    // The end is reported in a later turn of the event loop, after stop() has returned, and not at
    // all if this object is destroyed first.
    QTimer::singleShot(0, m_context.get(), std::move(ended));
}

void MissingCapture::start(Callbacks) {
    throw std::runtime_error("No audio input device");
}

} // namespace orvo::test
