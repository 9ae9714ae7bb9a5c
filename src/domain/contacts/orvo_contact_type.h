#pragma once

#include <QString>

namespace orvo {

// The kind of a contact. Stored by index: never reorder.
enum class OrvoContactType {
    unknown,           // ""
    user,              // "user"
    organizationGroup, // "group"
    messagingGroup,    // "mp"
    onCallGroup,       // "group"
    roleGroup,         // "group", although "role" reads back as roleGroup
};

// The API string written when the kind is sent (the recipient type, say).
QString toWire(OrvoContactType type);
QString toName(OrvoContactType type);
QString toString(OrvoContactType type);

bool isGroup(OrvoContactType type);
bool isUnknownOrUser(OrvoContactType type);

// Maps the REST API's contact type text, lower-cased: "" unknown, "user",
// "group" organizationGroup, "role" roleGroup, "mp" messagingGroup. Any other
// text throws ArgumentError (`Value "<text>" can't be converted to the
// OrvoContactType.`, with the text as given).
OrvoContactType orvoContactTypeResolveFromApi(const QString& text);

} // namespace orvo
