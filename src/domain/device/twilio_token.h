#pragma once

#include "domain/json/json.h"

#include <QString>

namespace orvo {

// The session, token and room of a video-call room.
struct TwilioToken {
    QString sessionId;
    QString tokenId;
    QString roomName;
    QString invitationLink;

    bool operator==(const TwilioToken&) const = default;

    // The top level of a call-session reply: "session_id", "token_id",
    // "room_name", each empty when absent; the invitation link is empty.
    static TwilioToken fromMap(const Json& map);
    // {"sessionId", "tokenId", "roomName", "invitationLink"}
    Json toMap() const;
    QString toJson() const;
};

} // namespace orvo
