/*
 * Passes reads, writes and deletes of a user's configuration to the app database's DAO, fetching
 * the database anew for each call.
 */
#include "database/repositories/app_configs_repository.h"

#include "database/service/database_service.h"

namespace orvo {

Task<std::optional<AppConfigEntity>> AppConfigsRepository::getAppConfig(std::int64_t userOrvoId) {
    auto database = DatabaseService::appDatabase();
    co_return co_await database->configsDao().findByUserOrvoId(userOrvoId);
}

Task<AppConfigEntity> AppConfigsRepository::upsertAppConfig(AppConfigEntity entity) {
    auto database = DatabaseService::appDatabase();
    const std::int64_t id = co_await database->configsDao().upsert(entity);
    // The result is the caller's entity with the id from the upsert; the row is not read back.
    co_return entity.copyWith(id);
}

Task<> AppConfigsRepository::deleteAppConfig(std::int64_t userOrvoId) {
    auto database = DatabaseService::appDatabase();
    co_await database->configsDao().deleteByUserOrvoId(userOrvoId);
}

} // namespace orvo
