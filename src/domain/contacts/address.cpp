/*
 * Converts a postal address between its record, its JSON map and stored JSON text. fromJson parses
 * text and hands it to fromMap, and toJson dumps what toMap builds, so the four keys are handled
 * in the two map methods alone.
 */
#include "domain/contacts/address.h"

namespace orvo {

std::optional<Address> Address::fromMap(const Json& map) {
    if (map.is_null()) {
        return std::nullopt;
    }
    json::requireObjectValue(map, "address");
    // The values fill the fields by position, so their order must follow the declaration: all four
    // are QString, and a swapped pair would still compile.
    return Address{
        json::requireString(map, "address"),
        json::requireString(map, "city"),
        json::requireString(map, "state"),
        json::requireString(map, "zip"),
    };
}

Json Address::toMap() const {
    Json map = Json::object();
    map["address"] = json::str(address);
    map["city"] = json::str(city);
    map["state"] = json::str(state);
    map["zip"] = json::str(zip);
    return map;
}

std::optional<Address> Address::fromJson(const QString& text) {
    return fromMap(json::parse(text));
}

QString Address::toJson() const {
    return json::dump(toMap());
}

} // namespace orvo
