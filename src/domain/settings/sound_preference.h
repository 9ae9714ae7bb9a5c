#pragma once

#include "domain/json/json.h"
#include "domain/settings/sound_preference_key.h"

#include <QString>

namespace orvo {

// One notification sound setting.
struct SoundPreference {
    SoundPreferenceKey key = SoundPreferenceKey::incomingMessagesNormal;
    QString soundName; // the name of a sound asset
    SoundPreferenceVolumeLevel volume = SoundPreferenceVolumeLevel::medium;
    bool vibration = false;
    int remind = 0; // unread-message reminder interval in minutes; below 1 means none

    bool operator==(const SoundPreference&) const = default;

    static SoundPreference fromSoundAndVolumeLevel(SoundPreferenceKey key, QString soundName,
                                                   SoundPreferenceVolumeLevel volume, bool vibration,
                                                   int remind);
    // The default preference of a key.
    static SoundPreference initial(SoundPreferenceKey key);

    // All keys are required; an unknown key or volume text fails with StateError.
    static SoundPreference fromMap(const Json& map);
    Json toMap() const;
    static SoundPreference fromJson(const QString& text);
    QString toJson() const;
    QString toString() const;
};

} // namespace orvo
