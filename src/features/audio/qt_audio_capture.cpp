/*
 * Records from the default input as 16-bit stereo at 44,100 Hz. Each readyRead leads to
 * readAvailable, which passes the bytes on unchanged and also cuts them into 10 ms blocks for the
 * level readings. A source exists from a successful start until stop, and together with the paused
 * flag it answers the state queries.
 */
#include "features/audio/qt_audio_capture.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QMediaDevices>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace orvo {

namespace {
// 10 ms of 16-bit stereo at 44,100 Hz: one level reading each.
constexpr qsizetype kBlockBytes = 441 * 2 * 2;
} // namespace

// Takes the loudest sample of both channels. A peak of 16384 gives 20 * log10(0.5), about -6.0;
// full scale gives 0. Silence is answered apart, since the logarithm of zero is minus infinity. An
// odd last byte is ignored.
double peakDbfs(const char* data, qsizetype size) {
    int peak = 0;
    for (qsizetype i = 0; i + 1 < size; i += 2) {
        std::int16_t sample = 0;
        std::memcpy(&sample, data + i, sizeof sample);
        peak = std::max(peak, std::abs(int(sample)));
    }
    if (peak == 0) {
        return -160.0;
    }
    return 20.0 * std::log10(double(peak) / 32768.0);
}

QtAudioCapture::QtAudioCapture()
    : m_context(std::make_unique<QObject>()) {}

QtAudioCapture::~QtAudioCapture() {
    if (m_source) {
        m_source->stop();
    }
}

void QtAudioCapture::start(Callbacks callbacks) {
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull()) {
        throw std::runtime_error("No audio input device");
    }
    QAudioFormat format;
    format.setSampleRate(44100);
    format.setChannelCount(2);
    format.setSampleFormat(QAudioFormat::Int16);
    if (!device.isFormatSupported(format)) {
        throw std::runtime_error("The audio input does not take 16-bit stereo at 44,100 Hz");
    }
    m_callbacks = std::move(callbacks);
    m_block.clear();
    m_maximum = -160.0;
    m_paused = false;
    m_source = std::make_unique<QAudioSource>(device, format);
    // Room for eight blocks: 8 * 1764 = 14112 bytes, or 80 ms of sound.
    m_source->setBufferSize(kBlockBytes * 8);
    m_device = m_source->start();
    if (!m_device || m_source->error() != QAudio::NoError) {
        m_source.reset();
        throw std::runtime_error("The audio input cannot be opened");
    }
    QObject::connect(m_device, &QIODevice::readyRead, m_context.get(), [this] { readAvailable(); });
    QObject::connect(m_source.get(), &QAudioSource::stateChanged, m_context.get(), [this](QAudio::State) {
        if (m_source && m_source->error() != QAudio::NoError && m_callbacks.error) {
            // Copied because the handler may call stop(), which clears m_callbacks while the
            // function is still running.
            auto error = m_callbacks.error;
            m_source->stop();
            error(QStringLiteral("The audio input failed"));
        }
    });
}

void QtAudioCapture::readAvailable() {
    if (!m_device) {
        return;
    }
    const QByteArray chunk = m_device->readAll();
    if (chunk.isEmpty()) {
        return;
    }
    if (m_callbacks.data) {
        m_callbacks.data(chunk);
    }
    m_block += chunk;
    // From an empty block, a chunk of 4000 bytes gives two readings (3528 bytes) and leaves 472
    // for the next chunk.
    while (m_block.size() >= kBlockBytes) {
        const double current = peakDbfs(m_block.constData(), kBlockBytes);
        m_maximum = std::max(m_maximum, current);
        m_block.remove(0, kBlockBytes);
        if (m_callbacks.level) {
            m_callbacks.level(AudioLevel{current, m_maximum});
        }
    }
}

void QtAudioCapture::pause() {
    if (m_source) {
        m_source->suspend();
        m_paused = true;
    }
}

void QtAudioCapture::resume() {
    if (m_source) {
        m_source->resume();
        m_paused = false;
    }
}

void QtAudioCapture::stop() {
    if (!m_source) {
        return;
    }
    // Fetches what the device still holds while the data callback is set.
    readAvailable();
    m_source->stop();
    m_source.reset();
    m_device = nullptr;
    m_paused = false;
    // Taken out before the callbacks are cleared, then run on a later turn, so the caller of
    // stop() is never re-entered.
    auto ended = std::move(m_callbacks.ended);
    m_callbacks = {};
    if (ended) {
        QTimer::singleShot(0, m_context.get(), std::move(ended));
    }
}

bool QtAudioCapture::isRecording() const {
    return m_source != nullptr && !m_paused;
}

bool QtAudioCapture::isPaused() const {
    return m_source != nullptr && m_paused;
}

} // namespace orvo
