#pragma once

#include "database/changes/change_listener.h"
#include "database/dao/query_adapter.h"
#include "database/dao/write_adapters.h"
#include "database/sqlite/database_executor.h"
#include "foundation/async/task.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace orvo::contact_dao {

// Ids per statement: well under SQLite's bound-parameter limit (32,766), so a list
// of any length runs as several statements inside one transaction.
inline constexpr std::size_t kIdChunk = 5000;

inline SqlArgs idArgs(const std::vector<std::int64_t>& ids, SqlArgs head = {}) {
    head.reserve(head.size() + ids.size());
    for (std::int64_t id : ids) {
        head.emplace_back(static_cast<long long>(id));
    }
    return head;
}

// `prefix` + the placeholders after `scalars` + `suffix`, for one chunk of ids.
inline Statement inStatement(const QString& prefix, const QString& suffix, const SqlArgs& scalars,
                             const std::vector<std::int64_t>& ids) {
    return Statement{
        prefix + listPlaceholders(static_cast<int>(scalars.size()), static_cast<int>(ids.size())) + suffix,
        idArgs(ids, scalars)};
}

// Splits `ids` into chunks (an empty list gives one empty chunk, so IN () still runs).
inline std::vector<std::vector<std::int64_t>> chunks(const std::vector<std::int64_t>& ids) {
    std::vector<std::vector<std::int64_t>> parts;
    if (ids.empty()) {
        parts.emplace_back();
        return parts;
    }
    for (std::size_t start = 0; start < ids.size(); start += kIdChunk) {
        const std::size_t end = std::min(ids.size(), start + kIdChunk);
        parts.emplace_back(ids.begin() + static_cast<std::ptrdiff_t>(start),
                           ids.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return parts;
}

// Runs a write statement; announces its table when rows changed and a listener is
// given. The number of changed rows.
inline Task<std::int64_t> write(std::shared_ptr<DatabaseExecutor> executor,
                                std::shared_ptr<ChangeListener> listener, Statement statement) {
    StatementResult result = co_await executor->run(std::move(statement), RunMode::queriesAndWrites);
    if (result.isWrite() && result.changes > 0 && listener) {
        executor->announce(listener, result.table);
    }
    co_return result.changes;
}

// One chunked write (an UPDATE ... IN list), all chunks in one transaction.
inline Task<std::int64_t> writeChunked(std::shared_ptr<DatabaseExecutor> executor,
                                       std::shared_ptr<ChangeListener> listener, QString prefix,
                                       QString suffix, SqlArgs scalars, std::vector<std::int64_t> ids) {
    if (ids.size() <= kIdChunk) {
        co_return co_await write(executor, listener, inStatement(prefix, suffix, scalars, ids));
    }
    std::int64_t changes = 0;
    co_await executor->transaction([&](DatabaseExecutor& transaction) -> Task<> {
        auto inner = transaction.shared_from_this();
        for (const std::vector<std::int64_t>& part : chunks(ids)) {
            const std::int64_t written =
                co_await write(inner, listener, inStatement(prefix, suffix, scalars, part));
            changes += written;
        }
    });
    co_return changes;
}

// One chunked list read, all chunks in one transaction so they see one state.
template <typename T>
Task<std::vector<T>> readChunked(std::shared_ptr<DatabaseExecutor> executor, QString prefix, QString suffix,
                                 SqlArgs scalars, std::vector<std::int64_t> ids, RowMapper<T> mapper) {
    if (ids.size() <= kIdChunk) {
        const QueryAdapter adapter(executor);
        const Statement statement = inStatement(prefix, suffix, scalars, ids);
        co_return co_await adapter.queryList<T>(statement.sql, mapper, statement.args);
    }
    std::vector<T> all;
    co_await executor->transaction([&](DatabaseExecutor& transaction) -> Task<> {
        const QueryAdapter adapter(transaction.shared_from_this());
        for (const std::vector<std::int64_t>& part : chunks(ids)) {
            const Statement statement = inStatement(prefix, suffix, scalars, part);
            std::vector<T> rows = co_await adapter.queryList<T>(statement.sql, mapper, statement.args);
            all.insert(all.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
        }
    });
    co_return all;
}

} // namespace orvo::contact_dao
