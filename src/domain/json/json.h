#pragma once

#include "foundation/errors/exception.h"

#include <nlohmann/json.hpp>

#include <QString>

#include <optional>
#include <string_view>

namespace orvo {

// Every wire and stored JSON: keeps key order, and numbers keep their written
// form (a double 1.0 dumps as "1.0", 64-bit ids stay integers).
using Json = nlohmann::ordered_json;

// A map or JSON text that a record cannot be read from: a required key is
// missing, a value has the wrong type, or the text is not JSON.
class JsonReadError : public Exception {
public:
    JsonReadError(QString key, QString problem)
        : m_key(std::move(key))
        , m_problem(std::move(problem)) {}
    const QString& key() const { return m_key; }
    const QString& problem() const { return m_problem; }
    QString toString() const override;

private:
    QString m_key;
    QString m_problem;
};

namespace json {

// The fields of a JSON:API resource live under "attributes"; other maps hold
// them directly.
const Json& resource(const Json& map);

// Arrays and objects nest at most this deep in parsed or dumped JSON. Copying,
// comparing and dumping a value recurse once per level, so deeper input from
// the wire would exhaust the stack.
inline constexpr int kMaxDepth = 64;

// The one way wire and stored JSON text is read. Throws JsonReadError on
// malformed text or text nested deeper than kMaxDepth; the error's text names
// the byte offset and the input's length only, never the input itself.
Json parse(const QString& text);
Json parse(std::string_view text);
// The same, answering a discarded value (`is_discarded()`) instead of throwing.
Json parseOrDiscarded(std::string_view text);
Json parseOrDiscarded(const QString& text);
// Compact text, UTF-8, keys in insertion order. Throws JsonReadError for a
// value nested deeper than kMaxDepth.
QString dump(const Json& value);

inline Json str(const QString& text) {
    return text.toStdString();
}
inline Json str(const std::optional<QString>& text) {
    return text ? Json(text->toStdString()) : Json(nullptr);
}
QString toQString(const Json& value); // the value must be a string

// Typed reads. `require*` throw JsonReadError when the key is missing, null or
// of another type; `optional*` answer nullopt for a missing or null key and
// throw on another type. The map must be an object.
bool has(const Json& map, std::string_view key); // present and not null
const Json& require(const Json& map, std::string_view key);

QString requireString(const Json& map, std::string_view key);
std::optional<QString> optionalString(const Json& map, std::string_view key);
qint64 requireInt(const Json& map, std::string_view key);
std::optional<qint64> optionalInt(const Json& map, std::string_view key);
// The same for fields held as `int`: a value past int's range is an error, never
// narrowed.
int requireInt32(const Json& map, std::string_view key);
std::optional<int> optionalInt32(const Json& map, std::string_view key);
// Integers and reals are both accepted.
double requireDouble(const Json& map, std::string_view key);
std::optional<double> optionalDouble(const Json& map, std::string_view key);
bool requireBool(const Json& map, std::string_view key);
std::optional<bool> optionalBool(const Json& map, std::string_view key);
const Json& requireObject(const Json& map, std::string_view key);
const Json* optionalObject(const Json& map, std::string_view key);
const Json& requireArray(const Json& map, std::string_view key);
const Json* optionalArray(const Json& map, std::string_view key);

// What kind of value this is ("an integer", "a real number", "a map", ...), for
// error texts; never the value itself.
QLatin1String kindOf(const Json& value);

// Throws JsonReadError unless `value` is an object.
const Json& requireObjectValue(const Json& value, std::string_view what);

} // namespace json
} // namespace orvo
