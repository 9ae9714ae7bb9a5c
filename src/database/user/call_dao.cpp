/*
 * Reads and writes whole call rows through two adapters on one executor, with CallEntity
 * converting to and from column maps.
 */
#include "database/user/call_dao.h"

namespace orvo {
namespace {

CallEntity readRow(const SqlRow& row) {
    return CallEntity::fromDbMap(row);
}

ColumnValues writeRow(const CallEntity& call) {
    return call.toDbMap();
}

} // namespace

// Only the insertion adapter gets the listener, since reading changes nothing; the executor is
// copied into both adapters.
CallDao::CallDao(std::shared_ptr<DatabaseExecutor> executor, std::shared_ptr<ChangeListener> changeListener)
    : m_queryAdapter(executor)
    , m_insertion(executor, QStringLiteral("calls"), &writeRow, std::move(changeListener)) {}

Task<std::vector<CallEntity>> CallDao::findAll() const {
    co_return co_await m_queryAdapter.queryList<CallEntity>(
        QStringLiteral("SELECT * FROM calls   ORDER BY initiated_at DESC"), &readRow);
}

Task<> CallDao::upsertAll(std::vector<CallEntity> calls) const {
    co_await m_insertion.insertList(std::move(calls), OnConflictStrategy::replace);
}

} // namespace orvo
