/*
 * Turns integer lists and text-keyed maps into JSON text for one column and back. Both decoders
 * check the shape of the parsed value and throw JsonReadError on a mismatch, so a caller gets a
 * whole value or an error.
 */
#include "database/converters/column_converters.h"

namespace orvo {

QString ListIntConverter::encode(const std::vector<std::int64_t>& values) {
    Json array = Json::array();
    for (std::int64_t value : values) {
        array.push_back(value);
    }
    return json::dump(array);
}

std::vector<std::int64_t> ListIntConverter::decode(const QString& text) {
    const Json array = json::parse(text);
    if (!array.is_array()) {
        throw JsonReadError(QStringLiteral("list"), QStringLiteral("is not a JSON array"));
    }
    std::vector<std::int64_t> values;
    values.reserve(array.size());
    for (const Json& element : array) {
        // The test looks at the JSON number type, not the value: 2 passes, while 2.0 is a float
        // and fails the whole list.
        if (!element.is_number_integer()) {
            throw JsonReadError(QStringLiteral("list"),
                                QStringLiteral("holds a value that is not an integer"));
        }
        values.push_back(element.get<std::int64_t>());
    }
    return values;
}

QString MapStringDynamicConverter::encode(const Json& map) {
    return json::dump(map);
}

Json MapStringDynamicConverter::decode(const QString& text) {
    Json map = json::parse(text);
    if (!map.is_object()) {
        throw JsonReadError(QStringLiteral("map"), QStringLiteral("is not a JSON object"));
    }
    return map;
}

} // namespace orvo
