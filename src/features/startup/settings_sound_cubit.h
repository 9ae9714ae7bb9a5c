#pragma once

#include "database/app/sound_preferences_entity.h"
#include "domain/chat/chat_message_priority.h"
#include "domain/values/state_status.h"
#include "foundation/async/task.h"
#include "foundation/state/cubit.h"

#include <cstdint>

namespace orvo {

// The sound preferences of the signed-in user: every key's default until the sign-in
// loads the user's stored row (stored first when there is none). A saved change goes
// to the app database and to the running engine, whose registration carries the sounds.
class SettingsSoundCubit : public Cubit<SoundPreferencesEntity> {
public:
    SettingsSoundCubit()
        : Cubit<SoundPreferencesEntity>(SoundPreferencesEntity::initial()) {}

    StateStatus status() const { return m_status; }

    // A failed load is logged and leaves the status at failure.
    Task<> loadSoundPreference(std::int64_t orvoId);
    Task<> load(std::int64_t orvoId) { return loadSoundPreference(orvoId); }
    // Replaces the preference of the same key and stores the set. A failed write
    // keeps the stored set shown and reaches the caller.
    Task<> updateSoundPreference(std::int64_t orvoId, SoundPreference preference);
    // The sign-out: back to the defaults of no user.
    void reset();
    void setPreferences(SoundPreferencesEntity preferences) { emit(std::move(preferences)); }

    // The incoming-message preference of a priority.
    static const SoundPreference& preferenceFor(const SoundPreferencesEntity& set,
                                                ChatMessagePriority priority);

private:
    void publish(StateStatus status, SoundPreferencesEntity preferences);

    StateStatus m_status = StateStatus::initial;

public:
};

} // namespace orvo
