/*
 * Converts a cloud-storage account between record, map and stored JSON text. All four values are
 * required on reading, and a null map or the text "null" gives no record instead of an error.
 */
#include "domain/contacts/pellary_account.h"

#include "domain/contacts/id_text.h"

namespace orvo {

std::optional<PellaryAccount> PellaryAccount::fromMap(const Json& map) {
    if (map.is_null()) {
        return std::nullopt;
    }
    json::requireObjectValue(map, "pellary account");
    // Filled by position: sipUri and email are both QString, so swapping their lines would compile
    // and exchange the values.
    return PellaryAccount{
        id_text::requireIntOrDigits(map, "orvo_id"),
        json::requireString(map, "sip_uri"),
        json::requireString(map, "email"),
        json::requireBool(map, "manager"),
    };
}

Json PellaryAccount::toMap() const {
    Json map = Json::object();
    map["orvo_id"] = orvoId;
    map["sip_uri"] = json::str(sipUri);
    map["email"] = json::str(email);
    map["manager"] = manager;
    return map;
}

std::optional<PellaryAccount> PellaryAccount::fromJson(const QString& text) {
    return fromMap(json::parse(text));
}

QString PellaryAccount::toJson() const {
    return json::dump(toMap());
}

} // namespace orvo
