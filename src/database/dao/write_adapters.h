/*
 * Turns typed items into parameterized SQL writes on one table and tells a change listener about
 * them. Each adapter runs an item through the row builder, has a helper in dao_detail or its own
 * build make the Statement, and awaits the executor: run for one statement, batch for several. The
 * announcement comes after that await, so a write that throws there announces nothing. Adapters
 * keep no state between calls beyond what the constructor stored. Their tasks use the adapter
 * again after suspending, so it has to outlive each task it started.
 */
#pragma once

#include "database/changes/change_listener.h"
#include "database/sqlite/database_executor.h"
#include "foundation/async/task.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace orvo {

// SQLite's conflict clauses, in this order.
enum class OnConflictStrategy { replace, rollback, abort, fail, ignore };

QString conflictClause(OnConflictStrategy strategy); // "OR REPLACE", ...

// The order of the returned pairs matters for inserts: InsertionAdapter binds the values in
// exactly this order, next to SQL made from the same row.
template <typename T> using RowBuilder = std::function<ColumnValues(const T& item)>;

namespace dao_detail {
QString insertSql(const QString& table, const ColumnValues& row, OnConflictStrategy strategy);
Statement updateStatement(const QString& table, const QStringList& keys, const ColumnValues& row,
                          OnConflictStrategy strategy);
Statement deleteStatement(const QString& table, const QStringList& keys, const ColumnValues& row);
} // namespace dao_detail

// What the three write adapters share: the connection, the table, the row builder
// and the change listener (none for the app database, whose writes are not announced).
template <typename T> class WriteAdapterBase {
public:
    WriteAdapterBase(std::shared_ptr<DatabaseExecutor> executor, QString table, RowBuilder<T> toRow,
                     std::shared_ptr<ChangeListener> changeListener)
        : m_executor(std::move(executor))
        , m_table(std::move(table))
        , m_toRow(std::move(toRow))
        , m_changeListener(std::move(changeListener)) {}

protected:
    // Queues nothing when there is no listener. Derived adapters call it as this->announce(),
    // because names from a base class that depends on T are not found without this->.
    void announce() const {
        if (m_changeListener) {
            m_executor->announce(m_changeListener, m_table);
        }
    }

    std::shared_ptr<DatabaseExecutor> m_executor;
    QString m_table;
    RowBuilder<T> m_toRow;
    // Null means that the writes of this adapter are not announced.
    std::shared_ptr<ChangeListener> m_changeListener;
};

template <typename T> class InsertionAdapter : public WriteAdapterBase<T> {
public:
    using WriteAdapterBase<T>::WriteAdapterBase;

    // The new row id (0 when nothing was inserted); the table is announced otherwise.
    Task<std::int64_t> insert(T item, OnConflictStrategy strategy) const {
        // The item is a by-value parameter, so the coroutine owns it and the caller's object may
        // go away while the task is suspended.
        Statement statement = build(item, strategy);
        StatementResult result = co_await this->m_executor->run(std::move(statement));
        if (result.insertId != 0) {
            this->announce();
        }
        co_return result.insertId;
    }

    // One batch; one announcement unless the list is empty.
    Task<> insertList(std::vector<T> items, OnConflictStrategy strategy) const {
        // Shares the whole path with the id-returning variant and drops the ids.
        co_await insertListAndReturnIds(std::move(items), strategy);
    }

    // Gives one id for each result of the executor, in the order of the results. An empty list
    // returns early with no statement and no announcement.
    Task<std::vector<std::int64_t>> insertListAndReturnIds(std::vector<T> items,
                                                           OnConflictStrategy strategy) const {
        if (items.empty()) {
            co_return std::vector<std::int64_t>{};
        }
        if (items.size() == 1) {
            // One single-row statement is all or nothing by itself; a batch would add a
            // savepoint, which inside a transaction copies every page it changes first.
            StatementResult result = co_await this->m_executor->run(build(items.front(), strategy));
            // Announced without looking at the id, as on the batch path below; only insert makes
            // the announcement depend on it.
            this->announce();
            co_return std::vector<std::int64_t>{result.insertId};
        }
        std::vector<Statement> statements;
        statements.reserve(items.size());
        for (const T& item : items) {
            statements.push_back(build(item, strategy));
        }
        std::vector<StatementResult> results = co_await this->m_executor->batch(std::move(statements));
        std::vector<std::int64_t> ids;
        ids.reserve(results.size());
        for (const StatementResult& result : results) {
            ids.push_back(result.insertId);
        }
        // A single announcement covers the whole list: 50 items give one batch and one call here,
        // after all results are in.
        this->announce();
        co_return ids;
    }

private:
    // Makes one INSERT with its arguments. A row of three columns gives SQL for three columns and
    // three args in the same order.
    Statement build(const T& item, OnConflictStrategy strategy) const {
        ColumnValues row = this->m_toRow(item);
        // The SQL has to be made first, since it reads the row whose values the loop below moves
        // out.
        Statement statement{dao_detail::insertSql(this->m_table, row, strategy), {}};
        statement.args.reserve(row.size());
        for (auto& [column, value] : row) {
            statement.args.push_back(std::move(value));
        }
        return statement;
    }
};

