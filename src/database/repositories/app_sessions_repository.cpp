/*
 * Reads and writes session rows through the sessions DAO of the app database, whose handle is
 * taken anew on each call. Both writes run a second statement that empties the tokens of the
 * user's older rows.
 */
#include "database/repositories/app_sessions_repository.h"

#include "database/service/database_service.h"

namespace orvo {

Task<std::optional<AppSessionEntity>>
AppSessionsRepository::findLastSessionByOrvoId(std::int64_t userOrvoId) {
    auto database = DatabaseService::appDatabase();
    co_return co_await database->sessionsDao().findLastSessionByOrvoId(userOrvoId);
}

Task<std::optional<AppSessionEntity>> AppSessionsRepository::getLastAppSession() {
    auto database = DatabaseService::appDatabase();
    co_return co_await database->sessionsDao().findLastAppSession();
}

Task<AppSessionEntity> AppSessionsRepository::upsertAppSession(AppSessionEntity entity) {
    auto database = DatabaseService::appDatabase();
    const std::int64_t id = co_await database->sessionsDao().upsert(entity);
    // Has to follow the upsert: run before it, the user's previous row would still be the newest
    // one and would keep its tokens.
    co_await database->sessionsDao().blankTokensOfOlderSessions(entity.userOrvoId);
    // Only the id is filled in; the rest is the entity as passed, not a fresh read.
    co_return entity.copyWith(id);
}

Task<> AppSessionsRepository::updateAppSession(AppSessionEntity entity) {
    auto database = DatabaseService::appDatabase();
    co_await database->sessionsDao().update(entity);
    co_await database->sessionsDao().blankTokensOfOlderSessions(entity.userOrvoId);
}

Task<> AppSessionsRepository::deleteAppSessionsByOrvoId(std::int64_t userOrvoId) {
    auto database = DatabaseService::appDatabase();
    co_await database->sessionsDao().deleteByOrvoId(userOrvoId);
}

} // namespace orvo
