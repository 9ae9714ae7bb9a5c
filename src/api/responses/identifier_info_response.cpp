/*
 * Converts an identifier reply to a record and back to a map, and builds the display name. The
 * names are trimmed while reading, and formattedName() relies on that: it tests only for
 * emptiness, so a name of blanks is left out because it has already become empty.
 */
#include "api/responses/identifier_info_response.h"

#include <QStringList>

namespace orvo {

IdentifierInfoResponse IdentifierInfoResponse::fromMap(const Json& map) {
    IdentifierInfoResponse info;
    info.orvoId = json::requireInt(map, "orvo_id");
    info.email = json::requireString(map, "email");
    info.firstName = json::requireString(map, "first_name").trimmed();
    info.lastName = json::requireString(map, "last_name").trimmed();
    info.mobileNumber = json::optionalString(map, "mobile_number");
    // requireObject() insists on the key, so it is asked only after has() has found one.
    if (json::has(map, "avatar")) {
        info.avatar = Avatar::fromMap(json::requireObject(map, "avatar"));
    }
    info.isRemoteAuthentication = json::optionalBool(map, "is_remote_authentication").value_or(false);
    return info;
}

QString IdentifierInfoResponse::formattedName() const {
    // "Ann" and "Lee" give "Ann, Lee"; with an empty last name the result is "Ann", without a
    // separator.
    QStringList parts;
    for (const QString& part : {firstName, lastName}) {
        if (!part.isEmpty()) {
            parts << part;
        }
    }
    return parts.join(QStringLiteral(", "));
}

Json IdentifierInfoResponse::toMap() const {
    // An absent avatar is written as null, not left out. The remote-authentication flag is not
    // written, so a record read back from this map has it false.
    return Json{{"orvo_id", orvoId},
                {"email", email.toStdString()},
                {"first_name", firstName.toStdString()},
                {"last_name", lastName.toStdString()},
                {"mobile_number", json::str(mobileNumber)},
                {"avatar", avatar ? avatar->toMap() : Json(nullptr)}};
}

} // namespace orvo
