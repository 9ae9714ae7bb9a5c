#pragma once

#include "domain/contacts/avatar.h"
#include "domain/json/json.h"

#include <QString>

#include <optional>

namespace orvo {

// The state of one participant of a call; written and read by its name, never
// by index.
enum class CallMemberStatus {
    created,
    joined,
    left,
    noanswer,
    declined,
    failed,
};

QString toName(CallMemberStatus status);
// "CallMemberStatus.joined".
QString toString(CallMemberStatus status);

// "created", "joined", "left", "noanswer" and "declined" give their value; an
// absent or any other text gives failed. Never throws.
CallMemberStatus callMemberStatusStatusFromString(const std::optional<QString>& text);

// One participant of a call as the calls endpoints report it. The times hold
// the server's text as received.
struct CallMember {
    qint64 orvoId = 0;
    bool isInitiator = false;
    std::optional<QString> createdAt;
    std::optional<QString> acceptedAt;
    std::optional<QString> requestedAt;
    std::optional<QString> joinedAt;
    std::optional<QString> leftAt;
    std::optional<QString> deletedAt;
    CallMemberStatus status = CallMemberStatus::failed;
    QString fullName;
    std::optional<Avatar> avatar;
    QString phone;

    bool operator==(const CallMember&) const = default;

    // Reads the JSON:API resource form (fields under "attributes", "orvo_id" an
    // integer) or the flat form ("orvo_id" any number, truncated). Absent keys
    // take their defaults.
    static CallMember fromMap(const Json& map);
    // The flat form; absent times and avatar are written as null.
    Json toMap() const;
    QString toJson() const;
    // "CallMember(orvoId: 1, isInitiator: true, createdAt: null, ...)".
    QString toString() const;
};

} // namespace orvo
