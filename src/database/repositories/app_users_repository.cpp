/*
 * Passes each operation on users to the users DAO of the app database, whose handle is taken anew
 * on each call. The writes return the entity as it was passed in and do not read the row back.
 */
#include "database/repositories/app_users_repository.h"

#include "database/service/database_service.h"

namespace orvo {

Task<std::optional<AppUserEntity>> AppUsersRepository::getAppUser(std::int64_t orvoId) {
    auto database = DatabaseService::appDatabase();
    co_return co_await database->usersDao().findByOrvoId(orvoId);
}

Task<std::vector<AppUserEntity>> AppUsersRepository::getAppUsers() {
    auto database = DatabaseService::appDatabase();
    co_return co_await database->usersDao().findAll();
}

Task<AppUserEntity> AppUsersRepository::upsertAppUser(AppUserEntity entity) {
    auto database = DatabaseService::appDatabase();
    co_await database->usersDao().upsert(entity);
    co_return entity;
}

Task<AppUserEntity> AppUsersRepository::updateAppUser(AppUserEntity entity) {
    auto database = DatabaseService::appDatabase();
    co_await database->usersDao().update(entity);
    // Returned even when the user has no row, so the result does not prove that something was
    // updated.
    co_return entity;
}

Task<> AppUsersRepository::deleteAppUser(std::int64_t orvoId) {
    auto database = DatabaseService::appDatabase();
    co_await database->usersDao().deleteByUserOrvoId(orvoId);
}

} // namespace orvo
