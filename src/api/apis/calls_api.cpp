/*
 * Sends the call history and video-session requests through the process-wide client. Each
 * operation fetches that client when it runs, builds its JSON body if it has one and awaits a
 * single request. Only the history and the session start return data; the others just wait for the
 * request to finish.
 */
#include "api/apis/calls_api.h"

#include "api/networking/networking.h"

namespace orvo {

// The three page numbers are checked for their form only and then dropped, so callers can't page
// with them. An empty "data" array gives an empty list, while an element that is not an object
// fails the whole reply instead of being skipped.
CallsListResponse CallsListResponse::fromMap(const Json& map) {
    json::requireInt(map, "page");
    json::requireInt(map, "per_page");
    json::requireInt(map, "total_pages");
    CallsListResponse response;
    for (const Json& item : json::requireArray(map, "data")) {
        response.data.append(json::requireObjectValue(item, "data"));
    }
    return response;
}

Task<CallsListResponse> CallsAPI::getCallsList() {
    const auto networking = Networking::requireInstance();
    co_return co_await networking->get<CallsListResponse>(QStringLiteral("/rtc_session/index"),
                                                          &CallsListResponse::fromMap);
}

// The callee's id goes in twice: for 42 the reason is "calling 42" and the callees are [42].
Task<TwilioToken> CallsAPI::getTwilioToken(qint64 calleeId) {
    const auto networking = Networking::requireInstance();
    Json body{{"reason", (QStringLiteral("calling ") + QString::number(calleeId)).toStdString()},
              {"session_type", "video"},
              {"archive", "archive"},
              {"callees", Json::array({calleeId})}};
    co_return co_await networking->post<TwilioToken>(QStringLiteral("/rtc_session/initiate"),
                                                     &TwilioToken::fromMap, std::move(body));
}

Task<> CallsAPI::leaveVideoCall(std::optional<QString> sessionId) {
    // A call that never got a session (or one the server named empty) has nothing to leave.
    if (!sessionId || sessionId->isEmpty()) {
        // Returns before the client is looked up, so this case succeeds even when there is no
        // process-wide client.
        co_return;
    }
    const auto networking = Networking::requireInstance();
    co_await networking->postRaw(QStringLiteral("/rtc_session/leave"),
                                 Json{{"session_id", sessionId->toStdString()}});
}

Task<> CallsAPI::declineVideoCall(QString sessionId) {
    const auto networking = Networking::requireInstance();
    co_await networking->postRaw(QStringLiteral("/rtc_session/decline"),
                                 Json{{"session_id", sessionId.toStdString()}, {"reason", "busy"}});
}

// Both parameters are strings, so swapped arguments would compile and reverse the call: the
// callback number comes first here but is sent as "caller".
Task<> CallsAPI::requestAssistedCall(QString callbackNumber, QString numberToCall) {
    const auto networking = Networking::requireInstance();
    co_await networking->postRaw(
        QStringLiteral("/rtc_session/click_to_call"),
        Json{{"callee", numberToCall.toStdString()}, {"caller", callbackNumber.toStdString()}});
}

} // namespace orvo
