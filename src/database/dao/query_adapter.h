#pragma once

#include "database/changes/change_listener.h"
#include "database/changes/live_query.h"
#include "database/sqlite/database_executor.h"
#include "database/sqlite/sqlite_exception.h"
#include "foundation/async/run_on_worker.h"
#include "foundation/async/task.h"
#include "foundation/errors/argument_error.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <exception>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

namespace orvo {

template <typename T> using RowMapper = std::function<T(const SqlRow& row)>;

// Runs a data-access object's SQL. Every statement is classified while SQLite
// prepares it: a SELECT runs as a query; an INSERT, UPDATE or DELETE runs as that
// write and, when it changed rows and the adapter has a change listener, announces
// its table; any other statement is not run.
class QueryAdapter {
public:
    QueryAdapter(std::shared_ptr<DatabaseExecutor> executor,
                 std::shared_ptr<ChangeListener> changeListener = {})
        : m_executor(std::move(executor))
        , m_changeListener(std::move(changeListener)) {}

    // No row gives none; more than one row fails.
    template <typename T>
    Task<std::optional<T>> query(QString sql, RowMapper<T> mapper, SqlArgs args = {}) const {
        SqlRows rows = co_await runClassified(sql, std::move(args));
        if (rows.size() > 1) {
            throw StateError(QStringLiteral("Query returned more than one row for '%1'")
                                 .arg(SqliteException::sqlExcerpt(sql)));
        }
        if (rows.empty()) {
            co_return std::nullopt;
        }
        co_return mapper(rows.front());
    }

    // Where a list's rows become values. `pooled`: a result of kPooledRows rows or more,
    // read on the interface thread, is mapped on the worker pool so that thousands of rows
    // never hold a frame; the mapper must then touch nothing but its row. Anywhere else
    // (a grouped job on the database worker, which must never suspend) the rows are
    // mapped in place.
    enum class RowMapping { inPlace, pooled };
    static constexpr std::size_t kPooledRows = 256;

    template <typename T>
    Task<std::vector<T>> queryList(QString sql, RowMapper<T> mapper, SqlArgs args = {},
                                   RowMapping mapping = RowMapping::inPlace) const {
        StatementResult result =
            co_await m_executor->run(Statement{sql, std::move(args)}, RunMode::selectsOnly);
        if (result.kind != StatementKind::select) {
            throw StateError(
                QStringLiteral("Unsupported query \"%1\" for List return type. It should be SELECT, "
                               "since DELETE, UPDATE, INSERT returns `int` type.")
                    .arg(SqliteException::sqlExcerpt(sql)));
        }
        if (mapping == RowMapping::pooled && result.rows.size() >= kPooledRows && onInterfaceThread()) {
            co_return co_await mapRowsOnPool(std::move(result.rows), std::move(mapper));
        }
        co_return mapRows(result.rows, mapper);
    }

    // A statement without a result (a DELETE or UPDATE of a store, say).
    Task<> queryNoReturn(QString sql, SqlArgs args = {}) const;

    // Live forms: a view's query runs again on every announcement, a table's only on
    // its own name.
    template <typename T>
    LiveQuery<std::optional<T>> queryStream(QString sql, QString queryableName, bool isView,
                                            RowMapper<T> mapper, SqlArgs args = {}) const {
        return LiveQuery<std::optional<T>>(requireListener(), concerning(std::move(queryableName), isView),
                                           [self = *this, sql, mapper, args]() -> Task<std::optional<T>> {
                                               co_return co_await self.query<T>(sql, mapper, args);
                                           });
    }

    template <typename T>
    LiveQuery<std::vector<T>> queryListStream(QString sql, QString queryableName, bool isView,
                                              RowMapper<T> mapper, SqlArgs args = {},
                                              RowMapping mapping = RowMapping::inPlace) const {
        return LiveQuery<std::vector<T>>(
            requireListener(), concerning(std::move(queryableName), isView),
            [self = *this, sql, mapper, args, mapping]() -> Task<std::vector<T>> {
                co_return co_await self.queryList<T>(sql, mapper, args, mapping);
            });
    }

