/*
 * Reads and writes JSON text and gives records typed access to their maps. Text is scanned for
 * nesting depth before the parser sees it, and values are checked again before they are dumped.
 * Every keyed read goes through find, which treats a null value like a missing key; the require
 * functions turn that into an error and the optional ones into an empty answer. Failures surface
 * as JsonReadError, whose texts name keys, kinds and positions but not the values read.
 */
#include "domain/json/json.h"

#include <limits>
#include <utility>
#include <vector>

namespace orvo {

QString JsonReadError::toString() const {
    return QStringLiteral("JsonReadError: ") + m_problem + QStringLiteral(" (key \"") + m_key +
           QStringLiteral("\")");
}

namespace json {
namespace {

QString keyText(std::string_view key) {
    return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
}

} // namespace

QLatin1String kindOf(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null:
        return QLatin1String("null");
    case Json::value_t::boolean:
        return QLatin1String("a boolean");
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return QLatin1String("an integer");
    case Json::value_t::number_float:
        return QLatin1String("a real number");
    case Json::value_t::string:
        return QLatin1String("a string");
    case Json::value_t::array:
        return QLatin1String("a list");
    case Json::value_t::object:
        return QLatin1String("a map");
    // Reached by a discarded value, such as a failed parseOrDiscarded answers, and by binary
    // values.
    default:
        return QLatin1String("an unreadable value");
    }
}

namespace {

[[noreturn]] void wrongType(std::string_view key, const char* expected, const Json& value) {
    throw JsonReadError(keyText(key),
                        QStringLiteral("expected %1, found %2").arg(QLatin1String(expected), kindOf(value)));
}

// Answers null for both a missing key and a null value. A map that is not an object throws, so
// even the optional reads fail on one. The pointer leads into the map and lasts only as long as
// that entry does.
const Json* find(const Json& map, std::string_view key) {
    if (!map.is_object()) {
        throw JsonReadError(keyText(key), QStringLiteral("expected a map, found %1").arg(kindOf(map)));
    }
    const auto it = map.find(key);
    if (it == map.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

} // namespace

// An "attributes" value that is not an object is ignored and the map itself is answered. So {"id":
// "7", "attributes": {"name": "A"}} gives the inner map, but with "attributes": null it gives the
// outer one. The result refers into the argument, which must outlive it.
const Json& resource(const Json& map) {
    if (map.is_object()) {
        const auto it = map.find("attributes");
        if (it != map.end() && it->is_object()) {
            return *it;
        }
    }
    return map;
}

namespace {

// Counts nesting outside strings, so the limit holds before the parser builds
// anything. Malformed text is left to the parser. Answers the offset of the
// first bracket past the limit, or -1.
qsizetype tooDeepAt(std::string_view text) {
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                // Skips the escaped character, so the quote in \" does not end the string and
                // brackets after it are still taken as text.
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // 64 open brackets pass; the 65th is reported.
            if (++depth > kMaxDepth) {
                return static_cast<qsizetype>(i);
            }
        } else if (c == ']' || c == '}') {
            // A stray closer can take the depth below zero. That does no harm, since the parser
            // stops with an error at that bracket and builds nothing after it.
            --depth;
        }
    }
    return -1;
}

// The parser's own message quotes what it last read, which may be a token or a
// PIN from a damaged stored record; only the position goes out.
[[noreturn]] void malformed(const char* what, qsizetype at, size_t length) {
    throw JsonReadError(QString(), QStringLiteral("%1 at byte %2 of %3")
                                       .arg(QLatin1String(what))
                                       .arg(at)
                                       .arg(static_cast<qsizetype>(length)));
}

// Walks the value with its own list of pending nodes instead of recursion, so a very deep value
// cannot exhaust the stack while being measured. Each entry's depth is the number of containers
// around it.
bool nestsDeeperThanLimit(const Json& value) {
    std::vector<std::pair<const Json*, int>> pending{{&value, 0}};
    while (!pending.empty()) {
        // Copied, not referenced, because pop_back destroys the entry.
        const auto [current, depth] = pending.back();
        pending.pop_back();
        if (!current->is_structured()) {
            continue;
        }
        // Counts the container itself: the 64th level has depth 63 and passes, the 65th has 64 and
        // fails. Scalars were skipped above and add no level.
        if (depth + 1 > kMaxDepth) {
            return true;
        }
        for (const Json& child : *current) {
            pending.emplace_back(&child, depth + 1);
        }
    }
    return false;
}

} // namespace

Json parse(std::string_view text) {
    // Must come before parsing, so that too deep a value is never built.
    if (const qsizetype at = tooDeepAt(text); at >= 0) {
        malformed("JSON nested too deep", at, text.size());
    }
    try {
        return Json::parse(text);
    } catch (const Json::parse_error& e) {
        malformed("malformed JSON", static_cast<qsizetype>(e.byte), text.size());
    } catch (const Json::exception&) {
        // Other library errors carry no byte position, so -1 stands in for it. Catching them here
        // keeps JsonReadError the one error type callers see for bad text.
        malformed("malformed JSON", -1, text.size());
    }
}

Json parse(const QString& text) {
    // Offsets in the error count bytes of this UTF-8 copy, which differ from QString positions
    // once the text holds non-ASCII characters.
    const std::string utf8 = text.toStdString();
    return parse(std::string_view(utf8));
}

Json parseOrDiscarded(std::string_view text) {
    if (tooDeepAt(text) >= 0) {
        return Json(Json::value_t::discarded);
    }
    // With exceptions switched off, the parser answers a discarded value for malformed text, the
    // same answer as for text nested too deep.
    return Json::parse(text, nullptr, false);
}

Json parseOrDiscarded(const QString& text) {
    const std::string utf8 = text.toStdString();
    return parseOrDiscarded(std::string_view(utf8));
}

QString dump(const Json& value) {
    if (nestsDeeperThanLimit(value)) {
        throw JsonReadError(QString(), QStringLiteral("JSON value nested too deep to write"));
    }
    // An indent of -1 gives one compact line. The replace handler writes U+FFFD for invalid UTF-8
    // bytes, where the default handler would throw.
    return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

QString toQString(const Json& value) {
    if (!value.is_string()) {
        // There is no key at this point, so the error carries an empty one.
        wrongType("", "a string", value);
    }
    return QString::fromStdString(value.get_ref<const std::string&>());
}

bool has(const Json& map, std::string_view key) {
    return find(map, key) != nullptr;
}

// The reference points into the map, so do not pass a temporary map and keep the result.
const Json& require(const Json& map, std::string_view key) {
    const Json* value = find(map, key);
    if (!value) {
        throw JsonReadError(keyText(key), QStringLiteral("missing required value"));
    }
    return *value;
}

QString requireString(const Json& map, std::string_view key) {
    const Json& value = require(map, key);
    if (!value.is_string()) {
        wrongType(key, "a string", value);
    }
    return QString::fromStdString(value.get_ref<const std::string&>());
}

std::optional<QString> optionalString(const Json& map, std::string_view key) {
    // Only absence is decided here; a present value takes the strict read, so a wrong type throws
    // instead of passing for absent. The other optional reads work the same way.
    if (!find(map, key)) {
        return std::nullopt;
    }
    return requireString(map, key);
}

qint64 requireInt(const Json& map, std::string_view key) {
    const Json& value = require(map, key);
    // Judged by the stored kind, not the value: 5 passes, but 5.0 is a real number and is refused.
    if (!value.is_number_integer()) {
        wrongType(key, "an integer", value);
    }
    // The parser stores non-negative integers as unsigned, so 9223372036854775808 would pass the
    // kind check and turn negative in the conversion below.
    if (value.is_number_unsigned() && value.get<quint64>() > quint64(std::numeric_limits<qint64>::max())) {
        throw JsonReadError(keyText(key),
                            QStringLiteral("expected an integer, found one past the 64-bit range"));
    }
    return value.get<qint64>();
}

std::optional<qint64> optionalInt(const Json& map, std::string_view key) {
    if (!find(map, key)) {
        return std::nullopt;
    }
    return requireInt(map, key);
}

int requireInt32(const Json& map, std::string_view key) {
    const qint64 value = requireInt(map, key);
    // Compared while still 64 bits wide: 2147483648 is refused here, whereas the cast alone would
    // change its value.
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
        throw JsonReadError(keyText(key),
                            QStringLiteral("expected an integer, found one past the 32-bit range"));
    }
    return static_cast<int>(value);
}

std::optional<int> optionalInt32(const Json& map, std::string_view key) {
    if (!find(map, key)) {
        return std::nullopt;
    }
    return requireInt32(map, key);
}

double requireDouble(const Json& map, std::string_view key) {
    const Json& value = require(map, key);
    if (!value.is_number()) {
        wrongType(key, "a number", value);
    }
    // Integers beyond 2^53 may lose their last digits as a double; read ids with requireInt.
    return value.get<double>();
}

std::optional<double> optionalDouble(const Json& map, std::string_view key) {
    if (!find(map, key)) {
        return std::nullopt;
    }
    return requireDouble(map, key);
}

bool requireBool(const Json& map, std::string_view key) {
    const Json& value = require(map, key);
    if (!value.is_boolean()) {
        wrongType(key, "a boolean", value);
    }
    return value.get<bool>();
}

std::optional<bool> optionalBool(const Json& map, std::string_view key) {
    if (!find(map, key)) {
        return std::nullopt;
    }
    return requireBool(map, key);
}

const Json& requireObject(const Json& map, std::string_view key) {
    const Json& value = require(map, key);
    if (!value.is_object()) {
        wrongType(key, "a map", value);
    }
    return value;
}

const Json* optionalObject(const Json& map, std::string_view key) {
    // The pointer leads into the map, and null means missing or null; a value of another type
    // throws in requireObject.
    return find(map, key) ? &requireObject(map, key) : nullptr;
}

const Json& requireArray(const Json& map, std::string_view key) {
    const Json& value = require(map, key);
    if (!value.is_array()) {
        wrongType(key, "a list", value);
    }
    return value;
}

const Json* optionalArray(const Json& map, std::string_view key) {
    return find(map, key) ? &requireArray(map, key) : nullptr;
}

// For values not reached by a key, such as list elements; `what` takes the key's place in the
// error. Answers the same reference, so the call can be used inline.
const Json& requireObjectValue(const Json& value, std::string_view what) {
    if (!value.is_object()) {
        wrongType(what, "a map", value);
    }
    return value;
}

} // namespace json
} // namespace orvo
