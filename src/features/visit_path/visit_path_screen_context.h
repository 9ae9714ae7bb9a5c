#pragma once

#include "features/visit_path/visit_path_holders.h"
#include "platform/geo_location_platform.h"
#include "ui/navigation/navigator.h"

#include <QDateTime>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace orvo {

// Distances of scheduled visits: forward geocoding of an address. The desktop has no
// geocoding service, so the default one finds nothing and the distance reads "0.0".
class Geocoder {
public:
    virtual ~Geocoder() = default;
    // The locations found for `address` (may throw; the caller logs and shows none).
    virtual Task<std::vector<GeoPosition>> locationFromAddress(QString address) = 0;
};

class NoGeocoder : public Geocoder {
public:
    Task<std::vector<GeoPosition>> locationFromAddress(QString) override { co_return {}; }
};

// What every visit-path screen reads and calls: the holders, the route stack and the
// geocoder. The holders outlive the screens.
struct VisitPathScreenContext {
    VisitPathHolders* holders = nullptr;
    QPointer<Navigator> navigator;
    std::shared_ptr<Geocoder> geocoder = std::make_shared<NoGeocoder>();

    VisitPathCubit& visitPath() const { return holders->visitPath(); }
    VisitPathClockInCubit& clockIn() const { return holders->clockIn(); }
    VisitPathSOSCubit& sos() const { return holders->sos(); }
    VisitPathScheduleCubit& schedule() const { return holders->schedule(); }
    VisitPathReminderCubit& reminder() const { return holders->reminder(); }
};

// The route openers between the visit-path screens (each defined by its screen).
void showVisitPathMap(const VisitPathScreenContext& context);
void showVisitPathVisitSchedules(const VisitPathScreenContext& context);
void showVisitPathCompleteVisit(const VisitPathScreenContext& context, const QDateTime& endVisitDateTime);
// The scheduled-visit picker: absent (dismissed or nothing chosen), -1 (ad hoc) or a schedule id.
Task<std::optional<std::int64_t>> showVisitPathScheduledVisitModal(const VisitPathScreenContext& context,
                                                                   GeoPosition position);

} // namespace orvo
