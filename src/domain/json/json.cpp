#include "domain/json/json.h"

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

[[noreturn]] void wrongType(std::string_view key, const char* expected, const Json& value) {
    throw JsonReadError(keyText(key), QStringLiteral("expected %1, found %2")
                                          .arg(QLatin1String(expected), QLatin1String(value.type_name())));
}

const Json* find(const Json& map, std::string_view key) {
    if (!map.is_object()) {
        throw JsonReadError(keyText(key),
                            QStringLiteral("expected a map, found %1").arg(QLatin1String(map.type_name())));
    }
    const auto it = map.find(key);
    if (it == map.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

} // namespace

const Json& resource(const Json& map) {
    if (map.is_object()) {
        const auto it = map.find("attributes");
        if (it != map.end() && it->is_object()) {
            return *it;
        }
    }
    return map;
}

Json parse(std::string_view text) {
    try {
        return Json::parse(text);
    } catch (const Json::parse_error& e) {
        throw JsonReadError(QString(), QStringLiteral("malformed JSON: ") + QString::fromUtf8(e.what()));
    }
}

Json parse(const QString& text) {
    const std::string utf8 = text.toStdString();
    return parse(std::string_view(utf8));
}

QString dump(const Json& value) {
    return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

QString toQString(const Json& value) {
    if (!value.is_string()) {
        wrongType("", "a string", value);
    }
    return QString::fromStdString(value.get_ref<const std::string&>());
}

bool has(const Json& map, std::string_view key) {
    return find(map, key) != nullptr;
}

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
    if (!find(map, key)) {
        return std::nullopt;
    }
    return requireString(map, key);
}

qint64 requireInt(const Json& map, std::string_view key) {
    const Json& value = require(map, key);
    if (!value.is_number_integer()) {
        wrongType(key, "an integer", value);
    }
    return value.get<qint64>();
}

std::optional<qint64> optionalInt(const Json& map, std::string_view key) {
    if (!find(map, key)) {
        return std::nullopt;
    }
    return requireInt(map, key);
}

double requireDouble(const Json& map, std::string_view key) {
    const Json& value = require(map, key);
    if (!value.is_number()) {
        wrongType(key, "a number", value);
    }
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

const Json& requireObjectValue(const Json& value, std::string_view what) {
    if (!value.is_object()) {
        wrongType(what, "a map", value);
    }
    return value;
}

} // namespace json
} // namespace orvo
