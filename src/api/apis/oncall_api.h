#pragma once

#include "domain/json/json.h"
#include "foundation/async/task.h"

#include <QList>
#include <QString>

#include <vector>

namespace orvo {

// A stored on-call group's id and its last update in whole seconds.
struct OnCallUpdate {
    qint64 orvoId = 0;
    qint64 lastUpdatedEpoch = 0;

    Json toMap() const;
    QString toJson() const;
};

// The on-call group maps that changed and the ids the server does not know.
struct OnCallUpdatesResponse {
    QList<Json> updates;
    std::vector<qint64> unknown;

    // Throws JsonReadError without the "updates" list of maps or the "unknown" list of
    // integers.
    static OnCallUpdatesResponse fromMap(const Json& map);
};

// On-call groups, through the process-wide client (NetworkingException without it).
// The answers are the group maps; the stores read them.
class OnCallAPI {
public:
    // GET "/oncall/groups": a {"data": [...]} or a bare list, sorted by name; any other
    // reply gives an empty list.
    static Task<QList<Json>> getGroups();
    // GET "/oncall/group/<id>?&last_updated_epoch=0": the reply's "data" map.
    static Task<Json> getOnCallGroup(qint64 orvoId);
    // POST "/oncall/updates"; an empty reply means nothing changed.
    static Task<OnCallUpdatesResponse> getOnCallUpdates(std::vector<OnCallUpdate> known);
};

} // namespace orvo
