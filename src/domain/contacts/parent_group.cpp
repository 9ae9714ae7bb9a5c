/*
 * Converts an organization group's parent between record, map and stored JSON text. The text
 * methods only wrap the map methods.
 */
#include "domain/contacts/parent_group.h"

#include "domain/contacts/id_text.h"

namespace orvo {

std::optional<ParentGroup> ParentGroup::fromMap(const Json& map) {
    if (map.is_null()) {
        return std::nullopt;
    }
    json::requireObjectValue(map, "parent group");
    return ParentGroup{
        id_text::requireIntOrDigits(map, "orvo_id"),
        json::optionalString(map, "acronym"),
        json::requireString(map, "name"),
    };
}

Json ParentGroup::toMap() const {
    Json map = Json::object();
    map["orvo_id"] = orvoId;
    // An unset acronym leaves its key out instead of writing null, and fromMap reads the absent
    // key back as unset.
    if (acronym) {
        map["acronym"] = json::str(*acronym);
    }
    map["name"] = json::str(name);
    return map;
}

std::optional<ParentGroup> ParentGroup::fromJson(const QString& text) {
    return fromMap(json::parse(text));
}

QString ParentGroup::toJson() const {
    return json::dump(toMap());
}

} // namespace orvo
