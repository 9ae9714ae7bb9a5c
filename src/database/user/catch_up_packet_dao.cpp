/*
 * Stores catch-up packets, hands them out in a fixed order up to a limit, and deletes the ones
 * passed back. Both write adapters share the table name, row writer and change listener.
 */
#include "database/user/catch_up_packet_dao.h"

namespace orvo {
namespace {

const QString kTable = QStringLiteral("catch_up_packets");

CatchUpPacketEntity readCatchUpPacketRow(const SqlRow& row) {
    return CatchUpPacketEntity::fromDbMap(row);
}

ColumnValues writeCatchUpPacketRow(const CatchUpPacketEntity& entity) {
    return entity.toDbMap();
}

} // namespace

// The deletion adapter is given id as its key column.
CatchUpPacketDao::CatchUpPacketDao(std::shared_ptr<DatabaseExecutor> executor,
                                   std::shared_ptr<ChangeListener> changeListener)
    : m_queryAdapter(executor)
    , m_insertion(executor, kTable, &writeCatchUpPacketRow, changeListener)
    , m_deletion(executor, kTable, {QStringLiteral("id")}, &writeCatchUpPacketRow, changeListener) {}

Task<std::vector<std::int64_t>> CatchUpPacketDao::insertList(std::vector<CatchUpPacketEntity> packets) const {
    co_return co_await m_insertion.insertListAndReturnIds(std::move(packets), OnConflictStrategy::ignore);
}

Task<std::int64_t> CatchUpPacketDao::deleteList(std::vector<CatchUpPacketEntity> packets) const {
    co_return co_await m_deletion.removeList(std::move(packets));
}

// SQLite sorts nulls last in descending order, hence the explicit NULLS FIRST. Within one method,
// ordering fields 5, null and 9 come out as null, 9, 5; a limit of 2 returns null and 9.
Task<std::vector<CatchUpPacketEntity>> CatchUpPacketDao::getOrderedPacketsList(std::int64_t limit) const {
    co_return co_await m_queryAdapter.queryList<CatchUpPacketEntity>(
        QStringLiteral("SELECT * FROM catch_up_packets   ORDER BY method ASC, ordering_field DESC NULLS "
                       "FIRST   LIMIT ?1"),
        &readCatchUpPacketRow, {static_cast<long long>(limit)});
}

} // namespace orvo
