/*
 * Bridges Qt Positioning to the application's GeoPosition. One default source, created with the
 * object, serves single requests, the last known position and listening, and its readings pass
 * through toPosition. The source is null on a machine that offers none: the permission calls then
 * answer unableToDetermine, while the position calls throw a StateError from requireSource. Signal
 * connections hang on a small context object, whose end disconnects the caller.
 */
#include "foundation/platform/geo_location_platform.h"

#include "foundation/async/completion.h"
#include "foundation/errors/argument_error.h"

#include <QGeoCoordinate>
#include <QGeoPositionInfo>
#include <QGeoPositionInfoSource>

namespace orvo {
namespace {

// An altitude or accuracy the source did not give becomes 0, so a 0 in either may mean "unknown"
// and not a measured value.
GeoPosition toPosition(const QGeoPositionInfo& info) {
    GeoPosition position;
    position.latitude = info.coordinate().latitude();
    position.longitude = info.coordinate().longitude();
    position.altitude =
        info.coordinate().type() == QGeoCoordinate::Coordinate3D ? info.coordinate().altitude() : 0;
    position.accuracy = info.hasAttribute(QGeoPositionInfo::HorizontalAccuracy)
                            ? info.attribute(QGeoPositionInfo::HorizontalAccuracy)
                            : 0;
    position.timestamp = info.timestamp();
    return position;
}

class QtGeoLocationPlatform : public GeoLocationPlatform {
public:
    QtGeoLocationPlatform()
        : m_source(QGeoPositionInfoSource::createDefaultSource(nullptr)) {}

    // A desktop position source serves the application whether its window is in front or
    // not: that is the "at all times" level the clock-in and visits ask for.
    QCoro::Task<LocationPermission> checkPermission() override {
        co_return m_source ? LocationPermission::always : LocationPermission::unableToDetermine;
    }
    QCoro::Task<LocationPermission> requestPermission() override { return checkPermission(); }

    QCoro::Task<std::optional<GeoPosition>>
    currentPosition(std::optional<std::chrono::milliseconds> timeLimit) override {
        QGeoPositionInfoSource& source = requireSource();
        Completion<std::optional<GeoPosition>> done;
        // Lives in the coroutine's frame: when the coroutine ends, both connections go with it and
        // later readings no longer reach `done`.
        auto context = std::make_unique<QObject>();
        QObject::connect(&source, &QGeoPositionInfoSource::positionUpdated, context.get(),
                         [done](const QGeoPositionInfo& info) mutable { done.complete(toPosition(info)); });
        QObject::connect(&source, &QGeoPositionInfoSource::errorOccurred, context.get(),
                         [done](QGeoPositionInfoSource::Error error) mutable {
                             done.completeError(std::make_exception_ptr(StateError(
                                 QStringLiteral("The location service failed (error %1)").arg(int(error)))));
                         });
        // Asked for after both signals are connected, so an immediate answer or error is not
        // missed. Without a limit, 0 leaves the timeout to the source. Running out of time arrives
        // through errorOccurred and so ends in a StateError, not in an empty result.
        source.requestUpdate(timeLimit ? static_cast<int>(timeLimit->count()) : 0);
        std::optional<GeoPosition> position = co_await done;
        co_return position;
    }

    QCoro::Task<std::optional<GeoPosition>> lastKnownPosition() override {
        // The reading is invalid when the source has no earlier position; that becomes an empty
        // result instead of a position without real coordinates.
        const QGeoPositionInfo info = requireSource().lastKnownPosition();
        co_return info.isValid() ? std::optional<GeoPosition>(toPosition(info)) : std::nullopt;
    }

    Subscription listenPositions(std::function<void(const GeoPosition&)> onPosition,
                                 double distanceFilterMeters) override {
        QGeoPositionInfoSource& source = requireSource();
        source.setPreferredPositioningMethods(QGeoPositionInfoSource::AllPositioningMethods);
        auto context = std::make_shared<QObject>();
        // Empty until the first reading, which is therefore delivered whatever the filter.
        auto last = std::make_shared<std::optional<QGeoCoordinate>>();
        QObject::connect(
            &source, &QGeoPositionInfoSource::positionUpdated, context.get(),
            [onPosition = std::move(onPosition), last, distanceFilterMeters](const QGeoPositionInfo& info) {
                // The distance counts from the last delivered position, not the last received one,
                // so slow movement adds up: with a filter of 10, two steps of 6 metres in a
                // straight line withhold the first reading and deliver the second, at 12.
                if (*last && last->value().distanceTo(info.coordinate()) < distanceFilterMeters) {
                    return;
                }
                *last = info.coordinate();
                onPosition(toPosition(info));
            });
        source.startUpdates();
        // Ending the subscription disconnects the callback before the updates stop, so no reading
        // reaches it afterwards. `this` is held as a plain pointer: the platform object has to be
        // alive when the subscription ends.
        return Subscription([this, context]() mutable {
            context.reset();
            if (m_source) {
                m_source->stopUpdates();
            }
        });
    }

private:
    QGeoPositionInfoSource& requireSource() {
        if (!m_source) {
            throw StateError(QStringLiteral("No location service on this machine"));
        }
        return *m_source;
    }

    std::unique_ptr<QGeoPositionInfoSource> m_source;
};

} // namespace

std::shared_ptr<GeoLocationPlatform> GeoLocationPlatform::createDefault() {
    return std::make_shared<QtGeoLocationPlatform>();
}

} // namespace orvo
