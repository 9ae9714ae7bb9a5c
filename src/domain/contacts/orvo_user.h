#pragma once

#include "domain/contacts/avatar.h"
#include "domain/contacts/presence_status.h"
#include "domain/json/json.h"

#include <QString>

#include <optional>

namespace orvo {

// The signed-in user's profile, from the sign-in and profile responses of the
// REST API or from the app database's user row.
struct OrvoUser {
    qint64 orvoId = 0;
    std::optional<qint64> chatUserId;
    QString email;
    QString firstName;
    std::optional<QString> middleName;
    QString lastName;
    std::optional<QString> displayName;
    QString title;
    std::optional<QString> mobileNumber;
    std::optional<QString> status;
    std::optional<QString> organization;
    std::optional<bool> isSetupCompleted;
    std::optional<Avatar> avatar;
    std::optional<QString> password;
    // The key pair comes only from the app database's user row; it is never
    // part of the map form.
    std::optional<QString> publicKey;
    std::optional<QString> privateKey;
    PresenceStatus presenceStatus = PresenceStatus::offline;
    std::optional<QString> presenceMessage;
    std::optional<qint64> forwardingOrvoId;
    std::optional<QString> xhash;

    bool operator==(const OrvoUser&) const = default;

    // Reads the API's user map. The organization is read from
    // "organization_name" (toMap writes "organization"), so a map written by
    // toMap reads back without it. Throws JsonReadError when "orvo_id" is
    // missing or not a number, or a required text is missing or not a string.
    static OrvoUser fromMap(const Json& map);
    Json toMap() const;
    QString toJson() const;
};

} // namespace orvo
