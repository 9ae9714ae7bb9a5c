/*
 * Converts saved message texts between the server's JSON, database rows and the entity, with
 * `category` staying null when there is none.
 */
#include "database/entities/quick_message_entity.h"

namespace orvo {

QuickMessageEntity QuickMessageEntity::fromApiMap(const Json& item) {
    const Json& attributes = json::requireObject(item, "attributes");
    // The braces fill the fields by position, so these values must keep the order in which the
    // struct declares them.
    return QuickMessageEntity{json::requireInt(attributes, "id"), json::requireString(attributes, "uuid"),
                              json::requireString(attributes, "message"),
                              json::optionalString(attributes, "category")};
}

QuickMessageEntity QuickMessageEntity::fromDbMap(const SqlRow& row) {
    return QuickMessageEntity{row.integer("id"), row.text("uuid"), row.text("message"),
                              row.optionalText("category")};
}

ColumnValues QuickMessageEntity::toDbMap() const {
    return {{"id", static_cast<long long>(id)}, {"uuid", uuid}, {"message", message}, {"category", category}};
}

} // namespace orvo
