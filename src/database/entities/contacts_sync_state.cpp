/*
 * Converts the sync progress to and from a flat JSON object. Both directions use the same literal
 * key names, so a key renamed on one side alone would read back as its default without an error.
 */
#include "database/entities/contacts_sync_state.h"

#include "domain/json/json.h"

namespace orvo {

QString ContactsSyncState::toJson() const {
    Json map = Json::object();
    map["orgGroupsSynced"] = orgGroupsSynced;
    map["rolesSynced"] = rolesSynced;
    map["msgGroupsSynced"] = msgGroupsSynced;
    map["onCallGroupsSynced"] = onCallGroupsSynced;
    map["contactsSynced"] = contactsSynced;
    map["lastPageSynced"] = lastPageSynced;
    map["totalPagesToSync"] = totalPagesToSync;
    return json::dump(map);
}

// No text is passed on as no state, which callers can tell apart from a stored state whose flags
// are all false.
std::optional<ContactsSyncState> ContactsSyncState::fromJson(const std::optional<QString>& text) {
    if (!text) {
        return std::nullopt;
    }
    const Json map = json::requireObjectValue(json::parse(*text), "contacts sync state");
    // A state written by an earlier version may lack keys: each reads as its default,
    // so the sync goes on instead of failing at every start.
    ContactsSyncState state;
    state.orgGroupsSynced = json::optionalBool(map, "orgGroupsSynced").value_or(false);
    state.rolesSynced = json::optionalBool(map, "rolesSynced").value_or(false);
    state.msgGroupsSynced = json::optionalBool(map, "msgGroupsSynced").value_or(false);
    state.onCallGroupsSynced = json::optionalBool(map, "onCallGroupsSynced").value_or(false);
    state.contactsSynced = json::optionalBool(map, "contactsSynced").value_or(false);
    // A missing page number reads as 1, not as the 0 a default-constructed state holds, so an
    // empty object gives page 1 of 1 with every flag false.
    state.lastPageSynced = static_cast<int>(json::optionalInt(map, "lastPageSynced").value_or(1));
    state.totalPagesToSync = static_cast<int>(json::optionalInt(map, "totalPagesToSync").value_or(1));
    return state;
}

} // namespace orvo
