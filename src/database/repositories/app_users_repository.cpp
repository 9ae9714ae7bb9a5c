#include "database/repositories/app_users_repository.h"

#include "database/app/app_daos.h"
#include "database/app/app_database.h"
#include "database/service/database_service.h"
#include "database/sqlite/sqlite_database.h"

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
    co_return entity;
}

Task<std::optional<AppUserEntity>> AppUsersRepository::changeAppUser(std::int64_t orvoId,
                                                                     AppUserEntity::Changes changes) {
    auto database = DatabaseService::appDatabase();
    std::optional<AppUserEntity> changed;
    co_await database->database()->transaction(
        [&changed, orvoId, changes](DatabaseExecutor& transaction) -> Task<> {
            const AppUsersDao dao(transaction.shared_from_this());
            const std::optional<AppUserEntity> stored = co_await dao.findByOrvoId(orvoId);
            if (!stored) {
                co_return;
            }
            changed = stored->copyWith(changes);
            co_await dao.update(*changed);
        });
    co_return changed;
}

Task<> AppUsersRepository::deleteAppUser(std::int64_t orvoId) {
    auto database = DatabaseService::appDatabase();
    co_await database->usersDao().deleteByUserOrvoId(orvoId);
}

} // namespace orvo
