#pragma once

#include "database/dao/query_adapter.h"
#include "database/dao/write_adapters.h"
#include "database/entities/quick_message_entity.h"

#include <QCoro/QCoroTask>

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
    QCoro::Task<std::vector<QuickMessageEntity>> findAll(QString search) const;
    // Announces nothing.
    QCoro::Task<> deleteAll() const;
    QCoro::Task<std::int64_t> upsert(QuickMessageEntity entity) const;
    QCoro::Task<> upsertAll(std::vector<QuickMessageEntity> entities) const;
    QCoro::Task<> deleteEntity(QuickMessageEntity entity) const;

private:
    QueryAdapter m_queryAdapter;
    InsertionAdapter<QuickMessageEntity> m_insertion;
    DeletionAdapter<QuickMessageEntity> m_deletion;
};

} // namespace orvo
