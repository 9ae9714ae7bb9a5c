#pragma once

#include "database/sqlite/sql_value.h"
#include "foundation/async/task.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvo {

class ChangeListener;

// What a statement is, as SQLite's authorizer reported it while preparing it.
enum class StatementKind { select, insert, update, remove, other };

enum class RunMode {
    // Runs whatever the statement is (schema work, pragmas, migrations).
    any,
    // Runs only SELECT, INSERT, UPDATE and DELETE; anything else is not run.
    queriesAndWrites,
    // Runs only a SELECT.
    selectsOnly,
};

struct StatementResult {
    StatementKind kind = StatementKind::other;
    // The table a write changes (empty for other kinds).
    QString table;
    // False when the statement was not run (a kind that the run mode excludes).
    bool ran = true;
    // Rows changed by a write.
    std::int64_t changes = 0;
    // The new row id of an INSERT that inserted a row, else 0.
    std::int64_t insertId = 0;
    SqlRows rows;

    bool isWrite() const {
        return kind == StatementKind::insert || kind == StatementKind::update ||
               kind == StatementKind::remove;
    }
};

class DatabaseExecutor;
using TransactionBody = std::function<Task<>(DatabaseExecutor&)>;

// Runs statements on one connection: the connection itself, or a transaction on it
// (whose statements join the transaction). Everything is awaited on the interface
// thread; the statements run on the connection's worker, one after another.
class DatabaseExecutor : public std::enable_shared_from_this<DatabaseExecutor> {
public:
    virtual ~DatabaseExecutor() = default;

    virtual Task<StatementResult> run(Statement statement, RunMode mode = RunMode::any) = 0;
    // Runs the statements as one unit: all or none (a transaction of its own, or a
    // savepoint inside the enclosing transaction).
    virtual Task<std::vector<StatementResult>> batch(std::vector<Statement> statements) = 0;
    // Runs `body` in a transaction. Other callers' statements wait until it ends;
    // statements issued through the executor given to `body` join it, and so does a
    // transaction started on that executor. A failure rolls everything back.
    virtual Task<> transaction(TransactionBody body) = 0;
    // Announces a table change on `listener`: at once on the connection, at the commit
    // of the outermost transaction inside one (and never when it rolls back). A
    // transaction's announcements reach each listener as one group naming every table
    // once.
    virtual void announce(const std::shared_ptr<ChangeListener>& listener, const QString& table) = 0;
    virtual bool isInTransaction() const = 0;
    // The file path of the connection.
    virtual QString path() const = 0;

    // Helpers over run().
    Task<> execute(QString sql, SqlArgs args = {});
    Task<SqlRows> rawQuery(QString sql, SqlArgs args = {});
    Task<std::int64_t> rawInsert(QString sql, SqlArgs args = {});
    // The number of rows changed by an UPDATE or DELETE.
    Task<std::int64_t> rawUpdate(QString sql, SqlArgs args = {});
    Task<int> userVersion();
};

} // namespace orvo
