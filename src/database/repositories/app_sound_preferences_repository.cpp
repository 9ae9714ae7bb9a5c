#include "database/repositories/app_sound_preferences_repository.h"

#include "database/service/database_service.h"

namespace orvo {

QCoro::Task<std::optional<SoundPreferencesEntity>>
AppSoundPreferencesRepository::getSoundPreferences(std::int64_t orvoId) {
    auto database = DatabaseService::appDatabase();
    co_return co_await database->soundPreferencesDao().findByOrvoId(orvoId);
}

QCoro::Task<SoundPreferencesEntity>
AppSoundPreferencesRepository::upsertSoundPreferences(SoundPreferencesEntity entity) {
    auto database = DatabaseService::appDatabase();
    const std::int64_t id = co_await database->soundPreferencesDao().upsert(entity);
    co_return entity.copyWith(std::optional<std::int64_t>(id));
}

QCoro::Task<> AppSoundPreferencesRepository::deleteSoundPreferences(std::int64_t orvoId) {
    auto database = DatabaseService::appDatabase();
    co_await database->soundPreferencesDao().deleteByUserOrvoId(orvoId);
}

} // namespace orvo
