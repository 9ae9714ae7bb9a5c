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

std::optional<ContactsSyncState> ContactsSyncState::fromJson(const std::optional<QString>& text) {
    if (!text) {
        return std::nullopt;
    }
    const Json map = json::requireObjectValue(json::parse(*text), "contacts sync state");
    ContactsSyncState state;
    state.orgGroupsSynced = json::requireBool(map, "orgGroupsSynced");
    state.rolesSynced = json::requireBool(map, "rolesSynced");
    state.msgGroupsSynced = json::requireBool(map, "msgGroupsSynced");
    state.onCallGroupsSynced = json::requireBool(map, "onCallGroupsSynced");
    state.contactsSynced = json::requireBool(map, "contactsSynced");
    state.lastPageSynced = static_cast<int>(json::requireInt(map, "lastPageSynced"));
    state.totalPagesToSync = static_cast<int>(json::requireInt(map, "totalPagesToSync"));
    return state;
}

} // namespace orvo
