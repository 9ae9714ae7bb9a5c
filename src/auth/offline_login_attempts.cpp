#include "auth/offline_login_attempts.h"

#include "database/app/app_database.h"
#include "database/service/database_service.h"
#include "database/sqlite/sqlite_database.h"

#include "auth/lockout_countdown.h"
#include "foundation/time/clock.h"

#include <limits>
#include <map>

namespace orvo {

namespace {

const QString kCreate = QStringLiteral(
    "CREATE TABLE IF NOT EXISTS `offline_login_failures` (`user_orvo_id` INTEGER PRIMARY KEY NOT NULL, "
    "`failures` INTEGER NOT NULL, `locked_until` INTEGER)");

// Beside each stored end: the end on the boot clock and what was left when it was
// set, so that a restart with the clock set forward ends no lockout early.
const QString kCreateHolds = QStringLiteral(
    "CREATE TABLE IF NOT EXISTS `offline_login_lockout_holds` (`user_orvo_id` INTEGER PRIMARY KEY NOT "
    "NULL, `boot_id` TEXT NOT NULL, `boot_end_ms` INTEGER NOT NULL, `left_ms` INTEGER NOT NULL)");

// The running lockouts' ends on the boot clock, by user: while the client runs they,
// not the stored wall-clock end, decide, so setting the clock forward ends none.
std::map<qint64, qint64>& bootEnds() {
    static std::map<qint64, qint64> ends;
    return ends;
}

Task<std::shared_ptr<SqliteDatabase>> database() {
    std::shared_ptr<SqliteDatabase> db = DatabaseService::appDatabase()->database();
    co_await db->execute(kCreate);
    co_await db->execute(kCreateHolds);
    co_return db;
}

Task<> storeHold(const std::shared_ptr<SqliteDatabase>& db, qint64 orvoId, const HeldDeadline& hold) {
    co_await db->execute(
        QStringLiteral("INSERT OR REPLACE INTO `offline_login_lockout_holds` (`user_orvo_id`, `boot_id`, "
                       "`boot_end_ms`, `left_ms`) VALUES (?, ?, ?, ?)"),
        {std::int64_t(orvoId), hold.bootId, std::int64_t(hold.bootEndMs), std::int64_t(hold.leftMs)});
}

// The end to show: the stored one while the wall clock agrees with what is left (to
// within a second: the two clocks tick apart), else now plus what is left.
qint64 shownEnd(std::optional<qint64> stored, qint64 nowMs, qint64 leftMs) {
    if (stored && *stored - nowMs >= leftMs - 1000) {
        return *stored;
    }
    return nowMs + leftMs;
}

} // namespace

Task<std::optional<qint64>> OfflineLoginAttempts::lockedUntil(qint64 orvoId, qint64 nowMs) {
    const std::shared_ptr<SqliteDatabase> db = co_await database();
    if (const auto known = bootEnds().find(orvoId); known != bootEnds().end()) {
        const qint64 left = known->second - Clock::bootMs();
        if (left > 0) {
            // Locked, whatever the wall clock says; a clock set forward moves the shown end on.
            const SqlRows rows = co_await db->rawQuery(
                QStringLiteral(
                    "SELECT `locked_until` FROM `offline_login_failures` WHERE `user_orvo_id` = ?"),
                {std::int64_t(orvoId)});
            const std::optional<qint64> stored =
                rows.empty() ? std::nullopt : rows.front().optionalInteger(QStringLiteral("locked_until"));
            co_return shownEnd(stored, nowMs, left);
        }
        bootEnds().erase(known);
        co_await db->execute(
            QStringLiteral(
                "UPDATE `offline_login_failures` SET `locked_until` = NULL WHERE `user_orvo_id` = ?"),
            {std::int64_t(orvoId)});
        co_return std::nullopt;
    }
    // A lockout of an earlier run: it lasts the longer of what its stored end and its
    // hold leave (a record without a hold has its end alone).
    const SqlRows rows = co_await db->rawQuery(
        QStringLiteral("SELECT f.`locked_until`, h.`boot_id`, h.`boot_end_ms`, h.`left_ms` FROM "
                       "`offline_login_failures` f LEFT JOIN `offline_login_lockout_holds` h ON "
                       "h.`user_orvo_id` = f.`user_orvo_id` WHERE f.`user_orvo_id` = ? AND "
                       "f.`locked_until` IS NOT NULL"),
        {std::int64_t(orvoId)});
    if (rows.empty()) {
        co_return std::nullopt;
    }
    const SqlRow& row = rows.front();
    const qint64 stored = row.integer(QStringLiteral("locked_until"));
    std::optional<HeldDeadline> hold;
    if (const auto boot = row.optionalText(QStringLiteral("boot_id"))) {
        hold = HeldDeadline{*boot, row.integer(QStringLiteral("boot_end_ms")),
                            row.integer(QStringLiteral("left_ms"))};
    }
    if (stored == std::numeric_limits<qint64>::max()) {
        bootEnds()[orvoId] = stored; // until an online sign-in
        co_return stored;
    }
    const qint64 left = HeldDeadline::left(stored - nowMs + Clock::nowMs(), hold).count();
    if (left <= 0) {
        co_return std::nullopt;
    }
    // Counted on this boot's clock from here on, in this run and the next.
    bootEnds()[orvoId] = Clock::bootMs() + left;
    if (!hold || hold->bootId != Clock::bootId()) {
        co_await storeHold(db, orvoId, HeldDeadline::fromNow(std::chrono::milliseconds(left)));
    }
    co_return shownEnd(stored, nowMs, left);
}

Task<std::optional<qint64>> OfflineLoginAttempts::recordFailure(qint64 orvoId, int maxFailures,
                                                                int lockoutMinutes, bool indefinite,
                                                                qint64 nowMs) {
    const std::shared_ptr<SqliteDatabase> db = co_await database();
    const qint64 lockoutMs = std::chrono::milliseconds(policyLockoutTime(lockoutMinutes)).count();
    const qint64 until = indefinite ? std::numeric_limits<qint64>::max() : nowMs + lockoutMs;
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
        bootEnds()[orvoId] = indefinite ? std::numeric_limits<qint64>::max() : Clock::bootMs() + lockoutMs;
        co_await storeHold(db, orvoId, HeldDeadline::fromNow(std::chrono::milliseconds(lockoutMs)));
        co_return locked;
    }
    co_return std::nullopt;
}

Task<int> OfflineLoginAttempts::failureCount(qint64 orvoId) {
    const std::shared_ptr<SqliteDatabase> db = co_await database();
    const SqlRows rows = co_await db->rawQuery(
        QStringLiteral("SELECT `failures` FROM `offline_login_failures` WHERE `user_orvo_id` = ?"),
        {std::int64_t(orvoId)});
    co_return rows.empty() ? 0 : static_cast<int>(rows.front().integer(QStringLiteral("failures")));
}

void OfflineLoginAttempts::forgetRunningLockoutsForTesting() {
    bootEnds().clear();
}

Task<> OfflineLoginAttempts::reset(qint64 orvoId) {
    bootEnds().erase(orvoId);
    const std::shared_ptr<SqliteDatabase> db = co_await database();
    co_await db->execute(QStringLiteral("DELETE FROM `offline_login_failures` WHERE `user_orvo_id` = ?"),
                         {std::int64_t(orvoId)});
    co_await db->execute(QStringLiteral("DELETE FROM `offline_login_lockout_holds` WHERE `user_orvo_id` = ?"),
                         {std::int64_t(orvoId)});
}

} // namespace orvo
