#pragma once

#include "rest_module.h"

#include <QString>

#include <map>

namespace orvo::localservice {

// Video-call sessions and assisted calls, kept in memory:
//   POST /rtc_session/initiate {"callees": [id], ...} -> {"session_id", "token_id", "room_name"}
//   POST /rtc_session/leave {"session_id"}, POST /rtc_session/decline {"session_id", "reason"}
//     (404 for an unknown session)
//   GET  /rtc_session/index -> the user's seeded history {"data": [...], "page", "per_page", "total_pages"}
//   POST /rtc_session/click_to_call {"callee", "caller"} (both non-empty texts, else 422)
// Controls:
//   POST /__test/calls/seed {"user": id, "data": [...]}   replaces that user's history
//   POST /__test/calls/click_to_call {"status": n, "body": text or null}  the next answers
//     to click_to_call (status 200 restores normal answers)
class CallSessionsModule : public RestModule {
public:
    std::optional<RestReply> handle(const RestCall& call) override;
    std::optional<RestReply> control(const QString& method, const QString& path,
                                     const QByteArray& body) override;

private:
    std::map<QString, qint64> m_sessions; // session id -> caller
    std::map<qint64, Json> m_history;
    int m_clickStatus = 200;
    Json m_clickBody;
    int m_next = 1;
};

} // namespace orvo::localservice
