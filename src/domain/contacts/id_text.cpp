/*
 * Reads ids that may arrive as JSON integers or as decimal text, and gives the text form of JSON
 * values.
 */
#include "domain/contacts/id_text.h"

namespace orvo::id_text {

std::optional<qint64> parse(const QString& text) {
    bool ok = false;
    // Blanks are trimmed first, so " 42 " gives 42; an empty text, "12a" or a number beyond 64
    // bits clears ok and gives nullopt.
    const qint64 value = text.trimmed().toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

qint64 requireIntOrDigits(const Json& map, std::string_view key) {
    const Json& value = json::require(map, key);
    // Only true integers pass here: 12.0 is a floating-point value and falls through to the last
    // throw.
    if (value.is_number_integer()) {
        return json::requireInt(map, key);
    }
    if (value.is_string()) {
        if (const auto parsed = parse(json::toQString(value))) {
            return *parsed;
        }
        throw JsonReadError(QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())),
                            QStringLiteral("expected a number as text, found a text that is not one"));
    }
    throw JsonReadError(QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())),
                        QStringLiteral("expected an integer or its text, found %1").arg(json::kindOf(value)));
}

QString textOf(const Json& value) {
    // A string is returned without the quotes that dump would add, so parse can read it.
    return value.is_string() ? json::toQString(value) : json::dump(value);
}

} // namespace orvo::id_text
