#pragma once

#include "rest_module.h"

#include <map>
#include <vector>

namespace orvo::localservice {

// The visit-path endpoints:
// - POST /update_tracker {"track_stream": [samples]}: each sample kept in arrival order
//   with the user's id; answers {"new_state": <the configured state>} ("clocked_in"
//   unless configured);
// - POST /complete_visit: the whole body kept, the user's seeded schedule of that id
//   marked "completed": true; answers {};
// - POST /get_visit_schedules: {"data": <the user's seeded schedules>} (empty unless seeded).
// Controls: POST /__test/visit_path {"new_state": text, "orvo_id": n, "schedules": [...]}
// (each key optional; schedules need the id); GET /__test/visit_path/events gives
// {"events": [{"orvo_id", "sample"}]}, GET /__test/visit_path/completions
// {"completions": [{"orvo_id", "body"}]}; DELETE /__test/visit_path forgets both lists.
class VisitPathModule : public RestModule {
public:
    std::optional<RestReply> handle(const RestCall& call) override;
    std::optional<RestReply> control(const QString& method, const QString& path,
                                     const QByteArray& body) override;

private:
    std::optional<RestReply> updateTracker(const RestCall& call);
    std::optional<RestReply> completeVisit(const RestCall& call);

    std::string m_newState = "clocked_in";
    std::map<qint64, Json> m_schedules;
    std::vector<Json> m_events;
    std::vector<Json> m_completions;
};

} // namespace orvo::localservice
