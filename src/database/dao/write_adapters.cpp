/*
 * Builds the SQL text for inserts, updates and deletes from a row given as column and value pairs.
 * Values stay out of the text: a question mark stands for each and the value is bound by position,
 * so marks and arguments must keep the same order. Table and column names cannot be bound, so they
 * are written into the text between backticks.
 */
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
    // Reached only by a value outside the enumerators; ABORT is also what SQLite does when no
    // conflict clause is given.
    return QStringLiteral("OR ABORT");
}

namespace dao_detail {
namespace {

QString quoted(const QString& name) {
    return QLatin1Char('`') + name + QLatin1Char('`');
}

void appendQuoted(QString& out, const QString& name) {
    out += QLatin1Char('`');
    out += name;
    out += QLatin1Char('`');
}

// "`a` = ?" for each name, joined by `separator`.
void appendAssignments(QString& out, const QStringList& names, QLatin1String separator) {
    // Names a and b with a comma separator give a = ?, b = ?, with the names in backticks. An
    // empty list appends nothing.
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (i > 0) {
            out += separator;
        }
        appendQuoted(out, names[i]);
        out += QLatin1String(" = ?");
    }
}

// The values of the key columns, in key order; a key missing from the row is a
// programming error of the DAO.
SqlArgs keyValues(const QStringList& keys, const ColumnValues& row) {
    SqlArgs values;
    for (const QString& key : keys) {
        // The comparison is case-sensitive, unlike column names in SQL, so a key must be spelled
        // exactly as in the row.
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
    QString condition;
    appendAssignments(condition, keys, QLatin1String(" AND "));
    return condition;
}

} // namespace

// The statement texts are built in one buffer: every write of a row makes its text again
// (the prepared statement is then found by it), on the database's worker.
QString insertSql(const QString& table, const ColumnValues& row, OnConflictStrategy strategy) {
    QString sql;
    // Only an estimate: a 5-letter table and 3 columns reserve 48 + 5 + 3 * 32 = 149 characters.
    // Longer names still fit, at the cost of another allocation.
    sql.reserve(48 + table.size() + qsizetype(row.size()) * 32);
    sql += QLatin1String("INSERT ");
    sql += conflictClause(strategy);
    sql += QLatin1String(" INTO ");
    appendQuoted(sql, table);
    sql += QLatin1String(" (");
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (i > 0) {
            sql += QLatin1String(", ");
        }
        appendQuoted(sql, row[i].first);
    }
    sql += QLatin1String(") VALUES (");
    for (std::size_t i = 0; i < row.size(); ++i) {
        // One mark per column in row order, so the caller must bind the row's values in that
        // order. Three columns give ?, ?, ?.
        sql += i > 0 ? QLatin1String(", ?") : QLatin1String("?");
    }
    sql += QLatin1Char(')');
    return sql;
}

Statement updateStatement(const QString& table, const QStringList& keys, const ColumnValues& row,
                          OnConflictStrategy strategy) {
    Statement statement;
    statement.args.reserve(row.size() + std::size_t(keys.size()));
    QString& sql = statement.sql;
    sql.reserve(48 + table.size() + qsizetype(row.size() + std::size_t(keys.size())) * 36);
    sql += QLatin1String("UPDATE ");
    sql += conflictClause(strategy);
    sql += QLatin1Char(' ');
    appendQuoted(sql, table);
    sql += QLatin1String(" SET ");
    // SET covers the whole row, key columns included; a key is assigned the same value that WHERE
    // looks for.
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (i > 0) {
            sql += QLatin1String(", ");
        }
        appendQuoted(sql, row[i].first);
        sql += QLatin1String(" = ?");
        statement.args.push_back(row[i].second);
    }
    // Key values go after the row's values because WHERE follows SET in the text. A row of id 7
    // and name x with the key id gives the arguments 7, x, 7.
    for (SqlValue& value : keyValues(keys, row)) {
        statement.args.push_back(std::move(value));
    }
    sql += QLatin1String(" WHERE ");
    appendAssignments(sql, keys, QLatin1String(" AND "));
    return statement;
}

// Only the key columns of the row count here; its other values are neither compared nor bound. The
// keys must name at least one column, since the text would otherwise end at WHERE and fail to
// prepare.
Statement deleteStatement(const QString& table, const QStringList& keys, const ColumnValues& row) {
    return Statement{QStringLiteral("DELETE FROM %1 WHERE %2").arg(quoted(table), keyCondition(keys)),
                     keyValues(keys, row)};
}

} // namespace dao_detail

// Numbering starts after the scalar arguments, which hold the marks 1 to scalarCount. With 2
// scalars and a list of 3 the result is ?3,?4,?5; a list size of 0 gives an empty string.
QString listPlaceholders(int scalarCount, int listSize) {
    QStringList marks;
    for (int i = 1; i <= listSize; ++i) {
        marks << QStringLiteral("?%1").arg(scalarCount + i);
    }
    return marks.join(QLatin1Char(','));
}

} // namespace orvo
