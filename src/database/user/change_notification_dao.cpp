/*
 * Stores and reads the rows of `change_notifications` through three adapters that share one
 * executor. The insertion and deletion adapters also get the change listener; the query adapter
 * does not. A write hands its entity to an adapter, which turns it into columns with the entity's
 * own mapping, and a read turns each row back with the reverse mapping. Entities are taken by
 * value and moved on, so each coroutine owns its data while it is suspended.
 */
#include "database/user/change_notification_dao.h"

namespace orvo {
namespace {

const QString kChangeNotificationTable = QStringLiteral("change_notifications");

ChangeNotificationEntity readChangeNotificationRow(const SqlRow& row) {
    return ChangeNotificationEntity::fromDbMap(row);
}

ColumnValues writeChangeNotificationRow(const ChangeNotificationEntity& entity) {
    return entity.toDbMap();
}

} // namespace

ChangeNotificationDao::ChangeNotificationDao(std::shared_ptr<DatabaseExecutor> executor,
                                             std::shared_ptr<ChangeListener> changeListener)
    : m_queryAdapter(executor)
    , m_insertion(executor, kChangeNotificationTable, &writeChangeNotificationRow, changeListener)
    , m_deletion(executor, kChangeNotificationTable, {QStringLiteral("id")}, &writeChangeNotificationRow,
                 changeListener) {}

Task<std::int64_t> ChangeNotificationDao::upsert(ChangeNotificationEntity entity) const {
    co_return co_await m_insertion.insert(std::move(entity), OnConflictStrategy::replace);
}

Task<std::vector<std::int64_t>>
ChangeNotificationDao::upsertAll(std::vector<ChangeNotificationEntity> entities) const {
    co_return co_await m_insertion.insertListAndReturnIds(std::move(entities), OnConflictStrategy::replace);
}

Task<std::int64_t> ChangeNotificationDao::deleteEntity(ChangeNotificationEntity entity) const {
    co_return co_await m_deletion.remove(std::move(entity));
}

Task<std::vector<ChangeNotificationEntity>>
ChangeNotificationDao::getChangeNotifications(std::int64_t limit) const {
    // The limit cuts after sorting: with rows 1 (flag 0), 2 (flag 1) and 3 (flag 0), a limit of 2
    // gives 2, then 1. SQLite reads a negative limit as no limit.
    co_return co_await m_queryAdapter.queryList<ChangeNotificationEntity>(
        QStringLiteral("SELECT * FROM change_notifications   ORDER BY preferential_processing DESC, id ASC   "
                       "LIMIT ?1"),
        &readChangeNotificationRow, {static_cast<long long>(limit)});
}

} // namespace orvo
