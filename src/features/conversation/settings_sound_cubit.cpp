/*
 * Replaces the current sound preferences with those stored for the given user.
 */
#include "features/conversation/settings_sound_cubit.h"

#include "database/repositories/app_sound_preferences_repository.h"
#include "foundation/log/app_log.h"

namespace orvo {

QCoro::Task<> SettingsSoundCubit::load(std::int64_t orvoId) {
    try {
        const std::optional<SoundPreferencesEntity> stored =
            co_await AppSoundPreferencesRepository::getSoundPreferences(orvoId);
        // A missing row emits the defaults, replacing preferences loaded earlier, whereas a failed
        // read leaves those standing.
        emit(stored.value_or(SoundPreferencesEntity::initial()));
    } catch (...) {
        AppLog::warn(QStringLiteral("Error while loading sound preferences"), std::current_exception());
    }
}

} // namespace orvo
