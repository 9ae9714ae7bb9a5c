/*
 * Renders a SQLite value as text for messages and reads typed values out of a result row by column
 * name. A typed read goes through require, which finds the column's position and returns the
 * stored value; the getter then checks its type, and a mismatch ends in wrongType. The optional
 * getters turn NULL into an empty optional, but a missing column still throws.
 */
#include "database/sqlite/sql_value.h"

namespace orvo {

QString SqlValue::debugText() const {
    return std::visit(
        [](const auto& value) -> QString {
            using V = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<V, std::monostate>) {
                return QStringLiteral("NULL");
            } else if constexpr (std::is_same_v<V, std::int64_t>) {
                return QString::number(value);
            } else if constexpr (std::is_same_v<V, double>) {
                // Seventeen significant digits keep different doubles apart, so 0.1 prints as
                // 0.10000000000000001.
                return QString::number(value, 'g', 17);
            } else if constexpr (std::is_same_v<V, QString>) {
                return QLatin1Char('\'') + value + QLatin1Char('\'');
            } else {
                return QStringLiteral("<blob of %1 bytes>").arg(value.size());
            }
        },
        m_value);
}

const QStringList& SqlRow::columns() const {
    // A default-built row has no column list, so the returned reference needs an object that
    // outlives the call.
    static const QStringList none;
    return m_columns ? *m_columns : none;
}

int SqlRow::indexOf(const QString& column) const {
    return m_columns ? static_cast<int>(m_columns->indexOf(column)) : -1;
}

SqlValue SqlRow::value(const QString& column) const {
    int index = indexOf(column);
    return index < 0 ? SqlValue() : m_values[static_cast<std::size_t>(index)];
}

const SqlValue& SqlRow::require(const QString& column) const {
    int index = indexOf(column);
    if (index < 0) {
        throw SqlRowReadError(QStringLiteral("column \"%1\" is missing").arg(column));
    }
    // The index is not checked against m_values, so a row must hold as many values as columns. The
    // reference lasts only as long as those values.
    return m_values[static_cast<std::size_t>(index)];
}

namespace {

[[noreturn]] void wrongType(const QString& column, const char* expected, const SqlValue& value) {
    // One arg call fills all three places, so a "%3" inside a stored text is printed as it is, not
    // replaced.
    throw SqlRowReadError(QStringLiteral("column \"%1\" holds %2, expected %3")
                              .arg(column, value.debugText(), QLatin1String(expected)));
}

} // namespace

std::int64_t SqlRow::integer(const QString& column) const {
    const SqlValue& value = require(column);
    if (!value.isInteger()) {
        wrongType(column, "an integer", value);
    }
    return value.integer();
}

std::optional<std::int64_t> SqlRow::optionalInteger(const QString& column) const {
    const SqlValue& value = require(column);
    if (value.isNull()) {
        return std::nullopt;
    }
    if (!value.isInteger()) {
        wrongType(column, "an integer or NULL", value);
    }
    return value.integer();
}

double SqlRow::real(const QString& column) const {
    const SqlValue& value = require(column);
    if (value.isReal()) {
        return value.real();
    }
    // An INTEGER is accepted too: 3 reads as 3.0, and beyond 2^53 the conversion may round.
    if (value.isInteger()) {
        return static_cast<double>(value.integer());
    }
    wrongType(column, "a number", value);
}

QString SqlRow::text(const QString& column) const {
    const SqlValue& value = require(column);
    if (!value.isText()) {
        wrongType(column, "a text", value);
    }
    return value.text();
}

std::optional<QString> SqlRow::optionalText(const QString& column) const {
    const SqlValue& value = require(column);
    if (value.isNull()) {
        return std::nullopt;
    }
    if (!value.isText()) {
        wrongType(column, "a text or NULL", value);
    }
    return value.text();
}

bool SqlRow::boolean(const QString& column) const {
    // NULL throws here rather than reading as false.
    return integer(column) != 0;
}

std::optional<bool> SqlRow::optionalBoolean(const QString& column) const {
    auto value = optionalInteger(column);
    // Tests for presence, not for zero: a stored 0 goes on and gives false.
    if (!value) {
        return std::nullopt;
    }
    return *value != 0;
}

} // namespace orvo
