/*
 * Plays notification sounds through one player shared by the whole process. A preference is turned
 * into a sound name and a volume, the name into a resource path, and the player is then stopped,
 * configured and started. Player failures are caught and logged, so a broken audio output does not
 * disturb the caller.
 */
#include "domain/sounds/sound_manager.h"

#include "foundation/log/app_log.h"

namespace orvo {

namespace {

// The local static starts out null and is set up on the first call, so it does not depend on the
// initialisation order of other files.
std::unique_ptr<ShortSoundPlayer>& sharedPlayer() {
    static std::unique_ptr<ShortSoundPlayer> player;
    return player;
}

QString quoted(const QString& text) {
    return QLatin1Char('"') + text + QLatin1Char('"');
}

} // namespace

ShortSoundPlayer& SoundManager::player() {
    auto& player = sharedPlayer();
    if (!player) {
        player = std::make_unique<MpvSoundPlayer>();
    }
    return *player;
}

// The previous player is destroyed, so references obtained from player() before this call must no
// longer be used. Setting null makes the next player() call create the default one.
void SoundManager::setPlayer(std::unique_ptr<ShortSoundPlayer> player) {
    sharedPlayer() = std::move(player);
}

double SoundManager::volumeOf(SoundPreferenceVolumeLevel level) {
    switch (level) {
    case SoundPreferenceVolumeLevel::high:
        return 1.0;
    case SoundPreferenceVolumeLevel::medium:
        return 0.45;
    case SoundPreferenceVolumeLevel::low:
        return 0.05;
    // Mute shares the final return with values outside the enumeration, so both give 0.
    case SoundPreferenceVolumeLevel::mute:
        break;
    }
    return 0;
}

QString SoundManager::assetPath(const QString& soundName) {
    return QStringLiteral(":/assets/sounds/") + soundName + QStringLiteral(".m4a");
}

void SoundManager::playSoundPreference(const SoundPreference& preference, bool evenSilent) {
    AppLog::info(QStringLiteral("Play sound preference: ") + quoted(preference.toString()));
    if (preference.vibration) {
        vibrate();
    }
    // A muted preference is not skipped: it is played at volume 0 and still stops the sound before
    // it.
    playAssetSound(preference.soundName, volumeOf(preference.volume), evenSilent);
}

void SoundManager::playAssetSound(const QString& soundName, double volume, bool silent) {
    const QString path = assetPath(soundName);
    AppLog::info(QStringLiteral("Play assets sound: ") + quoted(path) + QStringLiteral(" volume ") +
                 quoted(QString::number(volume)) + QStringLiteral(" evenSilent: ") +
                 quoted(silent ? QStringLiteral("true") : QStringLiteral("false")));
    // A pointer, because the player is obtained inside the try block and used after it. Without a
    // player there is nothing left to do, so this failure returns; the steps below are guarded one
    // by one, so a failed stop or audio context still lets the sound play.
    ShortSoundPlayer* shared = nullptr;
    try {
        shared = &player();
    } catch (...) {
        AppLog::error(QStringLiteral("Error playing sound"), std::current_exception());
        return;
    }
    try {
        shared->stop();
    } catch (...) {
        AppLog::error(QStringLiteral("Error stopping player"), std::current_exception());
    }
    try {
        shared->setAudioContext(silent);
    } catch (...) {
        AppLog::error(QStringLiteral("Error setting audio context"), std::current_exception());
    }
    try {
        shared->play(path, volume);
    } catch (...) {
        AppLog::error(QStringLiteral("Error playing sound"), std::current_exception());
    }
}

void SoundManager::vibrate() {
    AppLog::warn(QStringLiteral("Ignore vibrate since it is desktop platform"));
}

} // namespace orvo
