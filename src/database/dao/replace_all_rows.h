#pragma once

#include "database/sqlite/database_executor.h"
#include "foundation/async/task.h"

#include <memory>
#include <utility>
#include <vector>

namespace orvo {

class ChangeListener;

// Deletes every row of `Dao`'s table and upserts `rows`, in one transaction: a failed
// upsert keeps the stored rows, and no reader sees the table empty meanwhile. `Dao` is
// built over the transaction with the caller's change listener and has `deleteAll()` and
// `upsertAll(std::vector<Row>)`.
template <class Dao, class Row>
Task<> replaceAllRows(std::shared_ptr<DatabaseExecutor> executor, std::shared_ptr<ChangeListener> listener,
                      std::vector<Row> rows) {
    co_await executor->transaction([&rows, listener](DatabaseExecutor& transaction) -> Task<> {
        const Dao dao(transaction.shared_from_this(), listener);
        co_await dao.deleteAll();
        co_await dao.upsertAll(std::move(rows));
    });
}

} // namespace orvo
