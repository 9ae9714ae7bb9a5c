#pragma once

#include "database/sqlite/sql_value.h"
#include "domain/contacts/avatar.h"
#include "domain/json/json.h"
#include "domain/media/invitation_status.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

namespace orvo {

// One invitation to or from another user: a row of `invitations`, keyed by the other
// user's id. `confirmation_token` identifies it in the server's invitation actions:
// it is never logged.
struct InvitationEntity {
    std::int64_t userOrvoId = 0;
    QDateTime invited_at;
    QString firstName;
    QString lastName;
    std::optional<QString> email;
    std::optional<QString> mobileNumber;
    InvitationStatus status = InvitationStatus::pending;
    std::optional<QString> confirmation_token;
    std::optional<QString> confirmation_url;
    std::optional<Avatar> avatar;
    bool invitation_sent = false; // sent by the signed-in user (else received)

    bool operator==(const InvitationEntity&) const = default;

    InvitationEntity copyWith(InvitationStatus newStatus) const;

    // One element of the invitation list; every value from its "attributes". Throws
    // JsonReadError on a missing or mistyped id, time or sent flag, and the error of
    // invitationStatusFrom for an unknown "connection_state".
    static InvitationEntity fromApiMap(const Json& map);
    static InvitationEntity fromDbMap(const SqlRow& row);
    ColumnValues toDbMap() const;
};

} // namespace orvo
