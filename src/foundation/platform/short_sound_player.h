#pragma once

#include <QString>

#include <memory>

namespace orvo {

// Plays one short sound at a time. Each step may throw; the caller guards each.
class ShortSoundPlayer {
public:
    virtual ~ShortSoundPlayer() = default;
    virtual void stop() = 0;
    // Desktop players have no audio session to configure; mobile-only settings.
    virtual void setAudioContext(bool silent) = 0;
    // Starts `resourcePath` (a Qt resource such as ":/assets/sounds/send.m4a") at
    // `volume` from 0 to 1. Throws std::runtime_error when it cannot be started.
    virtual void play(const QString& resourcePath, double volume) = 0;
};

// The libmpv player: no video, no terminal, audio output from `audioOutput` (mpv's
// "ao"; "null" where there is no sound device). libmpv (`libraryFile`) is opened when the
// first player is made, not at process start; when it cannot be opened, or lacks a
// function the player calls, the constructor throws std::runtime_error naming the
// library and the reason.
class MpvSoundPlayer : public ShortSoundPlayer {
public:
    explicit MpvSoundPlayer(const QString& audioOutput = {},
                            const QString& libraryFile = QStringLiteral("libmpv.so.2"));
    ~MpvSoundPlayer() override;
    void stop() override;
    void setAudioContext(bool silent) override;
    void play(const QString& resourcePath, double volume) override;

    // What the player is playing (mpv's "path"), empty when idle. For tests.
    QString currentPath() const;
    // Plays at `speed` times real time (mpv's "speed"), so a test can see a sound of a fifth
    // of a second as playing even when its process waits for a core that long.
    void setSpeedForTesting(double speed);
    // The file mpv was last told to play, and its volume (0..100).
    QString lastLoaded() const { return m_lastLoaded; }
    double lastVolume() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    QString m_lastLoaded;
};

} // namespace orvo
