#pragma once

#include "database/dao/query_adapter.h"
#include "database/dao/write_adapters.h"
#include "database/entities/quick_message_entity.h"
#include "foundation/async/task.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace orvo {

// The data-access object of `quick_messages`: no live queries; writes through the
// adapters announce "quick_messages".
class QuickMessagesDao {
public:
    QuickMessagesDao(std::shared_ptr<DatabaseExecutor> executor,
                     std::shared_ptr<ChangeListener> changeListener);

    // `search` is a LIKE pattern fragment as given ("%" and "_" are wildcards, "\"
    // escapes them); highest id first.
    Task<std::vector<QuickMessageEntity>> findAll(QString search) const;
    // Announces nothing.
    Task<> deleteAll() const;
    Task<std::int64_t> upsert(QuickMessageEntity entity) const;
    Task<> upsertAll(std::vector<QuickMessageEntity> entities) const;
    // Deletes every stored quick message and inserts `entities`, in one transaction: a
    // failed insert keeps the stored list, and no reader sees it empty meanwhile.
    Task<> replaceAll(std::vector<QuickMessageEntity> entities) const;
    Task<> deleteEntity(QuickMessageEntity entity) const;

private:
    std::shared_ptr<DatabaseExecutor> m_executor;
    std::shared_ptr<ChangeListener> m_changeListener;
    QueryAdapter m_queryAdapter;
    InsertionAdapter<QuickMessageEntity> m_insertion;
    DeletionAdapter<QuickMessageEntity> m_deletion;
};

} // namespace orvo
