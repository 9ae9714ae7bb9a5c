/*
 * Packs one tracker event with its position and flags into an update request, and shortens
 * positions for the log.
 */
#include "features/visit_path/visit_path_tracker.h"

#include <QLocale>

#include <cmath>

namespace orvo {
namespace {

// Scales, rounds and scales back: 52.37403 becomes 52374.03, then 52374, then 52.374. The shortest
// form adds no trailing zeros, so 4.9 stays "4.9".
QString rounded(double degrees) {
    return QString::number(std::round(degrees * 1000.0) / 1000.0, 'g', QLocale::FloatingPointShortest);
}

} // namespace

Task<UpdateTrackerResponse> sendTrackerEvent(TrackStreamEvent event, QDateTime at, double latitude,
                                             double longitude, TrackerFlags flags) {
    TrackStream sample;
    sample.timestamp = at;
    sample.event = event;
    sample.userState = flags.userState;
    sample.visitType = flags.visitType;
    sample.distressed = flags.distressed;
    sample.gps = flags.gps;
    sample.geoloc = GeoLocation{latitude, longitude};
    UpdateTrackerRequest request;
    // The request takes a list; here it holds this one sample.
    request.trackStream.append(sample);
    co_return co_await VisitPathAPI::updateTracker(std::move(request));
}

QString loggedPosition(double latitude, double longitude) {
    return QLatin1Char('"') + rounded(latitude) + QLatin1Char(',') + rounded(longitude) + QLatin1Char('"');
}

} // namespace orvo
