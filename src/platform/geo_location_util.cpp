/*
 * Answers whether location may be used and supplies positions, through one platform service shared
 * by the whole process. The service comes from setPlatform or, failing that, is created on first
 * use. A counter of running streams, raised by streamLocation and lowered on cancel, decides
 * whether getCurrentPosition asks for a new fix or falls back to the last known one.
 */
#include "platform/geo_location_util.h"

#include "foundation/log/app_log.h"

namespace orvo {
namespace {

// A function-local static, so the slot exists before its first use whatever the order of static
// initialisation.
std::shared_ptr<GeoLocationPlatform>& platformSlot() {
    static std::shared_ptr<GeoLocationPlatform> platform;
    return platform;
}

// A plain int without a lock: starting, cancelling and reading belong on one thread.
int& listeners() {
    static int count = 0;
    return count;
}

bool isGranted(LocationPermission permission) {
    return permission == LocationPermission::whileInUse || permission == LocationPermission::always;
}

} // namespace

void GeoLocationUtil::setPlatform(std::shared_ptr<GeoLocationPlatform> platform) {
    platformSlot() = std::move(platform);
}

std::shared_ptr<GeoLocationPlatform> GeoLocationUtil::platform() {
    if (!platformSlot()) {
        platformSlot() = GeoLocationPlatform::createDefault();
    }
    return platformSlot();
}

int GeoLocationUtil::activeListeners() {
    return listeners();
}

Task<bool> GeoLocationUtil::handlePermission(std::function<void()> onRefused, bool locationAlwaysRequired,
                                             std::function<Task<bool>()> consent) {
    const std::shared_ptr<GeoLocationPlatform> service = platform();
    const LocationPermission permission = co_await service->checkPermission();
    switch (permission) {
    case LocationPermission::deniedForever:
    case LocationPermission::unableToDetermine:
        if (onRefused) {
            onRefused();
        }
        co_return false;
    // The platform is asked only after consent was given; a missing consent callback counts as no,
    // and refusing consent does not run onRefused.
    case LocationPermission::denied: {
        bool agreed = false;
        if (consent) {
            agreed = co_await consent();
        }
        if (!agreed) {
            co_return false;
        }
        const LocationPermission answer = co_await service->requestPermission();
        // With locationAlwaysRequired, an answer of whileInUse falls through to onRefused and
        // false; without it, the same answer gives true.
        if (!locationAlwaysRequired || answer == LocationPermission::always) {
            co_return isGranted(answer);
        }
        if (onRefused) {
            onRefused();
        }
        co_return false;
    }
    case LocationPermission::whileInUse:
    case LocationPermission::always:
        if (!locationAlwaysRequired || permission == LocationPermission::always) {
            co_return true;
        }
        if (onRefused) {
            onRefused();
        }
        co_return false;
    }
    co_return false;
}

Task<std::optional<GeoPosition>>
GeoLocationUtil::getCurrentPosition(bool forceAndroidLocationManager, std::function<void()> showErrorDialog,
                                    std::optional<std::chrono::milliseconds> timeLimit) {
    if (listeners() > 0) {
        // A running stream holds the service: do not compete with it for a fix.
        co_return co_await getLastKnownPosition(forceAndroidLocationManager);
    }
    try {
        const std::shared_ptr<GeoLocationPlatform> service = platform();
        std::optional<GeoPosition> position = co_await service->currentPosition(timeLimit);
        co_return position;
    } catch (...) {
        if (showErrorDialog) {
            showErrorDialog();
        }
        AppLog::error(QStringLiteral("GeolocationUtil Geolocator error"), std::current_exception());
    }
    co_return std::nullopt;
}

// The flag is accepted but has no effect.
Task<std::optional<GeoPosition>> GeoLocationUtil::getLastKnownPosition(bool) {
    try {
        const std::shared_ptr<GeoLocationPlatform> service = platform();
        std::optional<GeoPosition> position = co_await service->lastKnownPosition();
        co_return position;
    } catch (...) {
        AppLog::error(QStringLiteral("GeolocationUtil Geolocator error"), std::current_exception());
    }
    co_return std::nullopt;
}

// Listening starts before the count is raised, so a throw here leaves the count unchanged.
Subscription GeoLocationUtil::streamLocation(std::function<void(const GeoPosition&)> onPosition) {
    Subscription inner = platform()->listenPositions(std::move(onPosition), kDistanceFilterMeters);
    ++listeners();
    auto held = std::make_shared<Subscription>(std::move(inner));
    // The callback shares ownership of the inner subscription, which keeps the platform listening
    // until it is cancelled.
    return Subscription([held] {
        held->cancel();
        --listeners();
    });
}

} // namespace orvo
