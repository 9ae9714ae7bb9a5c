#pragma once

#include "domain/emr/visit_type.h"
#include "domain/json/json.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace orvo {

// A position.
struct GeoLocation {
    double latitude = 0;
    double longitude = 0;

    bool operator==(const GeoLocation&) const = default;
    // {"lat", "long"}
    Json toMap() const;
};

// The kind of a tracker sample, sent as its text value.
enum class TrackStreamEvent { clockIn, clockOut, startVisit, endVisit, distressOn, distressOff, periodic };

// "clock-in", "clock-out", "start-visit", "end-visit", "distress-on", "distress-off", "periodic".
QString toValue(TrackStreamEvent event);
QString toName(TrackStreamEvent event);
// StateError "No element" for any other text.
TrackStreamEvent trackStreamEventFromValue(const QString& text);

// One location sample sent to the visit-path tracker.
struct TrackStream {
    std::optional<QDateTime> timestamp; // sent as whole seconds since the epoch
    std::optional<QString> localTime;   // the local time as text
    std::optional<TrackStreamEvent> event;
    std::optional<UserState> userState;
    std::optional<VisitType> visitType;
    std::optional<bool> distressed; // "on" / "off"
    std::optional<bool> gps;        // location service state, "on" / "off"
    std::optional<GeoLocation> geoloc;

    bool operator==(const TrackStream&) const = default;
    // Keys in order "timestamp", "local_time", "event", "user_state",
    // "visit_type", "distressed", "gps", "geoloc"; absent values are left out.
    Json toMap() const;
};

} // namespace orvo
