#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace orvo {

// The one media player for voice messages and audio files, over libmpv. libmpv is
// opened on the first command, not at construction (it pulls in some 185 shared
// libraries). It opens only local files inside the media folder it is given.
// Its events reach the listeners on the interface thread.
class VoicePlayer : public QObject {
    Q_OBJECT
public:
    // `audioOutput` is mpv's "ao" (empty: its default; "null": no device, untimed).
    explicit VoicePlayer(QString audioOutput = {}, QString libraryFile = QStringLiteral("libmpv.so.2"));
    ~VoicePlayer() override;

    // The process-wide player, made on first use with the default audio output.
    static VoicePlayer& shared();

    // The only folder files are opened from; nothing opens until it is set.
    void setMediaFolder(const QString& folder);

    // A file is loaded and not paused.
    bool isPlaying() const { return m_active && !m_paused; }
    // The file loaded and not yet ended, or empty.
    QString currentFile() const { return m_active ? m_currentFile : QString(); }

    // Opens `path` and starts playing it from the start. Throws std::runtime_error when
    // the path is outside the media folder or libmpv refuses it.
    void open(const QString& path);
    void resume();
    void pause();
    void stop();
    void seek(std::chrono::microseconds position);

    // Called once for each file that ends: true when it played to its end.
    using EndListener = std::function<void(bool completed)>;
    // The returned handle removes the listener when it is destroyed.
    std::shared_ptr<void> listenEnded(EndListener listener);

private:
    struct Impl;
    void ensureStarted();
    void drainEvents();
    void command(std::vector<QByteArray> args, const char* what);

    std::unique_ptr<Impl> m_impl;
    QString m_audioOutput;
    QString m_libraryFile;
    QString m_mediaFolder;
    QString m_currentFile;
    bool m_active = false;
    bool m_paused = false;
    // End events still to come for files that were replaced or stopped.
    int m_pendingEnds = 0;
};

} // namespace orvo
