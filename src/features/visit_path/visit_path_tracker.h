#pragma once

#include "api/apis/visit_path_api.h"
#include "domain/emr/track_stream.h"
#include "domain/emr/visit_type.h"
#include "foundation/async/task.h"

#include <QDateTime>
#include <QString>

namespace orvo {

// The flags of one tracker sample beside its event.
struct TrackerFlags {
    UserState userState = UserState::none;
    VisitType visitType = VisitType::none;
    bool distressed = false;
    bool gps = true;
};

// Sends one sample of `event` at `at` (whole seconds) with the position; the server's answer.
Task<UpdateTrackerResponse> sendTrackerEvent(TrackStreamEvent event, QDateTime at, double latitude,
                                             double longitude, TrackerFlags flags = {});

// A position for log lines: "\"lat,long\"" rounded to 3 decimals (about 100 m), since
// logs leave the device in error reports and a visit's position is a patient's home.
QString loggedPosition(double latitude, double longitude);

} // namespace orvo
