#pragma once

#include "domain/emr/signatory_relationship.h"
#include "domain/emr/track_stream.h"
#include "domain/json/json.h"
#include "foundation/async/task.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace orvo {

struct CompleteVisitRequest {
    qint64 id = 0;
    SignatoryRelationship signatoryRelationship = SignatoryRelationship::self;
    std::optional<QString> signatorySignature; // base64 of the image
    std::optional<QString> careGiverSignature;
    QDateTime signedAt;
    GeoLocation signedLocation;

    // "id", "signed_at" (whole seconds), "signed_location", the relationship,
    // the two signatures.
    Json toMap() const;
};

struct UpdateTrackerRequest {
    QList<TrackStream> trackStream;

    Json toMap() const; // {"track_stream": [...]}
};

// The reply of "/update_tracker": "new_state" is kept; "invalid_reasons", when
// present, must be a list of texts.
struct UpdateTrackerResponse {
    QString newState;

    bool isClockedOut() const { return newState == QLatin1String("clocked_out"); }
    static UpdateTrackerResponse fromMap(const Json& map);
};

// The elements of the "/get_visit_schedules" reply's "data" list, kept for
// `VisitScheduleEntity::fromMap` of the stores.
struct VisitSchedulesResponse {
    // Absent when the answer carries no list (the caller falls back to its stored rows).
    std::optional<QList<Json>> data;

    static VisitSchedulesResponse fromMap(const Json& map);
};

// Tracker events, visit completion and visit schedules, through the process-wide
// client (NetworkingException without it). Errors reach the caller unchanged.
class VisitPathAPI {
public:
    static Task<UpdateTrackerResponse> updateTracker(UpdateTrackerRequest request);
    static Task<> completeVisit(CompleteVisitRequest request);
    // POST "/get_visit_schedules" with an empty object.
    static Task<VisitSchedulesResponse> getVisitSchedules();
};

} // namespace orvo
