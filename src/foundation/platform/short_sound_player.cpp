#include "foundation/platform/short_sound_player.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>

#include <mpv/client.h>

#include <algorithm>
#include <clocale>
#include <stdexcept>

namespace orvo {

struct MpvSoundPlayer::Impl {
    mpv_handle* mpv = nullptr;
    // mpv reads files, not Qt resources: each asset is copied out once into a
    // private folder that lives as long as the player.
    QTemporaryDir assets{QDir::tempPath() + QStringLiteral("/orvo-sounds-XXXXXX")};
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
        const QString target = assets.filePath(QString::number(extracted.size()) + QStringLiteral("_") +
                                               resourcePath.section(QLatin1Char('/'), -1));
        QFile out(target);
        if (!out.open(QIODevice::WriteOnly) || out.write(resource.readAll()) < 0) {
            throw std::runtime_error("Cannot copy the sound asset");
        }
        extracted.insert(resourcePath, target);
        return target;
    }
};

MpvSoundPlayer::MpvSoundPlayer(const QString& audioOutput)
    : m_impl(std::make_unique<Impl>()) {
    // libmpv refuses to start unless numbers are formatted the C way.
    std::setlocale(LC_NUMERIC, "C");
    m_impl->mpv = mpv_create();
    if (!m_impl->mpv) {
        throw std::runtime_error("Cannot create the sound player");
    }
    mpv_set_option_string(m_impl->mpv, "vid", "no");
    mpv_set_option_string(m_impl->mpv, "video", "no");
    mpv_set_option_string(m_impl->mpv, "terminal", "no");
    mpv_set_option_string(m_impl->mpv, "config", "no");
    mpv_set_option_string(m_impl->mpv, "idle", "yes");
    mpv_set_option_string(m_impl->mpv, "load-scripts", "no");
    mpv_set_option_string(m_impl->mpv, "ytdl", "no");
    if (!audioOutput.isEmpty()) {
        mpv_set_option_string(m_impl->mpv, "ao", audioOutput.toUtf8().constData());
        if (audioOutput == QStringLiteral("null")) {
            // Without a device, still take the sound's real time so "playing" can be seen.
            mpv_set_option_string(m_impl->mpv, "ao-null-untimed", "no");
        }
    }
    if (mpv_initialize(m_impl->mpv) < 0) {
        mpv_terminate_destroy(m_impl->mpv);
        m_impl->mpv = nullptr;
        throw std::runtime_error("Cannot start the sound player");
    }
}

MpvSoundPlayer::~MpvSoundPlayer() {
    if (m_impl->mpv) {
        mpv_terminate_destroy(m_impl->mpv);
    }
}

void MpvSoundPlayer::stop() {
    const char* command[] = {"stop", nullptr};
    if (mpv_command(m_impl->mpv, command) < 0) {
        throw std::runtime_error("Cannot stop the sound player");
    }
}

void MpvSoundPlayer::setAudioContext(bool) {}

void MpvSoundPlayer::play(const QString& resourcePath, double volume) {
    const QString file = m_impl->fileFor(resourcePath);
    if (!QFile::exists(file)) {
        throw std::runtime_error("Sound asset not found");
    }
    double percent = std::clamp(volume, 0.0, 1.0) * 100.0;
    if (mpv_set_property(m_impl->mpv, "volume", MPV_FORMAT_DOUBLE, &percent) < 0) {
        throw std::runtime_error("Cannot set the sound volume");
    }
    const QByteArray path = QFile::encodeName(file);
    const char* command[] = {"loadfile", path.constData(), "replace", nullptr};
    if (mpv_command(m_impl->mpv, command) < 0) {
        throw std::runtime_error("Cannot play the sound");
    }
    m_lastLoaded = file;
}

QString MpvSoundPlayer::currentPath() const {
    char* value = mpv_get_property_string(m_impl->mpv, "path");
    if (!value) {
        return {};
    }
    const QString path = QString::fromUtf8(value);
    mpv_free(value);
    return path;
}

double MpvSoundPlayer::lastVolume() const {
    double volume = -1;
    mpv_get_property(m_impl->mpv, "volume", MPV_FORMAT_DOUBLE, &volume);
    return volume;
}

} // namespace orvo
