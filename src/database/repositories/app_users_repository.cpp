#include "database/repositories/app_users_repository.h"

#include "database/service/database_service.h"

namespace orvo {

QCoro::Task<std::optional<AppUserEntity>> AppUsersRepository::getAppUser(std::int64_t orvoId) {
    auto database = DatabaseService::appDatabase();
    co_return co_await database->usersDao().findByOrvoId(orvoId);
}

QCoro::Task<std::vector<AppUserEntity>> AppUsersRepository::getAppUsers() {
    auto database = DatabaseService::appDatabase();
    co_return co_await database->usersDao().findAll();
}

QCoro::Task<AppUserEntity> AppUsersRepository::upsertAppUser(AppUserEntity entity) {
    auto database = DatabaseService::appDatabase();
    co_await database->usersDao().upsert(entity);
    co_return entity;
}

QCoro::Task<AppUserEntity> AppUsersRepository::updateAppUser(AppUserEntity entity) {
    auto database = DatabaseService::appDatabase();
    co_await database->usersDao().update(entity);
    co_return entity;
}

QCoro::Task<> AppUsersRepository::deleteAppUser(std::int64_t orvoId) {
    auto database = DatabaseService::appDatabase();
    co_await database->usersDao().deleteByUserOrvoId(orvoId);
}

} // namespace orvo
