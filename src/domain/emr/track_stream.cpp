/*
 * Builds the tracker's map from a location sample and converts event kinds to and from text.
 * TrackStream::toMap writes just the fields that are set, in a fixed order. Events go out by their
 * hyphenated value, while user state and visit type go out by name.
 */
#include "domain/emr/track_stream.h"

#include "domain/values/convertible_enum.h"

namespace orvo {
namespace {

constexpr ConvertibleEnumTable<TrackStreamEvent, 7> kEvents{
    {"clock-in", "clock-out", "start-visit", "end-visit", "distress-on", "distress-off", "periodic"}};
// Indexed by the enumerator's position, so the order must match the enum.
constexpr std::array<const char*, 7> kEventNames{"clockIn",    "clockOut",    "startVisit", "endVisit",
                                                 "distressOn", "distressOff", "periodic"};

Json onOff(bool on) {
    return on ? "on" : "off";
}

} // namespace

Json GeoLocation::toMap() const {
    Json m = Json::object();
    m["lat"] = latitude;
    m["long"] = longitude;
    return m;
}

QString toValue(TrackStreamEvent event) {
    return kEvents.valueOf(event);
}

QString toName(TrackStreamEvent event) {
    return QString::fromLatin1(kEventNames.at(static_cast<std::size_t>(event)));
}

TrackStreamEvent trackStreamEventFromValue(const QString& text) {
    return kEvents.fromValue(text);
}

Json TrackStream::toMap() const {
    Json m = Json::object();
    if (timestamp) {
        // Whole seconds, rounded down also before 1970.
        const qint64 ms = timestamp->toMSecsSinceEpoch();
        // Plain division rounds toward zero, which would put -1500 ms at -1. Here (1500 + 999) /
        // 1000 is 2, giving -2, while -1000 ms stays exactly -1.
        m["timestamp"] = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    }
    if (localTime) {
        m["local_time"] = json::str(*localTime);
    }
    if (event) {
        m["event"] = json::str(toValue(*event));
    }
    if (userState) {
        m["user_state"] = json::str(toName(*userState));
    }
    if (visitType) {
        m["visit_type"] = json::str(toName(*visitType));
    }
    if (distressed) {
        m["distressed"] = onOff(*distressed);
    }
    if (gps) {
        m["gps"] = onOff(*gps);
    }
    if (geoloc) {
        m["geoloc"] = geoloc->toMap();
    }
    return m;
}

} // namespace orvo
