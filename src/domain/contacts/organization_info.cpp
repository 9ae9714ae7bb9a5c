/*
 * Converts an organization's address and identifier between record, map and JSON text. Reading
 * takes the address nested or flat; writing is flat, and that form reads back through the
 * top-level branch.
 */
#include "domain/contacts/organization_info.h"

namespace orvo {

std::optional<OrganizationInfo> OrganizationInfo::fromMap(const Json& map) {
    if (map.is_null()) {
        return std::nullopt;
    }
    json::requireObjectValue(map, "organization info");
    const Json* business = json::optionalObject(map, "business_address");
    // One source serves all four address parts: when "business_address" is present but lacks
    // "city", the read throws even if the top level has a "city".
    const Json& parts = business ? *business : map;
    return OrganizationInfo{
        json::requireString(parts, "address"), json::requireString(parts, "city"),
        json::requireString(parts, "state"),   json::requireString(parts, "zip"),
        json::optionalString(map, "npi"),
    };
}

Json OrganizationInfo::toMap() const {
    Json map = Json::object();
    map["address"] = json::str(address);
    map["city"] = json::str(city);
    map["state"] = json::str(state);
    map["zip"] = json::str(zip);
    // Sits beside the address parts, at the level where fromMap looks for it.
    map["npi"] = json::str(npi);
    return map;
}

std::optional<OrganizationInfo> OrganizationInfo::fromJson(const QString& text) {
    return fromMap(json::parse(text));
}

QString OrganizationInfo::toJson() const {
    return json::dump(toMap());
}

} // namespace orvo
