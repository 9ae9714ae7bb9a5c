/*
 * Obtains location access and then a position, preferring the current one and falling back to the
 * last known one. The permission step hands the platform helper two callbacks that open dialogs
 * over the navigator. An exception thrown in that step is logged and ends the request without a
 * position, just as a refusal does.
 */
#include "features/app_services/geo_location_state_mixin.h"

#include "foundation/async/detached.h"
#include "foundation/log/app_log.h"
#include "platform/geo_location_util.h"
#include "ui/dialogs/device_dialogs.h"

#include <exception>

namespace orvo {

GeoLocationStateMixin::GeoLocationStateMixin(Navigator& navigator)
    : m_navigator(&navigator) {}

Task<bool> GeoLocationStateMixin::handleGeolocationPermission(bool locationAlwaysRequired) {
    // The callbacks capture this guarded copy and not `this`. It turns null when the navigator is
    // destroyed, so each callback checks it before opening a dialog.
    QPointer<Navigator> navigator = m_navigator;
    auto denied = [navigator] {
        if (navigator) {
            runDetached(showRequiredLocationPermissionsDialog(*navigator),
                        QStringLiteral("The location access dialog failed"));
        }
    };
    auto consent = [navigator]() -> Task<bool> {
        if (!navigator) {
            co_return false;
        }
        co_return co_await showRequestLocationPermissionDialog(*navigator);
    };
    co_return co_await GeoLocationUtil::handlePermission(denied, locationAlwaysRequired, consent);
}

Task<std::optional<GeoPosition>> GeoLocationStateMixin::getCurrentGeolocation(bool locationAlwaysRequired) {
    bool permitted = false;
    std::exception_ptr failure;
    try {
        permitted = co_await handleGeolocationPermission(locationAlwaysRequired);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        AppLog::error(QStringLiteral("GeolocationUtil Geolocator error"), failure);
        co_return std::nullopt;
    }
    if (!permitted) {
        co_return std::nullopt;
    }
    // The limit is converted to the milliseconds passed here, 2 s becoming 2000; an empty result
    // leads to the last known position.
    std::optional<GeoPosition> position = co_await GeoLocationUtil::getCurrentPosition(
        false, {}, std::chrono::duration_cast<std::chrono::milliseconds>(kPositionTimeLimit));
    if (position) {
        co_return position;
    }
    co_return co_await GeoLocationUtil::getLastKnownPosition();
}

} // namespace orvo
