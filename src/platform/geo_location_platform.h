#pragma once

#include "foundation/async/subscription.h"
#include "foundation/async/task.h"

#include <QDateTime>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace orvo {

enum class LocationPermission { denied, deniedForever, whileInUse, always, unableToDetermine };

// One position fix of the platform's location service.
struct GeoPosition {
    double latitude = 0;
    double longitude = 0;
    double accuracy = 0; // metres; 0 when unknown
    double altitude = 0;
    QDateTime timestamp;

    bool operator==(const GeoPosition&) const = default;
};

// The platform's location service. Position calls throw when the service fails.
class GeoLocationPlatform {
public:
    virtual ~GeoLocationPlatform() = default;

    virtual Task<LocationPermission> checkPermission() = 0;
    virtual Task<LocationPermission> requestPermission() = 0;
    virtual Task<std::optional<GeoPosition>>
    currentPosition(std::optional<std::chrono::milliseconds> timeLimit) = 0;
    virtual Task<std::optional<GeoPosition>> lastKnownPosition() = 0;
    // New fixes with high accuracy, each at least `distanceFilterMeters` from the last.
    virtual Subscription listenPositions(std::function<void(const GeoPosition&)> onPosition,
                                         double distanceFilterMeters) = 0;

    // Qt Positioning's default source. The desktop asks no permission: with a
    // source the answer is always; a machine without a location service (no
    // source, or a GeoClue source whose daemon is not on the system bus)
    // answers unableToDetermine and every position call fails. With
    // ORVO_FIXED_POSITION="latitude,longitude" (a trial run on a machine without a
    // location service) every fix is that position.
    static std::shared_ptr<GeoLocationPlatform> createDefault();
    static constexpr const char* kFixedPositionVariable = "ORVO_FIXED_POSITION";
};

} // namespace orvo
