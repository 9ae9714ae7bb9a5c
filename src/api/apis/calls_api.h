#pragma once

#include "domain/device/twilio_token.h"
#include "domain/json/json.h"
#include "foundation/async/task.h"

#include <QList>
#include <QString>

#include <optional>

namespace orvo {

// The reply of GET "/rtc_session/index": "page", "per_page" and "total_pages" are
// checked to be integers; the elements of "data" are kept for
// `CallEntity::fromApiMap` of the stores (this layer knows no stored records).
struct CallsListResponse {
    QList<Json> data;

    static CallsListResponse fromMap(const Json& map);
};

// The call history and the video-call sessions, through the process-wide client
// (NetworkingException without it). Errors reach the caller unchanged.
class CallsAPI {
public:
    static Task<CallsListResponse> getCallsList();
    // POST "/rtc_session/initiate" with {"reason": "calling <id>", "session_type":
    // "video", "archive": "archive", "callees": [id]}.
    static Task<TwilioToken> getTwilioToken(qint64 calleeId);
    // POST "/rtc_session/leave"; without a session id, or with an empty one, nothing is sent.
    static Task<> leaveVideoCall(std::optional<QString> sessionId);
    // POST "/rtc_session/decline" with the reason "busy".
    static Task<> declineVideoCall(QString sessionId);
    // POST "/rtc_session/click_to_call": "callee" the number to call, "caller" the
    // callback number.
    static Task<> requestAssistedCall(QString callbackNumber, QString numberToCall);
};

} // namespace orvo
