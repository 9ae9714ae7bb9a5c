#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace orvo {

// One input level reading, in dBFS (0 is full scale).
struct AudioLevel {
    double current = -160.0;
    double maximum = -160.0;
};

// The microphone: streams 16-bit interleaved PCM at 44,100 Hz, 2 channels, and
// reports a level reading every 10 ms. Callbacks arrive on the interface thread.
class AudioCapture {
public:
    struct Callbacks {
        std::function<void(const QByteArray&)> data;
        std::function<void(AudioLevel)> level;
        // The stream failed; no more data follows, and no end.
        std::function<void(const QString&)> error;
        // The stream ended after `stop`; no more data follows.
        std::function<void()> ended;
    };

    virtual ~AudioCapture() = default;
    // Starts a new stream. Throws std::runtime_error when no input can be opened.
    virtual void start(Callbacks callbacks) = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    // Ends the stream: the rest of the data, then `ended`, in later turns of the loop.
    virtual void stop() = 0;
    virtual bool isRecording() const = 0;
    virtual bool isPaused() const = 0;
};

} // namespace orvo
