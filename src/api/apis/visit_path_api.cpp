/*
 * Sends tracker events and completed visits and reads visit schedules, with the request and
 * response types doing the conversion to and from JSON. Each call awaits one POST on the shared
 * client; completeVisit drops the reply, while the other two hand it to a fromMap. The readers
 * differ in strictness: a tracker reply needs its new state, whereas a schedules reply without
 * data is a valid answer.
 */
#include "api/apis/visit_path_api.h"

#include "api/networking/networking.h"

namespace orvo {

Json CompleteVisitRequest::toMap() const {
    Json map = Json::object();
    map["id"] = id;
    // Milliseconds are cut off: 1700000000900 ms is sent as 1700000000.
    map["signed_at"] = signedAt.toSecsSinceEpoch();
    map["signed_location"] = signedLocation.toMap();
    map["signatory_relationship_to_service_recipient"] = toValue(signatoryRelationship).toStdString();
    map["signatory_signature"] = json::str(signatorySignature);
    map["care_giver_signature"] = json::str(careGiverSignature);
    return map;
}

Json UpdateTrackerRequest::toMap() const {
    Json events = Json::array();
    for (const TrackStream& event : trackStream) {
        events.push_back(event.toMap());
    }
    return Json{{"track_stream", std::move(events)}};
}

UpdateTrackerResponse UpdateTrackerResponse::fromMap(const Json& map) {
    UpdateTrackerResponse response;
    response.newState = json::requireString(map, "new_state");
    if (const Json* reasons = json::optionalArray(map, "invalid_reasons")) {
        for (const Json& reason : *reasons) {
            // The converted text is discarded; only the check on each element matters.
            json::toQString(reason);
        }
    }
    return response;
}

VisitSchedulesResponse VisitSchedulesResponse::fromMap(const Json& map) {
    VisitSchedulesResponse response;
    // The key is tested before it is read, as a const map must not be indexed by a missing key. A
    // missing or null "data" leaves the optional unset, while [] gives a set but empty list.
    if (!map.is_object() || !map.contains("data") || map["data"].is_null()) {
        return response;
    }
    QList<Json> data;
    for (const Json& item : json::requireArray(map, "data")) {
        data.append(json::requireObjectValue(item, "data"));
    }
    response.data = std::move(data);
    return response;
}

Task<UpdateTrackerResponse> VisitPathAPI::updateTracker(UpdateTrackerRequest request) {
    const auto networking = Networking::requireInstance();
    co_return co_await networking->post<UpdateTrackerResponse>(
        QStringLiteral("/update_tracker"), &UpdateTrackerResponse::fromMap, request.toMap());
}

Task<> VisitPathAPI::completeVisit(CompleteVisitRequest request) {
    const auto networking = Networking::requireInstance();
    co_await networking->postRaw(QStringLiteral("/complete_visit"), request.toMap());
}

Task<VisitSchedulesResponse> VisitPathAPI::getVisitSchedules() {
    const auto networking = Networking::requireInstance();
    co_return co_await networking->post<VisitSchedulesResponse>(
        QStringLiteral("/get_visit_schedules"), &VisitSchedulesResponse::fromMap, Json::object());
}

} // namespace orvo
