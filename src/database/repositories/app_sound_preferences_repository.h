#pragma once

#include "database/app/sound_preferences_entity.h"
#include "foundation/async/task.h"

#include <cstdint>
#include <optional>

namespace orvo {

// Each user's notification sounds, one sound_settings row per user. Every operation
// throws AppDatabaseClosedException while the app database is closed.
class AppSoundPreferencesRepository {
public:
    static Task<std::optional<SoundPreferencesEntity>> getSoundPreferences(std::int64_t orvoId);
    // Inserts or replaces; a record without id makes a new row. Returns it with its row id.
    static Task<SoundPreferencesEntity> upsertSoundPreferences(SoundPreferencesEntity entity);
    // The user's row, or the defaults stored as their row when they have none; the read and
    // the insert are one transaction, so two loads at once leave one row.
    static Task<SoundPreferencesEntity> getOrCreateSoundPreferences(std::int64_t orvoId);
    // Replaces one sound of the user's stored set (the defaults when they have none) and
    // returns the stored set; read and write are one transaction, so two changes saved
    // at once both stay.
    static Task<SoundPreferencesEntity> updateSoundPreference(std::int64_t orvoId,
                                                              SoundPreference preference);
    static Task<> deleteSoundPreferences(std::int64_t orvoId);
};

} // namespace orvo
