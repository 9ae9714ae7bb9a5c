#pragma once

#include "domain/contacts/avatar.h"
#include "domain/json/json.h"

#include <QString>

#include <optional>

namespace orvo {

// The reply of "/identifier_info", read from its top level.
struct IdentifierInfoResponse {
    qint64 orvoId = 0;
    QString email;
    QString firstName; // trimmed
    QString lastName;  // trimmed
    std::optional<QString> mobileNumber;
    std::optional<Avatar> avatar;
    bool isRemoteAuthentication = false; // false when absent

    bool operator==(const IdentifierInfoResponse&) const = default;

    static IdentifierInfoResponse fromMap(const Json& map);
    // First and last name joined by ", ", leaving out an empty part.
    QString formattedName() const;
    // "orvo_id", "email", "first_name", "last_name", "mobile_number", "avatar"
    // (without the remote-authentication flag).
    Json toMap() const;
};

} // namespace orvo
