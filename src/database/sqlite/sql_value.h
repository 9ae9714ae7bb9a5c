#pragma once

#include "foundation/errors/exception.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace orvo {

// One SQLite value: NULL, INTEGER, REAL, TEXT or BLOB. Booleans are stored as 1 or 0.
class SqlValue {
public:
    using Storage = std::variant<std::monostate, std::int64_t, double, QString, QByteArray>;

    SqlValue() = default;
    SqlValue(std::nullptr_t) {} // NOLINT
    SqlValue(int value)
        : m_value(std::int64_t{value}) {} // NOLINT
    SqlValue(long value)
        : m_value(std::int64_t{value}) {} // NOLINT
    SqlValue(long long value)
        : m_value(std::int64_t{value}) {} // NOLINT
    SqlValue(unsigned value)
        : m_value(std::int64_t{value}) {} // NOLINT
    SqlValue(bool value)
        : m_value(std::int64_t{value ? 1 : 0}) {} // NOLINT
    SqlValue(double value)
        : m_value(value) {} // NOLINT
    SqlValue(QString value)
        : m_value(std::move(value)) {} // NOLINT
    SqlValue(const char* value)
        : m_value(QString::fromUtf8(value)) {} // NOLINT
    SqlValue(QByteArray value)
        : m_value(std::move(value)) {}                              // NOLINT
    template <typename T> SqlValue(const std::optional<T>& value) { // NOLINT
        if (value) {
            *this = SqlValue(*value);
        }
    }

    bool isNull() const { return std::holds_alternative<std::monostate>(m_value); }
    bool isInteger() const { return std::holds_alternative<std::int64_t>(m_value); }
    bool isReal() const { return std::holds_alternative<double>(m_value); }
    bool isText() const { return std::holds_alternative<QString>(m_value); }
    bool isBlob() const { return std::holds_alternative<QByteArray>(m_value); }

    std::int64_t integer() const { return std::get<std::int64_t>(m_value); }
    double real() const { return std::get<double>(m_value); }
    const QString& text() const { return std::get<QString>(m_value); }
    const QByteArray& blob() const { return std::get<QByteArray>(m_value); }
    const Storage& storage() const { return m_value; }

    // A short form for messages and test output ("NULL", "12", "'abc'").
    QString debugText() const;

    bool operator==(const SqlValue&) const = default;

private:
    Storage m_value;
};

using SqlArgs = std::vector<SqlValue>;

// One SQL text with its positional arguments (?1, ?2 or ?).
struct Statement {
    QString sql;
    SqlArgs args;
};

// A row or a column read failed: the column is missing or holds another type.
class SqlRowReadError : public Exception {
public:
    explicit SqlRowReadError(QString message)
        : m_message(std::move(message)) {}
    const QString& message() const { return m_message; }
    QString toString() const override { return QStringLiteral("SqlRowReadError: ") + m_message; }

private:
    QString m_message;
};

// One result row: values by column name. Typed getters throw SqlRowReadError when
// the column is missing or of another type, so a mapper fails as a whole.
class SqlRow {
public:
    SqlRow() = default;
    SqlRow(std::shared_ptr<const QStringList> columns, std::vector<SqlValue> values)
        : m_columns(std::move(columns))
        , m_values(std::move(values)) {}

    const QStringList& columns() const;
    const std::vector<SqlValue>& values() const { return m_values; }
    bool contains(const QString& column) const { return indexOf(column) >= 0; }
    // The value of a column; NULL when the column is missing.
    SqlValue value(const QString& column) const;

    std::int64_t integer(const QString& column) const;
    std::optional<std::int64_t> optionalInteger(const QString& column) const;
    double real(const QString& column) const;
    QString text(const QString& column) const;
    std::optional<QString> optionalText(const QString& column) const;
    // Any non-zero integer reads as true.
    bool boolean(const QString& column) const;
    std::optional<bool> optionalBoolean(const QString& column) const;

private:
    int indexOf(const QString& column) const;
    const SqlValue& require(const QString& column) const;

    std::shared_ptr<const QStringList> m_columns;
    std::vector<SqlValue> m_values;
};

using SqlRows = std::vector<SqlRow>;

// A column name and its value, in table order: what a write adapter writes.
using ColumnValues = std::vector<std::pair<QString, SqlValue>>;

} // namespace orvo