// Updates all columns of the rows whose key columns equal the item's.
template <typename T> class UpdateAdapter : public WriteAdapterBase<T> {
public:
    // Leaving out the listener gives an adapter that writes silently. The keys name the columns
    // that pick the rows to update, so the row builder has to supply them too.
    UpdateAdapter(std::shared_ptr<DatabaseExecutor> executor, QString table, QStringList keys,
                  RowBuilder<T> toRow, std::shared_ptr<ChangeListener> changeListener = {})
        : WriteAdapterBase<T>(std::move(executor), std::move(table), std::move(toRow),
                              std::move(changeListener))
        , m_keys(std::move(keys)) {}

    // Returns the number of changed rows. With 0, when no row had the item's keys, nothing is
    // announced.
    Task<std::int64_t> update(T item, OnConflictStrategy strategy) const {
        Statement statement =
            dao_detail::updateStatement(this->m_table, m_keys, this->m_toRow(item), strategy);
        StatementResult result = co_await this->m_executor->run(std::move(statement));
        if (result.changes > 0) {
            this->announce();
        }
        co_return result.changes;
    }

    // Makes one statement per item and returns the sum of their changes. Results of 1, 0 and 2
    // changed rows give 3.
    Task<std::int64_t> updateList(std::vector<T> items, OnConflictStrategy strategy) const {
        if (items.empty()) {
            co_return 0;
        }
        std::vector<Statement> statements;
        statements.reserve(items.size());
        for (const T& item : items) {
            statements.push_back(
                dao_detail::updateStatement(this->m_table, m_keys, this->m_toRow(item), strategy));
        }
        std::vector<StatementResult> results = co_await this->m_executor->batch(std::move(statements));
        std::int64_t changes = 0;
        for (const StatementResult& result : results) {
            changes += result.changes;
        }
        // Announced for each non-empty list, even when the sum is 0, unlike update.
        this->announce();
        co_return changes;
    }

private:
    QStringList m_keys;
};

// Deletes the rows whose key columns equal the item's.
template <typename T> class DeletionAdapter : public WriteAdapterBase<T> {
public:
    DeletionAdapter(std::shared_ptr<DatabaseExecutor> executor, QString table, QStringList keys,
                    RowBuilder<T> toRow, std::shared_ptr<ChangeListener> changeListener = {})
        : WriteAdapterBase<T>(std::move(executor), std::move(table), std::move(toRow),
                              std::move(changeListener))
        , m_keys(std::move(keys)) {}

    // The whole item is turned into a row, although the statement is meant to match on the key
    // columns only. Announces just when at least one row went away.
    Task<std::int64_t> remove(T item) const {
        Statement statement = dao_detail::deleteStatement(this->m_table, m_keys, this->m_toRow(item));
        StatementResult result = co_await this->m_executor->run(std::move(statement));
        if (result.changes > 0) {
            this->announce();
        }
        co_return result.changes;
    }

    // Follows the same path as updateList: an empty list returns 0 at once, otherwise one batch,
    // one announcement whatever the sum, and the total of deleted rows.
    Task<std::int64_t> removeList(std::vector<T> items) const {
        if (items.empty()) {
            co_return 0;
        }
        std::vector<Statement> statements;
        statements.reserve(items.size());
        for (const T& item : items) {
            statements.push_back(dao_detail::deleteStatement(this->m_table, m_keys, this->m_toRow(item)));
        }
        std::vector<StatementResult> results = co_await this->m_executor->batch(std::move(statements));
        std::int64_t changes = 0;
        for (const StatementResult& result : results) {
            changes += result.changes;
        }
        this->announce();
        co_return changes;
    }

private:
    QStringList m_keys;
};

// Expands a list parameter of a DAO method: the elements take the numbers after the
// `scalarCount` scalar parameters, as "?n" joined by "," ("?2,?3,?4").
QString listPlaceholders(int scalarCount, int listSize);

} // namespace orvo
