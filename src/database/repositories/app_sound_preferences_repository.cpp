#include "database/repositories/app_sound_preferences_repository.h"

#include "database/service/database_service.h"

#include <memory>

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

QCoro::Task<SoundPreferencesEntity>
AppSoundPreferencesRepository::getOrCreateSoundPreferences(std::int64_t orvoId) {
    auto database = DatabaseService::appDatabase();
    auto result = std::make_shared<SoundPreferencesEntity>();
    co_await database->database()->transaction([orvoId, result](DatabaseExecutor& txn) -> QCoro::Task<> {
        const AppSoundPreferencesDao dao(txn.shared_from_this());
        if (std::optional<SoundPreferencesEntity> stored = co_await dao.findByOrvoId(orvoId)) {
            *result = std::move(*stored);
            co_return;
        }
        const SoundPreferencesEntity initial =
            SoundPreferencesEntity::initial().copyWith(std::nullopt, std::optional<std::int64_t>(orvoId));
        const std::int64_t id = co_await dao.upsert(initial);
        *result = initial.copyWith(std::optional<std::int64_t>(id));
    });
    co_return *result;
}

QCoro::Task<> AppSoundPreferencesRepository::deleteSoundPreferences(std::int64_t orvoId) {
    auto database = DatabaseService::appDatabase();
    co_await database->soundPreferencesDao().deleteByUserOrvoId(orvoId);
}

} // namespace orvo
