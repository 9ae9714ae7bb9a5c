#pragma once

#include "database/dao/query_adapter.h"
#include "database/dao/write_adapters.h"
#include "database/entities/change_notification_entity.h"
#include "foundation/async/task.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace orvo {

// The data-access object of `change_notifications`, the queue of server change
// notifications: no live queries; inserts and deletes announce the table.
class ChangeNotificationDao {
public:
    ChangeNotificationDao(std::shared_ptr<DatabaseExecutor> executor,
                          std::shared_ptr<ChangeListener> changeListener);

    // INSERT OR REPLACE: a row with the same coalescing key goes, the new one gets a
    // new, higher id.
    Task<std::int64_t> upsert(ChangeNotificationEntity entity) const;
    // One batch; the ids in list order.
    Task<std::vector<std::int64_t>> upsertAll(std::vector<ChangeNotificationEntity> entities) const;
    // The number of rows deleted (0 when already gone).
    Task<std::int64_t> deleteEntity(ChangeNotificationEntity entity) const;
    // Preferential rows first, then arrival order.
    Task<std::vector<ChangeNotificationEntity>> getChangeNotifications(std::int64_t limit) const;

private:
    QueryAdapter m_queryAdapter;
    InsertionAdapter<ChangeNotificationEntity> m_insertion;
    DeletionAdapter<ChangeNotificationEntity> m_deletion;
};

} // namespace orvo
