#include "database/user/catch_up_packet_dao.h"

namespace orvo {
namespace {

const QString kTable = QStringLiteral("catch_up_packets");

CatchUpPacketEntity readRow(const SqlRow& row) {
    return CatchUpPacketEntity::fromDbMap(row);
}

ColumnValues writeRow(const CatchUpPacketEntity& entity) {
    return entity.toDbMap();
}

} // namespace

CatchUpPacketDao::CatchUpPacketDao(std::shared_ptr<DatabaseExecutor> executor,
                                   std::shared_ptr<ChangeListener> changeListener)
    : m_queryAdapter(executor)
    , m_insertion(executor, kTable, &writeRow, changeListener)
    , m_deletion(executor, kTable, {QStringLiteral("id")}, &writeRow, changeListener) {}

Task<std::vector<std::int64_t>> CatchUpPacketDao::insertList(std::vector<CatchUpPacketEntity> packets) const {
    co_return co_await m_insertion.insertListAndReturnIds(std::move(packets), OnConflictStrategy::ignore);
}

Task<std::int64_t> CatchUpPacketDao::deleteList(std::vector<CatchUpPacketEntity> packets) const {
    co_return co_await m_deletion.removeList(std::move(packets));
}

Task<std::vector<CatchUpPacketEntity>> CatchUpPacketDao::getOrderedPacketsList(std::int64_t limit) const {
    co_return co_await m_queryAdapter.queryList<CatchUpPacketEntity>(
        QStringLiteral("SELECT * FROM catch_up_packets   ORDER BY method ASC, ordering_field DESC NULLS "
                       "FIRST   LIMIT ?1"),
        &readRow, {static_cast<long long>(limit)});
}

} // namespace orvo
