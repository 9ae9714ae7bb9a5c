/*
 * Converts the SIP server settings between record, map and stored JSON text, with fromJson and
 * toJson going through the map methods.
 */
#include "domain/contacts/sip_info.h"

namespace orvo {

std::optional<SipInfo> SipInfo::fromMap(const Json& map) {
    if (map.is_null()) {
        return std::nullopt;
    }
    json::requireObjectValue(map, "sip info");
    // The port must be a JSON integer, unlike ids, which may be text. Its range is not checked
    // here.
    return SipInfo{
        json::requireInt(map, "port"),
        json::requireString(map, "transport"),
        json::requireString(map, "url"),
    };
}

Json SipInfo::toMap() const {
    Json map = Json::object();
    map["port"] = port;
    map["transport"] = json::str(transport);
    map["url"] = json::str(url);
    return map;
}

std::optional<SipInfo> SipInfo::fromJson(const QString& text) {
    return fromMap(json::parse(text));
}

QString SipInfo::toJson() const {
    return json::dump(toMap());
}

} // namespace orvo
