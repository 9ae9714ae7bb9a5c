#pragma once

#include "foundation/async/task.h"
#include "platform/geo_location_platform.h"
#include "ui/navigation/navigator.h"

#include <QPointer>

#include <optional>

namespace orvo {

// The position a visit-path screen reports: makes sure location access is granted,
// asking through the consent and the access-at-all-times dialogs over the host
// screen's navigator, then gives the current position (within 2 s), the last known
// one, or none. No failure reaches the host screen.
class GeoLocationStateMixin {
public:
    static constexpr std::chrono::seconds kPositionTimeLimit{2};

    explicit GeoLocationStateMixin(Navigator& navigator);

    Task<std::optional<GeoPosition>> getCurrentGeolocation(bool locationAlwaysRequired = false);
    // True when the position may be read.
    Task<bool> handleGeolocationPermission(bool locationAlwaysRequired = false);

private:
    QPointer<Navigator> m_navigator;
};

} // namespace orvo
