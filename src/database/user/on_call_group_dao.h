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

// The data-access object of `oncall_groups`; writes announce "oncall_groups".
// Status changes are single UPDATEs, so a row written meanwhile (a star) survives.
class OnCallGroupEntityDao {
public:
    OnCallGroupEntityDao(std::shared_ptr<DatabaseExecutor> executor,
                         std::shared_ptr<ChangeListener> changeListener);

    Task<std::int64_t> upsert(OnCallGroupEntity group) const;
    Task<> upsertAll(std::vector<OnCallGroupEntity> groups) const;
    // The given rows, one batch, one announcement (none for an empty list).
    Task<> deleteAll(std::vector<OnCallGroupEntity> groups) const;
    Task<> deleteByOrvoId(std::int64_t orvoId) const;
    Task<std::optional<OnCallGroupEntity>> findByOrvoId(std::int64_t orvoId) const;
    LiveQuery<std::optional<OnCallGroupEntity>> streamByOrvoId(std::int64_t orvoId) const;
    Task<std::vector<OnCallGroupEntity>> findAllByOrvoIds(std::vector<std::int64_t> orvoIds) const;
    Task<std::vector<OnCallGroupEntity>> findAllActive() const;
    Task<std::vector<OnCallGroupEntity>> findByStatus(ContactActivityStatus status) const;
    // Active groups whose member list holds the id.
    LiveQuery<std::vector<OnCallGroupEntity>> streamAllByMemberOrvoId(std::int64_t memberOrvoId) const;
    // Active groups whose name contains the pattern ("\" escapes).
    LiveQuery<std::vector<OnCallGroupEntity>> streamAllBySearch(QString text) const;
    // Every row in status `from` moves to `to`, in one statement.
    Task<> setContactsActivityStatus(int from, int to) const;
    // The rows with those ids get the status (chunked inside one transaction).
    Task<> setActivityStatus(std::vector<std::int64_t> orvoIds, ContactActivityStatus status) const;

private:
    std::shared_ptr<DatabaseExecutor> m_executor;
    std::shared_ptr<ChangeListener> m_changeListener;
    QueryAdapter m_queryAdapter;
    InsertionAdapter<OnCallGroupEntity> m_insertion;
    DeletionAdapter<OnCallGroupEntity> m_deletion;
};

} // namespace orvo
