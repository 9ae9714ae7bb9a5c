#include "auth/offline_login_attempts.h"

#include "database/app/app_database.h"
#include "database/service/database_service.h"
#include "database/sqlite/sqlite_database.h"

#include <limits>

namespace orvo {

namespace {

const QString kCreate = QStringLiteral(
    "CREATE TABLE IF NOT EXISTS `offline_login_failures` (`user_orvo_id` INTEGER PRIMARY KEY NOT NULL, "
    "`failures` INTEGER NOT NULL, `locked_until` INTEGER)");

QCoro::Task<std::shared_ptr<SqliteDatabase>> database() {
    std::shared_ptr<SqliteDatabase> db = DatabaseService::appDatabase()->database();
    co_await db->execute(kCreate);
    co_return db;
}

} // namespace

QCoro::Task<std::optional<qint64>> OfflineLoginAttempts::lockedUntil(qint64 orvoId, qint64 nowMs) {
    const std::shared_ptr<SqliteDatabase> db = co_await database();
    const SqlRows rows = co_await db->rawQuery(
        QStringLiteral("SELECT `locked_until` FROM `offline_login_failures` WHERE `user_orvo_id` = ? "
                       "AND `locked_until` > ?"),
        {std::int64_t(orvoId), std::int64_t(nowMs)});
    if (rows.empty()) {
        co_return std::nullopt;
    }
    co_return rows.front().optionalInteger(QStringLiteral("locked_until"));
}

QCoro::Task<std::optional<qint64>> OfflineLoginAttempts::recordFailure(qint64 orvoId, int maxFailures,
                                                                       int lockoutMinutes, bool indefinite,
                                                                       qint64 nowMs) {
    const std::shared_ptr<SqliteDatabase> db = co_await database();
    const qint64 until =
        indefinite ? std::numeric_limits<qint64>::max() : nowMs + qint64(std::max(lockoutMinutes, 0)) * 60000;
    const int limit = std::max(maxFailures, 1);
    // One statement: the count and the lock it may start cannot be split by another check.
    const SqlRows rows = co_await db->rawQuery(
        QStringLiteral(
            "INSERT INTO `offline_login_failures` (`user_orvo_id`, `failures`, `locked_until`) "
            "VALUES (?1, CASE WHEN ?2 <= 1 THEN 0 ELSE 1 END, CASE WHEN ?2 <= 1 THEN ?3 ELSE NULL END) "
            "ON CONFLICT(`user_orvo_id`) DO UPDATE SET "
            "`locked_until` = CASE WHEN `failures` + 1 >= ?2 THEN ?3 ELSE `locked_until` END, "
            "`failures` = CASE WHEN `failures` + 1 >= ?2 THEN 0 ELSE `failures` + 1 END "
            "RETURNING `failures`, `locked_until`"),
        {std::int64_t(orvoId), std::int64_t(limit), std::int64_t(until)});
    if (rows.empty()) {
        co_return std::nullopt;
    }
    const std::optional<qint64> locked = rows.front().optionalInteger(QStringLiteral("locked_until"));
    if (locked && *locked == until && rows.front().integer(QStringLiteral("failures")) == 0) {
        co_return locked;
    }
    co_return std::nullopt;
}

QCoro::Task<> OfflineLoginAttempts::reset(qint64 orvoId) {
    const std::shared_ptr<SqliteDatabase> db = co_await database();
    co_await db->execute(QStringLiteral("DELETE FROM `offline_login_failures` WHERE `user_orvo_id` = ?"),
                         {std::int64_t(orvoId)});
}

} // namespace orvo
