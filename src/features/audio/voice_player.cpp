/*
 * Plays one local file at a time by sending text commands to libmpv and reading back its events.
 * The actions go through command, which starts libmpv when needed and throws when libmpv refuses,
 * so they change m_active and m_paused only after a command was accepted. Ends come back the other
 * way: libmpv's wakeup queues drainEvents on the player's thread, which settles the same flags and
 * then calls the listeners. m_pendingEnds joins the two paths, telling the end of a replaced or
 * stopped file from that of the current one.
 */
#include "features/audio/voice_player.h"

#include "foundation/platform/mpv_library.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <clocale>
#include <stdexcept>
#include <string>

namespace orvo {

struct VoicePlayer::Impl {
    MpvLibrary api;
    mpv_handle* mpv = nullptr;
    std::vector<std::weak_ptr<EndListener>> listeners;
};

VoicePlayer::VoicePlayer(QString audioOutput, QString libraryFile)
    : m_impl(std::make_unique<Impl>())
    , m_audioOutput(std::move(audioOutput))
    , m_libraryFile(std::move(libraryFile)) {}

// Impl is complete only here, so its unique_ptr must be destroyed here. The wakeup is cleared
// before libmpv shuts down, so libmpv's threads queue no more calls to an object being destroyed.
VoicePlayer::~VoicePlayer() {
    if (m_impl->mpv) {
        m_impl->api.setWakeupCallback(m_impl->mpv, nullptr, nullptr);
        m_impl->api.terminateDestroy(m_impl->mpv);
    }
}

VoicePlayer& VoicePlayer::shared() {
    static VoicePlayer player;
    return player;
}

void VoicePlayer::setMediaFolder(const QString& folder) {
    m_mediaFolder = folder;
}

void VoicePlayer::ensureStarted() {
    if (m_impl->mpv) {
        return;
    }
    m_impl->api = mpvLibrary(m_libraryFile);
    const MpvLibrary& api = m_impl->api;
    // libmpv refuses to start unless numbers are formatted the C way.
    std::setlocale(LC_NUMERIC, "C");
    mpv_handle* mpv = api.create();
    if (!mpv) {
        throw std::runtime_error("Cannot create the voice player");
    }
    // No configuration files, scripts, downloaders or key bindings: only our commands.
    for (const auto& [name, value] : {std::pair{"vid", "no"},
                                      {"video", "no"},
                                      {"terminal", "no"},
                                      {"config", "no"},
                                      {"idle", "yes"},
                                      {"load-scripts", "no"},
                                      {"ytdl", "no"},
                                      {"input-default-bindings", "no"},
                                      {"input-vo-keyboard", "no"},
                                      {"osc", "no"}}) {
        api.setOptionString(mpv, name, value);
    }
    if (!m_audioOutput.isEmpty()) {
        api.setOptionString(mpv, "ao", m_audioOutput.toUtf8().constData());
        if (m_audioOutput == QStringLiteral("null")) {
            // Without a device, still take the sound's real time so playing can be seen.
            api.setOptionString(mpv, "ao-null-untimed", "no");
        }
    }
    if (api.initialize(mpv) < 0) {
        api.terminateDestroy(mpv);
        throw std::runtime_error("Cannot start the voice player");
    }
    // Stored only once libmpv runs: after a failure above it stays null, and the next command
    // tries again.
    m_impl->mpv = mpv;
    // libmpv may call this from its own threads and allows no API calls inside it, so it only
    // queues drainEvents. Qt drops calls still queued when the player is destroyed.
    api.setWakeupCallback(
        mpv,
        [](void* context) {
            auto* self = static_cast<VoicePlayer*>(context);
            QMetaObject::invokeMethod(
                self, [self] { self->drainEvents(); }, Qt::QueuedConnection);
        },
        this);
}

void VoicePlayer::command(std::vector<QByteArray> args, const char* what) {
    ensureStarted();
    std::vector<const char*> argv;
    argv.reserve(args.size() + 1);
    // The pointers lead into args, which lives until the call returns. libmpv finds the end of the
    // list by the null pointer added last.
    for (const QByteArray& arg : args) {
        argv.push_back(arg.constData());
    }
    argv.push_back(nullptr);
    if (m_impl->api.command(m_impl->mpv, argv.data()) < 0) {
        throw std::runtime_error(std::string("The voice player cannot ") + what);
    }
}

void VoicePlayer::open(const QString& path) {
    // Both paths are resolved through links and ".." before they are compared; a missing file
    // resolves to an empty string. The added slash keeps out siblings: with the folder
    // /data/media, /data/media2/a.ogg is refused.
    const QString folder = QFileInfo(m_mediaFolder).canonicalFilePath();
    const QString file = QFileInfo(path).canonicalFilePath();
    if (m_mediaFolder.isEmpty() || folder.isEmpty() || file.isEmpty() ||
        !file.startsWith(folder + QLatin1Char('/'))) {
        throw std::runtime_error("The voice player opens only files in the media folder");
    }
    // A paused player would open the new file paused.
    command({"set", "pause", "no"}, "resume");
    command({"loadfile", QUrl::fromLocalFile(file).toEncoded(), "replace"}, "open the file");
    // libmpv also reports an end for the file being replaced. With A playing, opening B makes the
    // count 1; A's end takes it back to 0 and leaves B active, and B's own end then clears
    // m_active.
    if (m_active) {
        ++m_pendingEnds;
    }
    m_active = true;
    m_paused = false;
    m_currentFile = path;
}

void VoicePlayer::resume() {
    command({"set", "pause", "no"}, "resume");
    m_paused = false;
}

void VoicePlayer::pause() {
    command({"set", "pause", "yes"}, "pause");
    m_paused = true;
}

void VoicePlayer::stop() {
    command({"stop"}, "stop");
    if (m_active) {
        ++m_pendingEnds;
    }
    m_active = false;
    m_paused = false;
}

void VoicePlayer::seek(std::chrono::microseconds position) {
    // 1500000 microseconds are sent as "1.500000", counted from the start of the file.
    const double seconds = double(position.count()) / 1e6;
    command({"seek", QByteArray::number(seconds, 'f', 6), "absolute"}, "seek");
}

// The list holds only a weak reference, so the caller's handle keeps the listener alive: if the
// result is discarded, the listener is never called.
std::shared_ptr<void> VoicePlayer::listenEnded(EndListener listener) {
    auto held = std::make_shared<EndListener>(std::move(listener));
    m_impl->listeners.push_back(held);
    return held;
}

void VoicePlayer::drainEvents() {
    if (!m_impl->mpv) {
        return;
    }
    while (true) {
        mpv_event* event = m_impl->api.waitEvent(m_impl->mpv, 0);
        if (event == nullptr || event->event_id == MPV_EVENT_NONE) {
            return;
        }
        if (event->event_id != MPV_EVENT_END_FILE) {
            continue;
        }
        const auto* end = static_cast<const mpv_event_end_file*>(event->data);
        const bool completed = end != nullptr && end->reason == MPV_END_FILE_REASON_EOF;
        if (m_pendingEnds > 0) {
            --m_pendingEnds;
        } else {
            m_active = false;
            m_paused = false;
        }
        std::erase_if(m_impl->listeners, [](const auto& weak) { return weak.expired(); });
        // The flags are settled by now, so a listener may open the next file at once. Walking a
        // copy lets a listener add another without changing the list under the loop.
        const auto listeners = m_impl->listeners;
        for (const auto& weak : listeners) {
            if (auto listener = weak.lock()) {
                (*listener)(completed);
            }
        }
    }
}

} // namespace orvo
