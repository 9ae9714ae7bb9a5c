/*
 * Converts a picture reference between its record, its JSON map and stored JSON text. Reading
 * accepts two spellings of the thumbnail key, while writing uses one, so a map read with the
 * second spelling is written back with the first.
 */
#include "domain/contacts/avatar.h"

namespace orvo {

std::optional<Avatar> Avatar::fromMap(const Json& map) {
    if (map.is_null()) {
        return std::nullopt;
    }
    json::requireObjectValue(map, "avatar");
    Avatar avatar;
    avatar.url = json::requireString(map, "url");
    avatar.thumbnailUrl = json::optionalString(map, "thumbnail_url");
    // The second key is tried only when the first gave no value, so "thumbnail_url" wins when both
    // are present.
    if (!avatar.thumbnailUrl) {
        avatar.thumbnailUrl = json::optionalString(map, "thumb_url");
    }
    return avatar;
}

Json Avatar::toMap() const {
    Json map = Json::object();
    map["url"] = json::str(url);
    map["thumbnail_url"] = json::str(thumbnailUrl);
    return map;
}

std::optional<Avatar> Avatar::fromJson(const QString& text) {
    return fromMap(json::parse(text));
}

QString Avatar::toJson() const {
    return json::dump(toMap());
}

} // namespace orvo
