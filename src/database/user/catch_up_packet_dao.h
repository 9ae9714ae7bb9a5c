#pragma once

#include "database/dao/query_adapter.h"
#include "database/dao/write_adapters.h"
#include "database/entities/catch_up_packet_entity.h"
#include "foundation/async/task.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace orvo {

// The data-access object of `catch_up_packets`; inserts and deletes announce the
// table (the count streams watch it).
class CatchUpPacketDao {
public:
    CatchUpPacketDao(std::shared_ptr<DatabaseExecutor> executor,
                     std::shared_ptr<ChangeListener> changeListener);

    // One batch of INSERT OR IGNORE: a stored unique id stays as it was.
    Task<std::vector<std::int64_t>> insertList(std::vector<CatchUpPacketEntity> packets) const;
    // One batch; the number of rows deleted.
    Task<std::int64_t> deleteList(std::vector<CatchUpPacketEntity> packets) const;
    // Messages before statuses; within each, a null ordering field first, then the
    // highest first.
    Task<std::vector<CatchUpPacketEntity>> getOrderedPacketsList(std::int64_t limit) const;

private:
    QueryAdapter m_queryAdapter;
    InsertionAdapter<CatchUpPacketEntity> m_insertion;
    DeletionAdapter<CatchUpPacketEntity> m_deletion;
};

} // namespace orvo
