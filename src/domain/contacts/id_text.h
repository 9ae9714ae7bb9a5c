#pragma once

#include "domain/json/json.h"

#include <QString>

#include <optional>

namespace orvo::id_text {

// Ids that the REST API sends either as JSON integers or as decimal text.

// A decimal integer (optional sign, surrounding blanks ignored), or nullopt.
std::optional<qint64> parse(const QString& text);

// The value under `key` as an integer or a string of digits; throws
// JsonReadError when it is missing, null, another type or not a number.
qint64 requireIntOrDigits(const Json& map, std::string_view key);

// The text form of any JSON value: a string as it stands, anything else as its
// JSON text ("12", "true", "null").
QString textOf(const Json& value);

} // namespace orvo::id_text
