#pragma once

#include <QString>

#include <optional>
#include <utility>

namespace orvo {

// Tells an explicit empty value from an absent argument in copy operations:
// a copyWith parameter of type `std::optional<Optional<T>>` keeps the field
// when it is nullopt, clears it for an empty Optional, and sets it otherwise.
template <typename T> class Optional {
public:
    Optional() = default;
    explicit Optional(std::optional<T> value)
        : m_value(std::move(value)) {}

    const std::optional<T>& value() const { return m_value; }
    bool operator==(const Optional&) const = default;

    // "Optional(" followed by the value and ")"; `describe` gives the value's text.
    template <typename Describe> QString toString(Describe describe) const {
        return QStringLiteral("Optional(") + (m_value ? describe(*m_value) : QStringLiteral("null")) +
               QLatin1Char(')');
    }

    // The field value after applying an optional replacement.
    static std::optional<T> apply(const std::optional<Optional<T>>& replacement,
                                  const std::optional<T>& current) {
        return replacement ? replacement->value() : current;
    }

private:
    std::optional<T> m_value;
};

template <typename T> Optional<T> toOptional(T value) {
    return Optional<T>(std::optional<T>(std::move(value)));
}

// The empty Optional for an absent value, else one holding it.
template <typename T> Optional<T> toOptionalNull(std::optional<T> value) {
    return Optional<T>(std::move(value));
}

} // namespace orvo
