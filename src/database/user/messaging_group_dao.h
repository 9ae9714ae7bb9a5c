#pragma once

#include "database/changes/change_listener.h"
#include "database/changes/live_query.h"
#include "database/dao/query_adapter.h"
#include "database/dao/write_adapters.h"
#include "database/entities/group_entities.h"
#include "foundation/async/task.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace orvo {

// The data-access object of `messaging_groups`; writes announce "messaging_groups".
class MessagingGroupDao {
public:
    MessagingGroupDao(std::shared_ptr<DatabaseExecutor> executor,
                      std::shared_ptr<ChangeListener> changeListener);

    Task<> upsert(MessagingGroupEntity group) const;
    Task<std::int64_t> deleteEntity(MessagingGroupEntity group) const;
    Task<std::optional<MessagingGroupEntity>> findByOrvoId(std::int64_t orvoId) const;
    LiveQuery<std::optional<MessagingGroupEntity>> streamByOrvoId(std::int64_t orvoId) const;
    Task<std::vector<MessagingGroupEntity>> findAllByOrvoIds(std::vector<std::int64_t> orvoIds) const;
    Task<std::vector<MessagingGroupEntity>> findAllActive() const;
    // Names that are empty or spaces only (TRIM removes spaces only).
    Task<std::vector<MessagingGroupEntity>> findGroupsWithEmptyName() const;
    // Groups of every status whose member list holds the id (given as decimal text).
    Task<std::vector<MessagingGroupEntity>> findByMemberOrvoId(QString memberOrvoId) const;

private:
    std::shared_ptr<DatabaseExecutor> m_executor;
    QueryAdapter m_queryAdapter;
    InsertionAdapter<MessagingGroupEntity> m_insertion;
    DeletionAdapter<MessagingGroupEntity> m_deletion;
};

} // namespace orvo
