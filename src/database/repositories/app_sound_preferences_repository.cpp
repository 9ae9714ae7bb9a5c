/*
 * Stores one set of notification sounds per user and creates it from the defaults on first use.
 * Plain reads, upserts and deletes go straight to the DAO of the app database. The two operations
 * that read before they write open a transaction, build a DAO on its executor and share
 * storedOrCreated, so no other write can slip in between their read and their write.
 */
#include "database/repositories/app_sound_preferences_repository.h"

#include "database/service/database_service.h"

#include <memory>

namespace orvo {

Task<std::optional<SoundPreferencesEntity>>
AppSoundPreferencesRepository::getSoundPreferences(std::int64_t orvoId) {
    auto database = DatabaseService::appDatabase();
    co_return co_await database->soundPreferencesDao().findByOrvoId(orvoId);
}

Task<SoundPreferencesEntity>
AppSoundPreferencesRepository::upsertSoundPreferences(SoundPreferencesEntity entity) {
    auto database = DatabaseService::appDatabase();
    const std::int64_t id = co_await database->soundPreferencesDao().upsert(entity);
    co_return entity.copyWith(std::optional<std::int64_t>(id));
}

namespace {

// The user's stored set, or the defaults inserted as their row; inside a transaction.
Task<SoundPreferencesEntity> storedOrCreated(const AppSoundPreferencesDao& dao, std::int64_t orvoId) {
    if (std::optional<SoundPreferencesEntity> stored = co_await dao.findByOrvoId(orvoId)) {
        co_return std::move(*stored);
    }
    // The second argument ties the defaults to this user. No row id is passed, since the upsert
    // below yields it.
    const SoundPreferencesEntity initial =
        SoundPreferencesEntity::initial().copyWith(std::nullopt, std::optional<std::int64_t>(orvoId));
    const std::int64_t id = co_await dao.upsert(initial);
    // updateSoundPreference upserts a record derived from this one, and a record without id would
    // be stored as a new row.
    co_return initial.copyWith(std::optional<std::int64_t>(id));
}

} // namespace

Task<SoundPreferencesEntity> AppSoundPreferencesRepository::getOrCreateSoundPreferences(std::int64_t orvoId) {
    auto database = DatabaseService::appDatabase();
    // The transaction body returns no value, so this shared object carries the record out. It is
    // read only after the transaction has ended; a failure is thrown at the await instead.
    auto result = std::make_shared<SoundPreferencesEntity>();
    co_await database->database()->transaction([orvoId, result](DatabaseExecutor& txn) -> Task<> {
        const AppSoundPreferencesDao dao(txn.shared_from_this());
        *result = co_await storedOrCreated(dao, orvoId);
    });
    co_return *result;
}

Task<SoundPreferencesEntity>
AppSoundPreferencesRepository::updateSoundPreference(std::int64_t orvoId, SoundPreference preference) {
    auto database = DatabaseService::appDatabase();
    auto result = std::make_shared<SoundPreferencesEntity>();
    co_await database->database()->transaction([orvoId, preference, result](DatabaseExecutor& txn) -> Task<> {
        // Built on the transaction's executor: the DAO of `database` would not run inside this
        // transaction.
        const AppSoundPreferencesDao dao(txn.shared_from_this());
        const SoundPreferencesEntity stored = co_await storedOrCreated(dao, orvoId);
        const SoundPreferencesEntity updated = stored.updateWith(preference);
        const std::int64_t id = co_await dao.upsert(updated);
        *result = updated.copyWith(std::optional<std::int64_t>(id));
    });
    co_return *result;
}

Task<> AppSoundPreferencesRepository::deleteSoundPreferences(std::int64_t orvoId) {
    auto database = DatabaseService::appDatabase();
    co_await database->soundPreferencesDao().deleteByUserOrvoId(orvoId);
}

} // namespace orvo
