#pragma once

#include "database/dao/query_adapter.h"
#include "database/dao/write_adapters.h"
#include "database/entities/call_entity.h"
#include "foundation/async/task.h"

#include <memory>
#include <vector>

namespace orvo {

// The data-access object of `calls`: no live queries, no updates or deletions;
// inserts announce "calls".
class CallDao {
public:
    CallDao(std::shared_ptr<DatabaseExecutor> executor, std::shared_ptr<ChangeListener> changeListener);

    // By the `initiated_at` text, highest first; NULL last.
    Task<std::vector<CallEntity>> findAll() const;
    // One batch of INSERT OR REPLACE by id.
    Task<> upsertAll(std::vector<CallEntity> calls) const;

private:
    QueryAdapter m_queryAdapter;
    InsertionAdapter<CallEntity> m_insertion;
};

} // namespace orvo