    const std::shared_ptr<DatabaseExecutor>& executor() const { return m_executor; }
    const std::shared_ptr<ChangeListener>& changeListener() const { return m_changeListener; }

protected:
    template <typename T> static std::vector<T> mapRows(const SqlRows& rows, const RowMapper<T>& mapper) {
        std::vector<T> values;
        values.reserve(rows.size());
        for (const SqlRow& row : rows) {
            values.push_back(mapper(row));
        }
        return values;
    }
    // Slices of at least kPooledRows rows mapped side by side on the pool, joined in row
    // order; the first slice's failure in row order is rethrown, as mapping in place would.
    template <typename T> static Task<std::vector<T>> mapRowsOnPool(SqlRows rows, RowMapper<T> mapper) {
        struct Slice {
            std::vector<T> values;
            std::exception_ptr error;
        };
        const auto shared = std::make_shared<const SqlRows>(std::move(rows));
        const auto pool =
            static_cast<std::size_t>(std::max(1, QThreadPool::globalInstance()->maxThreadCount()));
        const std::size_t slices = std::clamp<std::size_t>(shared->size() / kPooledRows, 1, pool);
        const std::size_t per = (shared->size() + slices - 1) / slices;
        // Each slice's work starts when its task is made; they are awaited in order.
        std::vector<Task<std::shared_ptr<Slice>>> pending;
        pending.reserve(slices);
        for (std::size_t begin = 0; begin < shared->size(); begin += per) {
            const std::size_t end = std::min(shared->size(), begin + per);
            pending.push_back(runOnWorker([shared, mapper, begin, end] {
                auto slice = std::make_shared<Slice>();
                try {
                    slice->values.reserve(end - begin);
                    for (std::size_t i = begin; i < end; ++i) {
                        slice->values.push_back(mapper((*shared)[i]));
                    }
                } catch (...) {
                    slice->error = std::current_exception();
                }
                return slice;
            }));
        }
        std::vector<std::shared_ptr<Slice>> done;
        done.reserve(pending.size());
        for (Task<std::shared_ptr<Slice>>& task : pending) {
            std::shared_ptr<Slice> slice = co_await std::move(task);
            done.push_back(std::move(slice));
        }
        std::vector<T> values;
        values.reserve(shared->size());
        for (const std::shared_ptr<Slice>& slice : done) {
            if (slice->error) {
                std::rethrow_exception(slice->error);
            }
            std::move(slice->values.begin(), slice->values.end(), std::back_inserter(values));
        }
        co_return values;
    }
    static bool onInterfaceThread() {
        const QCoreApplication* app = QCoreApplication::instance();
        return app != nullptr && QThread::currentThread() == app->thread();
    }

    Task<StatementResult> runAndAnnounce(QString sql, SqlArgs args) const;
    Task<SqlRows> runClassified(QString sql, SqlArgs args) const;
    const std::shared_ptr<ChangeListener>& requireListener() const;
    static LiveQuery<int>::Filter concerning(QString queryableName, bool isView);

    std::shared_ptr<DatabaseExecutor> m_executor;
    std::shared_ptr<ChangeListener> m_changeListener;
};

// The raw-query stream adapter of a database: live queries over views and joins
// that run again when any of the tables they name is announced.
class ExtendedQueryAdapter : public QueryAdapter {
public:
    using QueryAdapter::QueryAdapter;

    template <typename T>
    LiveQuery<std::vector<T>> queryViewListStream(QString sql, RowMapper<T> mapper, QStringList tables,
                                                  SqlArgs args = {},
                                                  RowMapping mapping = RowMapping::inPlace) const {
        return LiveQuery<std::vector<T>>(
            requireListener(), concerningAny(std::move(tables)),
            [self = *this, sql, mapper, args, mapping]() -> Task<std::vector<T>> {
                co_return co_await self.queryList<T>(sql, mapper, args, mapping);
            });
    }

    // Takes no arguments: the SQL must be complete and hold no outside values.
    template <typename T>
    LiveQuery<std::optional<T>> queryViewStream(QString sql, RowMapper<T> mapper, QStringList tables) const {
        return LiveQuery<std::optional<T>>(requireListener(), concerningAny(std::move(tables)),
                                           [self = *this, sql, mapper]() -> Task<std::optional<T>> {
                                               co_return co_await self.query<T>(sql, mapper);
                                           });
    }

private:
    static LiveQuery<int>::Filter concerningAny(QStringList tables) {
        return [tables = std::move(tables)](const QString& table) {
            return tables.contains(table, Qt::CaseInsensitive);
        };
    }
};

} // namespace orvo
