/*
 * Plays sounds through a libmpv handle that is created and configured in the constructor and kept
 * until the destructor. play() first turns a Qt resource path into a real file, copying it on
 * first use, then sets the volume and tells mpv to load the file in place of the current one.
 * Errors from these steps are thrown as std::runtime_error.
 */
#include "foundation/platform/short_sound_player.h"

#include "foundation/platform/mpv_library.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>

#include <algorithm>
#include <clocale>
#include <mutex>
#include <stdexcept>
#include <string>

namespace orvo {

struct MpvSoundPlayer::Impl {
    const MpvLibrary* api = nullptr;
    mpv_handle* mpv = nullptr;
    // mpv reads files, not Qt resources: each asset is copied out once into a
    // private folder that lives as long as the player.
    QTemporaryDir assets{QDir::tempPath() + QStringLiteral("/orvo-sounds-XXXXXX")};
    // Resource path to the path of its copy; its size also numbers the next copy.
    QHash<QString, QString> extracted;

    QString fileFor(const QString& resourcePath) {
        if (!resourcePath.startsWith(QLatin1Char(':'))) {
            return resourcePath;
        }
        if (auto it = extracted.constFind(resourcePath); it != extracted.constEnd()) {
            return *it;
        }
        QFile resource(resourcePath);
        if (!resource.open(QIODevice::ReadOnly)) {
            throw std::runtime_error("Sound asset not found");
        }
        if (!assets.isValid()) {
            throw std::runtime_error("Cannot create the sound folder");
        }
        // The number keeps resources with the same file name apart: ":/a/send.m4a" copied first
        // becomes "0_send.m4a", and ":/b/send.m4a" after it becomes "1_send.m4a".
        const QString target = assets.filePath(QString::number(extracted.size()) + QStringLiteral("_") +
                                               resourcePath.section(QLatin1Char('/'), -1));
        QFile out(target);
        if (!out.open(QIODevice::WriteOnly) || out.write(resource.readAll()) < 0) {
            throw std::runtime_error("Cannot copy the sound asset");
        }
        // Recorded only after the write succeeded, so a failed copy is tried again at the next
        // play.
        extracted.insert(resourcePath, target);
        return target;
    }
};

MpvSoundPlayer::MpvSoundPlayer(const QString& audioOutput, const QString& libraryFile)
    : m_impl(std::make_unique<Impl>()) {
    m_impl->api = &mpvLibrary(libraryFile);
    const MpvLibrary& mpv = *m_impl->api;
    // libmpv refuses to start unless numbers are formatted the C way.
    std::setlocale(LC_NUMERIC, "C");
    m_impl->mpv = mpv.create();
    if (!m_impl->mpv) {
        throw std::runtime_error("Cannot create the sound player");
    }
    // These options go in before initialize(), since some of them have no effect later. "idle"
    // keeps the core running with no file loaded, and "config" set to "no" leaves the user's own
    // mpv settings out.
    mpv.setOptionString(m_impl->mpv, "vid", "no");
    mpv.setOptionString(m_impl->mpv, "video", "no");
    mpv.setOptionString(m_impl->mpv, "terminal", "no");
    mpv.setOptionString(m_impl->mpv, "config", "no");
    mpv.setOptionString(m_impl->mpv, "idle", "yes");
    mpv.setOptionString(m_impl->mpv, "load-scripts", "no");
    mpv.setOptionString(m_impl->mpv, "ytdl", "no");
    if (!audioOutput.isEmpty()) {
        mpv.setOptionString(m_impl->mpv, "ao", audioOutput.toUtf8().constData());
        if (audioOutput == QStringLiteral("null")) {
            // Without a device, still take the sound's real time so "playing" can be seen.
            mpv.setOptionString(m_impl->mpv, "ao-null-untimed", "no");
        }
    }
    if (mpv.initialize(m_impl->mpv) < 0) {
        // The destructor does not run when a constructor throws, so the handle has to be destroyed
        // here.
        mpv.terminateDestroy(m_impl->mpv);
        m_impl->mpv = nullptr;
        throw std::runtime_error("Cannot start the sound player");
    }
}

MpvSoundPlayer::~MpvSoundPlayer() {
    if (m_impl->mpv) {
        // The handle ends before m_impl is released, so the folder of copied sounds is deleted
        // when mpv no longer plays from it.
        m_impl->api->terminateDestroy(m_impl->mpv);
    }
}

void MpvSoundPlayer::stop() {
    const char* command[] = {"stop", nullptr};
    if (m_impl->api->command(m_impl->mpv, command) < 0) {
        throw std::runtime_error("Cannot stop the sound player");
    }
}

void MpvSoundPlayer::setAudioContext(bool) {}

void MpvSoundPlayer::play(const QString& resourcePath, double volume) {
    const QString file = m_impl->fileFor(resourcePath);
    if (!QFile::exists(file)) {
        throw std::runtime_error("Sound asset not found");
    }
    // mpv counts volume in percent: 0.25 becomes 25, and 1.7 is first clamped to 1 and becomes
    // 100.
    double percent = std::clamp(volume, 0.0, 1.0) * 100.0;
    if (m_impl->api->setProperty(m_impl->mpv, "volume", MPV_FORMAT_DOUBLE, &percent) < 0) {
        throw std::runtime_error("Cannot set the sound volume");
    }
    const QByteArray path = QFile::encodeName(file);
    // "replace" drops the sound being played instead of queueing after it. The array must end with
    // a null pointer. Success means that mpv accepted the command; opening and decoding the file
    // follow later.
    const char* command[] = {"loadfile", path.constData(), "replace", nullptr};
    if (m_impl->api->command(m_impl->mpv, command) < 0) {
        throw std::runtime_error("Cannot play the sound");
    }
    m_lastLoaded = file;
}

QString MpvSoundPlayer::currentPath() const {
    char* value = m_impl->api->getPropertyString(m_impl->mpv, "path");
    if (!value) {
        return {};
    }
    // Copied first, because the string was allocated by mpv and has to go back through mpv's own
    // free function.
    const QString path = QString::fromUtf8(value);
    m_impl->api->free(value);
    return path;
}

void MpvSoundPlayer::setSpeedForTesting(double speed) {
    if (m_impl->api->setProperty(m_impl->mpv, "speed", MPV_FORMAT_DOUBLE, &speed) < 0) {
        throw std::runtime_error("Cannot set the sound speed");
    }
}

double MpvSoundPlayer::lastVolume() const {
    double volume = -1;
    m_impl->api->getProperty(m_impl->mpv, "volume", MPV_FORMAT_DOUBLE, &volume);
    return volume;
}

} // namespace orvo
