/*
 * Reads a video-call session from a server reply and writes it out as JSON. The reply has
 * snake_case keys and the output camelCase, so fromMap does not read back what toMap produces.
 */
#include "domain/device/twilio_token.h"

namespace orvo {

TwilioToken TwilioToken::fromMap(const Json& map) {
    TwilioToken token;
    // An absent value becomes empty text rather than an error.
    token.sessionId = json::optionalString(map, "session_id").value_or(QString());
    token.tokenId = json::optionalString(map, "token_id").value_or(QString());
    token.roomName = json::optionalString(map, "room_name").value_or(QString());
    return token;
}

Json TwilioToken::toMap() const {
    Json map = Json::object();
    map["sessionId"] = json::str(sessionId);
    map["tokenId"] = json::str(tokenId);
    map["roomName"] = json::str(roomName);
    map["invitationLink"] = json::str(invitationLink);
    return map;
}

QString TwilioToken::toJson() const {
    return json::dump(toMap());
}

} // namespace orvo
