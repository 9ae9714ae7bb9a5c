#pragma once

#include "foundation/log/app_log.h"
#include "platform/geo_location_platform.h"

#include <optional>

namespace orvo {

class VisitPathUtils {
public:
    // True with a position. Without one it logs "Unable to get location" (naming
    // the caller), shows the location alert through the modal context and answers
    // false at once, without waiting for the alert to close.
    static bool isValidLocation(const std::optional<GeoPosition>& position,
                                AppLog::Location caller = AppLog::Location::current());
};

} // namespace orvo
