#pragma once

#include <QString>

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace orvo::enum_names {

// Name tables for enumerations stored by index: entry i names the value with
// index i, so a table must list the values in declaration order.
template <std::size_t N> using Table = std::array<std::string_view, N>;

inline QString text(std::string_view name) {
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

// The value's name ("sent"); empty for a value outside the table.
template <typename E, std::size_t N> QString name(const Table<N>& names, E value) {
    const auto index = static_cast<std::size_t>(value);
    return index < N ? text(names[index]) : QString();
}

// The printed form of a value: the enumeration's name, a point and the value's
// name ("ChatMessageStatus.sent").
template <typename E, std::size_t N>
QString qualified(std::string_view enumName, const Table<N>& names, E value) {
    return text(enumName) + QLatin1Char('.') + name(names, value);
}

// The value whose name equals `name` exactly (case-sensitive), if any.
template <typename E, std::size_t N> std::optional<E> find(const Table<N>& names, const QString& name) {
    for (std::size_t i = 0; i < N; ++i) {
        if (name == QLatin1String(names[i].data(), static_cast<qsizetype>(names[i].size()))) {
            return static_cast<E>(i);
        }
    }
    return std::nullopt;
}

} // namespace orvo::enum_names
