#include "database/dao/write_adapters.h"

#include "foundation/errors/argument_error.h"

namespace orvo {

QString conflictClause(OnConflictStrategy strategy) {
    switch (strategy) {
    case OnConflictStrategy::replace:
        return QStringLiteral("OR REPLACE");
    case OnConflictStrategy::rollback:
        return QStringLiteral("OR ROLLBACK");
    case OnConflictStrategy::abort:
        return QStringLiteral("OR ABORT");
    case OnConflictStrategy::fail:
        return QStringLiteral("OR FAIL");
    case OnConflictStrategy::ignore:
        return QStringLiteral("OR IGNORE");
    }
    return QStringLiteral("OR ABORT");
}

namespace dao_detail {
namespace {

QString quoted(const QString& name) {
    return QLatin1Char('`') + name + QLatin1Char('`');
}

// The values of the key columns, in key order; a key missing from the row is a
// programming error of the DAO.
SqlArgs keyValues(const QStringList& keys, const ColumnValues& row) {
    SqlArgs values;
    for (const QString& key : keys) {
        auto found =
            std::find_if(row.begin(), row.end(), [&](const auto& column) { return column.first == key; });
        if (found == row.end()) {
            throw ArgumentError(QStringLiteral("key column %1 is not in the row").arg(key));
        }
        values.push_back(found->second);
    }
    return values;
}

QString keyCondition(const QStringList& keys) {
    QStringList parts;
    for (const QString& key : keys) {
        parts << quoted(key) + QStringLiteral(" = ?");
    }
    return parts.join(QStringLiteral(" AND "));
}

} // namespace

QString insertSql(const QString& table, const ColumnValues& row, OnConflictStrategy strategy) {
    QStringList columns;
    QStringList marks;
    for (const auto& column : row) {
        columns << quoted(column.first);
        marks << QStringLiteral("?");
    }
    return QStringLiteral("INSERT %1 INTO %2 (%3) VALUES (%4)")
        .arg(conflictClause(strategy), quoted(table), columns.join(QStringLiteral(", ")),
             marks.join(QStringLiteral(", ")));
}

Statement updateStatement(const QString& table, const QStringList& keys, const ColumnValues& row,
                          OnConflictStrategy strategy) {
    QStringList sets;
    Statement statement;
    for (const auto& [column, value] : row) {
        sets << quoted(column) + QStringLiteral(" = ?");
        statement.args.push_back(value);
    }
    for (SqlValue& value : keyValues(keys, row)) {
        statement.args.push_back(std::move(value));
    }
    statement.sql = QStringLiteral("UPDATE %1 %2 SET %3 WHERE %4")
                        .arg(conflictClause(strategy), quoted(table), sets.join(QStringLiteral(", ")),
                             keyCondition(keys));
    return statement;
}

Statement deleteStatement(const QString& table, const QStringList& keys, const ColumnValues& row) {
    return Statement{QStringLiteral("DELETE FROM %1 WHERE %2").arg(quoted(table), keyCondition(keys)),
                     keyValues(keys, row)};
}

} // namespace dao_detail

QString listPlaceholders(int scalarCount, int listSize) {
    QStringList marks;
    for (int i = 1; i <= listSize; ++i) {
        marks << QStringLiteral("?%1").arg(scalarCount + i);
    }
    return marks.join(QLatin1Char(','));
}

} // namespace orvo
