#pragma once

#include "database/sqlite/sql_value.h"
#include "domain/json/json.h"
#include "foundation/errors/argument_error.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>
#include <type_traits>
#include <vector>

namespace orvo {

// Column encodings of values SQLite cannot hold directly. Stateless; `encode`
// gives the column value, `decode` reads it back and throws on a value it cannot
// read, so the row read fails as a whole.

// An enumeration stored by its index in declaration order; `kCount` values.
template <typename E, int kCount>
requires std::is_enum_v<E>
struct IndexEnumConverter {
    static std::int64_t encode(E value) { return static_cast<std::int64_t>(value); }
    static E decode(std::int64_t index) {
        if (index < 0 || index >= kCount) {
            throw ArgumentError(
                QStringLiteral("%1 is not a valid index (0 to %2)").arg(index).arg(kCount - 1));
        }
        return static_cast<E>(index);
    }
};

// The same, mapping an absent value to NULL and back.
template <typename E, int kCount>
requires std::is_enum_v<E>
struct NullableIndexEnumConverter {
    static SqlValue encode(const std::optional<E>& value) {
        return value ? SqlValue(static_cast<long long>(*value)) : SqlValue();
    }
    static std::optional<E> decode(const std::optional<std::int64_t>& index) {
        if (!index) {
            return std::nullopt;
        }
        return IndexEnumConverter<E, kCount>::decode(*index);
    }
};

// Milliseconds since 1970-01-01 UTC; read back as a UTC time.
struct DateTimeConverter {
    static std::int64_t encode(const QDateTime& time) { return time.toMSecsSinceEpoch(); }
    static QDateTime decode(std::int64_t milliseconds) {
        return QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC);
    }
};

struct NullableDateTimeConverter {
    static SqlValue encode(const std::optional<QDateTime>& time) {
        return time ? SqlValue(static_cast<long long>(DateTimeConverter::encode(*time))) : SqlValue();
    }
    static std::optional<QDateTime> decode(const std::optional<std::int64_t>& milliseconds) {
        if (!milliseconds) {
            return std::nullopt;
        }
        return DateTimeConverter::decode(*milliseconds);
    }
};

// A list of integers as a JSON array text.
struct ListIntConverter {
    static QString encode(const std::vector<std::int64_t>& values);
    static std::vector<std::int64_t> decode(const QString& text);
};

// A text-keyed map as a JSON object text (insertion order kept).
struct MapStringDynamicConverter {
    static QString encode(const Json& map);
    static Json decode(const QString& text);
};

} // namespace orvo
