#pragma once

#include "foundation/errors/argument_error.h"

#include <QString>

#include <array>
#include <cstddef>

namespace orvo {

// Enumerations that carry a text value and are looked up by it. The table
// lists every value's text in the enumeration's order; a lookup of any other
// text fails like a search with no match.
template <typename E, std::size_t N> struct ConvertibleEnumTable {
    std::array<const char*, N> values;

    QString valueOf(E value) const { return QString::fromLatin1(values.at(static_cast<std::size_t>(value))); }

    // The first value whose text equals `text`; StateError "No element" otherwise.
    E fromValue(const QString& text) const {
        for (std::size_t i = 0; i < N; ++i) {
            if (text == QLatin1String(values[i])) {
                return static_cast<E>(i);
            }
        }
        throw StateError(QStringLiteral("No element"));
    }
};

} // namespace orvo
