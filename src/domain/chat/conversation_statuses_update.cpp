/*
 * Reads a conversation's flags from a server entry and writes flag changes as a request body. The
 * two directions use different layouts: the id is read from "conversation_uuid" but written as
 * "uuid".
 */
#include "domain/chat/conversation_statuses_update.h"

namespace orvo {

ConversationStatusesUpdate ConversationStatusesUpdate::fromMap(const Json& map) {
    const Json& attributes = json::resource(json::requireObjectValue(map, "conversation flags"));
    ConversationStatusesUpdate update;
    update.uuid = json::requireString(attributes, "conversation_uuid");
    // value_or(false) leaves the flag set rather than absent, so an entry read here and passed to
    // toMap writes all three flags.
    update.muted = json::optionalBool(attributes, "muted").value_or(false);
    update.starred = json::optionalBool(attributes, "starred").value_or(false);
    update.archived = json::optionalBool(attributes, "archived").value_or(false);
    update.deleted = json::optionalBool(attributes, "deleted").value_or(false);
    if (json::has(attributes, "last_delete_timestamp")) {
        const Json& value = attributes.at("last_delete_timestamp");
        if (value.is_number_integer()) {
            update.lastDeleteTimestamp = QDateTime::fromMSecsSinceEpoch(value.get<qint64>());
        }
    }
    return update;
}

Json ConversationStatusesUpdate::toMap() const {
    Json map = Json::object();
    map["uuid"] = json::str(uuid);
    // Tests presence, not value: a flag set to false is still written, which is how unmuting is
    // expressed.
    if (muted) {
        map["muted"] = *muted;
    }
    if (starred) {
        map["starred"] = *starred;
    }
    if (archived) {
        map["archived"] = *archived;
    }
    return map;
}

} // namespace orvo
