#pragma once

#include "rest_module.h"

#include <QString>

#include <map>

namespace orvo::localservice {

// What the call tests set, answered before the room relay (RtcModule), which serves the
// rest of /rtc_session/:
//   GET  /rtc_session/index -> the user's seeded history, when one was seeded
//   POST /rtc_session/click_to_call -> the forced answer, when one was set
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
    std::map<qint64, Json> m_history;
    int m_clickStatus = 200;
    Json m_clickBody;
};

} // namespace orvo::localservice
