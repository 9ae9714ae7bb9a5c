/*
 * Converts a member's note between JSON and MemberNote.
 */
#include "domain/oncall/member_note.h"

namespace orvo {

MemberNote MemberNote::fromMap(const Json& map) {
    const Json& m = json::resource(map);
    // For a flat map, json::resource returns the map itself, so a differing address means the
    // resource form and its longer id key.
    const bool resource = &m != &map;
    return {json::requireInt(m, resource ? "member_orvo_id" : "orvo_id"), json::requireString(m, "note")};
}

Json MemberNote::toMap() const {
    Json m = Json::object();
    m["orvo_id"] = memberId;
    m["note"] = json::str(note);
    return m;
}

QString MemberNote::toJson() const {
    return json::dump(toMap());
}

} // namespace orvo
