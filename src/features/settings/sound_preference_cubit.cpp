/*
 * Holds an editable copy of one sound preference and hands it on for saving only on request. Each
 * setter copies the state, changes one field and emits the result, while the preview and the save
 * both rebuild a `SoundPreference` from the current state.
 */
#include "features/settings/sound_preference_cubit.h"

#include "domain/sounds/sound_manager.h"
#include "features/startup/settings_sound_cubit.h"

namespace orvo {

SoundPreference SoundPreferenceState::preference() const {
    return SoundPreference::fromSoundAndVolumeLevel(key, soundName, volumeLevel, vibration, remind);
}

// The sound cubit is kept by reference, so it must outlive this one.
SoundPreferenceCubit::SoundPreferenceCubit(SettingsSoundCubit& sounds, const SoundPreference& preference,
                                           std::int64_t userId)
    : Cubit<SoundPreferenceState>(SoundPreferenceState{userId, preference.key, preference.soundName,
                                                       preference.volume, preference.vibration,
                                                       preference.remind})
    , m_sounds(sounds) {}

void SoundPreferenceCubit::setSoundName(QString name) {
    SoundPreferenceState next = state();
    next.soundName = std::move(name);
    emit(next);
}

void SoundPreferenceCubit::setVolumeLevel(SoundPreferenceVolumeLevel level) {
    SoundPreferenceState next = state();
    next.volumeLevel = level;
    emit(next);
}

void SoundPreferenceCubit::setRemind(int minutes) {
    SoundPreferenceState next = state();
    next.remind = minutes;
    emit(next);
}

void SoundPreferenceCubit::playPreference() const {
    SoundManager::playSoundPreference(state().preference(), true);
}

Task<> SoundPreferenceCubit::updatePreference() {
    // One snapshot supplies both the user id and the preference, so edits made while the save is
    // awaited do not change what was passed.
    const SoundPreferenceState current = state();
    co_await m_sounds.updateSoundPreference(current.userId, current.preference());
}

} // namespace orvo
