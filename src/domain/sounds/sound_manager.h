#pragma once

#include "domain/settings/sound_preference.h"
#include "foundation/platform/short_sound_player.h"

#include <QString>

#include <memory>

namespace orvo {

// The application's short notification sounds through one shared player: a new
// sound stops the one playing. Nothing here throws; player failures are logged.
//
//   SoundManager::playSoundPreference(preference);           // message sounds
//   SoundManager::playAssetSound(QStringLiteral("send"), 1.0); // a sound by name
class SoundManager {
public:
    // Plays the preference's sound at the volume of its level (high 1.0, medium
    // 0.45, low 0.05, mute 0); a preference with vibration logs `vibrate` first.
    static void playSoundPreference(const SoundPreference& preference, bool evenSilent = false);
    // Plays ":/assets/sounds/<name>.m4a": stop, audio context, play, each guarded.
    static void playAssetSound(const QString& soundName, double volume, bool silent = false);
    // A mobile-only effect: logged and ignored on the desktop.
    static void vibrate();

    static double volumeOf(SoundPreferenceVolumeLevel level);
    static QString assetPath(const QString& soundName);

    // The shared player, created on first use (libmpv, default audio output).
    // Tests set their own (for example an MpvSoundPlayer with "null" output).
    static ShortSoundPlayer& player();
    static void setPlayer(std::unique_ptr<ShortSoundPlayer> player);
};

} // namespace orvo
