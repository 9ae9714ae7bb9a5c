#pragma once

#include "domain/settings/sound_preference.h"
#include "foundation/async/task.h"
#include "foundation/state/cubit.h"

#include <cstdint>

namespace orvo {

class SettingsSoundCubit;

// The preference being edited on the sound details page.
struct SoundPreferenceState {
    std::int64_t userId = 0;
    SoundPreferenceKey key = SoundPreferenceKey::incomingMessagesNormal;
    QString soundName;
    SoundPreferenceVolumeLevel volumeLevel = SoundPreferenceVolumeLevel::medium;
    bool vibration = false;
    int remind = 0;

    bool operator==(const SoundPreferenceState&) const = default;
    SoundPreference preference() const;
};

// One preference while its details page is open: the choices stay here until
// `updatePreference` saves them; leaving the page discards them.
class SoundPreferenceCubit : public Cubit<SoundPreferenceState> {
public:
    SoundPreferenceCubit(SettingsSoundCubit& sounds, const SoundPreference& preference, std::int64_t userId);

    void setSoundName(QString name);
    void setVolumeLevel(SoundPreferenceVolumeLevel level);
    void setRemind(int minutes);
    // The preview at the chosen level, also when that level is mute.
    void playPreference() const;
    Task<> updatePreference();

private:
    SettingsSoundCubit& m_sounds;
};

} // namespace orvo
