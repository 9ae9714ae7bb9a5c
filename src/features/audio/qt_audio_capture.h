#pragma once

#include "features/audio/audio_capture.h"

#include <QObject>
#include <QPointer>

#include <memory>

class QAudioSource;
class QIODevice;

namespace orvo {

// The default input device through Qt Multimedia. Qt 6.4 cannot switch gain, echo or
// noise processing, so the input is taken as the device gives it.
class QtAudioCapture : public AudioCapture {
public:
    QtAudioCapture();
    ~QtAudioCapture() override;
    void start(Callbacks callbacks) override;
    void pause() override;
    void resume() override;
    void stop() override;
    bool isRecording() const override;
    bool isPaused() const override;

private:
    void readAvailable();

    std::unique_ptr<QObject> m_context;
    std::unique_ptr<QAudioSource> m_source;
    QPointer<QIODevice> m_device;
    Callbacks m_callbacks;
    QByteArray m_block;
    double m_maximum = -160.0;
    bool m_paused = false;
};

// The dBFS of the loudest sample in a block of 16-bit PCM (-160 for silence).
double peakDbfs(const char* data, qsizetype size);

} // namespace orvo
