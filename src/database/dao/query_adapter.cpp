/*
 * Runs one statement on the executor and announces the written table to the change listener. Both
 * runClassified and queryNoReturn go through runAndAnnounce; the first hands back the rows, the
 * second drops the result.
 */
#include "database/dao/query_adapter.h"

namespace orvo {

Task<StatementResult> QueryAdapter::runAndAnnounce(QString sql, SqlArgs args) const {
    StatementResult result =
        co_await m_executor->run(Statement{std::move(sql), std::move(args)}, RunMode::queriesAndWrites);
    // An UPDATE or DELETE that matches no row has 0 changes and announces nothing, so live queries
    // do not run again for it.
    if (result.isWrite() && result.changes > 0 && m_changeListener) {
        m_executor->announce(m_changeListener, result.table);
    }
    co_return result;
}

Task<SqlRows> QueryAdapter::runClassified(QString sql, SqlArgs args) const {
    StatementResult result = co_await runAndAnnounce(std::move(sql), std::move(args));
    co_return std::move(result.rows);
}

Task<> QueryAdapter::queryNoReturn(QString sql, SqlArgs args) const {
    co_await runAndAnnounce(std::move(sql), std::move(args));
}

const std::shared_ptr<ChangeListener>& QueryAdapter::requireListener() const {
    if (!m_changeListener) {
        throw StateError(QStringLiteral("Live queries need a change listener"));
    }
    return m_changeListener;
}

LiveQuery<int>::Filter QueryAdapter::concerning(QString queryableName, bool isView) {
    // An announcement names the written table, which does not tell which views read from it, so a
    // view accepts every name.
    if (isView) {
        return [](const QString&) { return true; };
    }
    // Table names in SQL ignore case.
    return [queryableName = std::move(queryableName)](const QString& table) {
        return table.compare(queryableName, Qt::CaseInsensitive) == 0;
    };
}

} // namespace orvo
