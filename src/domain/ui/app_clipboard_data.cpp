/*
 * Converts the copied text and its sharable flag to and from a JSON map or text.
 */
#include "domain/ui/app_clipboard_data.h"

namespace orvo {

AppClipboardData AppClipboardData::fromMap(const Json& map) {
    // The braces fill the fields in declaration order, so the text must stay first in the struct.
    return {json::requireString(map, "text"), json::requireBool(map, "isSharable")};
}

Json AppClipboardData::toMap() const {
    Json m = Json::object();
    m["text"] = json::str(text);
    m["isSharable"] = isSharable;
    return m;
}

std::optional<AppClipboardData> AppClipboardData::fromJson(const std::optional<QString>& stored) {
    if (!stored) {
        return std::nullopt;
    }
    return fromMap(json::parse(*stored));
}

QString AppClipboardData::toJson() const {
    return json::dump(toMap());
}

} // namespace orvo
