/*
 * Buffers catch-up packets in the user database and reports live how many wait per SIP method. The
 * list operations convert between the callers' QList and the DAO's std::vector and leave the SQL
 * to the DAO. The counts are built here as SQL on the user query adapter and run again when the
 * packet table is announced as changed.
 */
#include "database/repositories/catch_up_packets_repository.h"

#include "database/service/database_service.h"

#include <vector>

namespace orvo {

Task<QList<std::int64_t>> CatchUpPacketsRepository::insertList(QList<CatchUpPacketEntity> packets) {
    const std::shared_ptr<UserDatabase> database = DatabaseService::userDatabase();
    const std::vector<std::int64_t> ids = co_await database->catchUpPacketDao().insertList(
        std::vector<CatchUpPacketEntity>(packets.begin(), packets.end()));
    co_return QList<std::int64_t>(ids.begin(), ids.end());
}

Task<QList<CatchUpPacketEntity>> CatchUpPacketsRepository::getOrderedPacketsList(std::int64_t limit) {
    const std::shared_ptr<UserDatabase> database = DatabaseService::userDatabase();
    const std::vector<CatchUpPacketEntity> rows =
        co_await database->catchUpPacketDao().getOrderedPacketsList(limit);
    co_return QList<CatchUpPacketEntity>(rows.begin(), rows.end());
}

Task<std::int64_t> CatchUpPacketsRepository::deleteList(QList<CatchUpPacketEntity> packets) {
    const std::shared_ptr<UserDatabase> database = DatabaseService::userDatabase();
    co_return co_await database->catchUpPacketDao().deleteList(
        std::vector<CatchUpPacketEntity>(packets.begin(), packets.end()));
}

LiveQuery<std::optional<std::int64_t>>
CatchUpPacketsRepository::streamPacketsCountByMethod(SipMethod method) {
    // Takes the adapter of the user who is signed in at this moment.
    const std::shared_ptr<ExtendedQueryAdapter> adapter = DatabaseService::userQueryAdapter();
    // Only the method's index goes into the text.
    const QString sql =
        QStringLiteral("      SELECT COUNT(id) as count FROM catch_up_packets\n      WHERE method = ") +
        QString::number(static_cast<int>(method)) + QStringLiteral("\n      ");
    // COUNT without GROUP BY gives one row even for an empty table, so an empty buffer is reported
    // as 0 and not as none. The table name at the end decides which changes re-run the count.
    LiveQuery<std::optional<std::int64_t>> counts = adapter->queryViewStream<std::int64_t>(
        sql, [](const SqlRow& row) { return row.optionalInteger("count").value_or(0); },
        {QStringLiteral("catch_up_packets")});
    return counts;
}

LiveQuery<std::optional<std::int64_t>> CatchUpPacketsRepository::streamNotifyPacketsCount() {
    return streamPacketsCountByMethod(SipMethod::notify);
}

LiveQuery<std::optional<std::int64_t>> CatchUpPacketsRepository::streamMessagePacketsCount() {
    return streamPacketsCountByMethod(SipMethod::message);
}

} // namespace orvo
