#pragma once

#include "foundation/async/task.h"
#include "platform/geo_location_platform.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace orvo {

// The location permission decision and positions for the visit path. Position
// failures never reach the caller: they are logged and answered as absent. While a
// position stream has listeners, a one-shot request answers the last known position.
class GeoLocationUtil {
public:
    // Decides the permission, asking `consent` before a platform request; runs
    // `onRefused` where access cannot be had. Platform failures pass to the caller.
    static Task<bool> handlePermission(std::function<void()> onRefused, bool locationAlwaysRequired,
                                       std::function<Task<bool>()> consent);
    static Task<std::optional<GeoPosition>>
    getCurrentPosition(bool forceAndroidLocationManager = false, std::function<void()> showErrorDialog = {},
                       std::optional<std::chrono::milliseconds> timeLimit = std::nullopt);
    static Task<std::optional<GeoPosition>> getLastKnownPosition(bool forceAndroidLocationManager = false);
    // Counts as a listener until the subscription is cancelled.
    static Subscription streamLocation(std::function<void(const GeoPosition&)> onPosition);
    static int activeListeners();

    static constexpr double kDistanceFilterMeters = 50;

    // The platform service (Qt Positioning's default source unless set).
    static void setPlatform(std::shared_ptr<GeoLocationPlatform> platform);

private:
    static std::shared_ptr<GeoLocationPlatform> platform();
};

} // namespace orvo
