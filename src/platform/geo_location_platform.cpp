/*
 * Answers questions about the machine's position, either from Qt Positioning or from one fixed
 * position set in the environment. createDefault picks between the two. The Qt variant holds a
 * single source that one-off requests and listeners share, and it checks that the service behind
 * the source can be reached before using it. Each request or listener hangs its connections on a
 * small context object, whose destruction ends its callbacks.
 */
#include "platform/geo_location_platform.h"

#include "foundation/async/completion.h"
#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QGeoCoordinate>
#include <QGeoPositionInfo>
#include <QGeoPositionInfoSource>
#include <QTimer>

#include <cmath>

namespace orvo {
namespace {

constexpr auto kGeoClueService = "org.freedesktop.GeoClue2";

// The GeoClue source is a client of the GeoClue daemon on the system bus: without the daemon
// (not running and not startable, or no system bus at all) it exists but never gives a fix.
bool geoClueReachable() {
    QDBusConnection bus = QDBusConnection::systemBus();
    // interface() is null without a bus connection, so this test must come before the calls below.
    if (!bus.isConnected() || bus.interface() == nullptr) {
        return false;
    }
    const QString service = QString::fromLatin1(kGeoClueService);
    if (bus.interface()->isServiceRegistered(service).value()) {
        return true;
    }
    // A daemon that is not running still counts if the bus can start it on demand. A failed call
    // counts as unreachable.
    const QDBusReply<QStringList> startable = bus.interface()->call(QStringLiteral("ListActivatableNames"));
    return startable.isValid() && startable.value().contains(service);
}

GeoPosition toPosition(const QGeoPositionInfo& info) {
    GeoPosition position;
    position.latitude = info.coordinate().latitude();
    position.longitude = info.coordinate().longitude();
    // A two-dimensional coordinate has no usable altitude, so 0 stands in for it, as it does for
    // an unreported accuracy.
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
    // The result may be null when no source is available; serviceAnswers tests for that before
    // each use.
    QtGeoLocationPlatform()
        : m_source(QGeoPositionInfoSource::createDefaultSource(nullptr)) {}

    // A desktop position source serves the application whether its window is in front or
    // not: that is the "at all times" level the clock-in and visits ask for. A source whose
    // service is missing is no source: the person is told that location is not available
    // rather than waiting for a fix that never comes.
    Task<LocationPermission> checkPermission() override {
        if (!serviceAnswers()) {
            AppLog::warn(QStringLiteral("No location service on this machine"));
            co_return LocationPermission::unableToDetermine;
        }
        co_return LocationPermission::always;
    }
    // Nothing is asked of the person here: the answer depends only on whether the service can be
    // reached.
    Task<LocationPermission> requestPermission() override { return checkPermission(); }

    Task<std::optional<GeoPosition>>
    currentPosition(std::optional<std::chrono::milliseconds> timeLimit) override {
        // The first of three events settles the request: a fix, an error or the time limit. The
        // source is shared, so an update caused by a running listener can settle it too.
        QGeoPositionInfoSource& source = requireSource();
        Completion<std::optional<GeoPosition>> done;
        // Lives in the coroutine until it returns or throws. Its destruction then cuts both
        // connections and cancels the timer, so a late event from this request has nothing left to
        // call.
        auto context = std::make_unique<QObject>();
        QObject::connect(&source, &QGeoPositionInfoSource::positionUpdated, context.get(),
                         [done](const QGeoPositionInfo& info) mutable { done.complete(toPosition(info)); });
        QObject::connect(&source, &QGeoPositionInfoSource::errorOccurred, context.get(),
                         [done](QGeoPositionInfoSource::Error error) mutable {
                             done.completeError(std::make_exception_ptr(StateError(
                                 QStringLiteral("The location service failed (error %1)").arg(int(error)))));
                         });
        // Called after the connections are made, so an immediate answer is not lost. A limit of 10
        // seconds is passed as 10000; 0 leaves the timeout to the source.
        source.requestUpdate(timeLimit ? static_cast<int>(timeLimit->count()) : 0);
        // A source whose service is missing (GeoClue without its daemon) may never answer:
        // the time limit holds whatever it does, as it holds for a source that keeps it.
        if (timeLimit) {
            QTimer::singleShot(*timeLimit, context.get(), [done]() mutable {
                done.completeError(std::make_exception_ptr(
                    StateError(QStringLiteral("The location service did not answer in time"))));
            });
        }
        std::optional<GeoPosition> position = co_await done;
        co_return position;
    }

    Task<std::optional<GeoPosition>> lastKnownPosition() override {
        const QGeoPositionInfo info = requireSource().lastKnownPosition();
        // A source that has had no fix yet returns an invalid record, which becomes an empty
        // result, not an error.
        co_return info.isValid() ? std::optional<GeoPosition>(toPosition(info)) : std::nullopt;
    }

    Subscription listenPositions(std::function<void(const GeoPosition&)> onPosition,
                                 double distanceFilterMeters) override {
        QGeoPositionInfoSource& source = requireSource();
        source.setPreferredPositioningMethods(QGeoPositionInfoSource::AllPositioningMethods);
        auto context = std::make_shared<QObject>();
        // Shared storage, because the lambda below is not mutable and could not assign to an
        // optional captured by value.
        auto last = std::make_shared<std::optional<QGeoCoordinate>>();
        QObject::connect(
            &source, &QGeoPositionInfoSource::positionUpdated, context.get(),
            [onPosition = std::move(onPosition), last, distanceFilterMeters](const QGeoPositionInfo& info) {
                // The first update passes because there is nothing to compare it with. After that
                // the distance runs from the last position handed over: with a filter of 100, a
                // move of 60 m is dropped and the reference stays where it was.
                if (*last && last->value().distanceTo(info.coordinate()) < distanceFilterMeters) {
                    return;
                }
                *last = info.coordinate();
                onPosition(toPosition(info));
            });
        source.startUpdates();
        // The closure holds the context and so keeps the connection alive; ending the subscription
        // drops it before the source is stopped. It also captures this, so the platform must
        // outlive the subscription.
        return Subscription([this, context]() mutable {
            context.reset();
            if (m_source) {
                m_source->stopUpdates();
            }
        });
    }

private:
    bool serviceAnswers() const {
        // Only the GeoClue source needs the bus check; any other source counts as available once
        // it exists. The check is repeated on each call, so a daemon that appears or goes away
        // later is noticed.
        return m_source && (m_source->sourceName() != QLatin1String("geoclue2") || geoClueReachable());
    }

    // Guards each use of the source with the same test as checkPermission, but throws where that
    // method reports a status. The reference stays valid as long as this object, since m_source is
    // not replaced after construction.
    QGeoPositionInfoSource& requireSource() {
        if (!serviceAnswers()) {
            throw StateError(QStringLiteral("No location service on this machine"));
        }
        return *m_source;
    }

    std::unique_ptr<QGeoPositionInfoSource> m_source;
};

// One fixed position, as a machine without a location service is given for a trial run.
class FixedGeoLocationPlatform : public GeoLocationPlatform {
public:
    explicit FixedGeoLocationPlatform(GeoPosition position)
        : m_position(std::move(position)) {}

    Task<LocationPermission> checkPermission() override { co_return LocationPermission::always; }
    Task<LocationPermission> requestPermission() override { co_return LocationPermission::always; }
    Task<std::optional<GeoPosition>> currentPosition(std::optional<std::chrono::milliseconds>) override {
        co_return now();
    }
    Task<std::optional<GeoPosition>> lastKnownPosition() override { co_return now(); }
    Subscription listenPositions(std::function<void(const GeoPosition&)> onPosition, double) override {
        auto context = std::make_shared<QObject>();
        // The zero timer delivers from the event loop, after the caller has received its
        // subscription. Dropping the context before then cancels the call. The position never
        // moves, so one delivery is enough and the distance filter is ignored.
        QTimer::singleShot(0, context.get(),
                           [this, onPosition = std::move(onPosition)] { onPosition(now()); });
        return Subscription([context]() mutable { context.reset(); });
    }

private:
    GeoPosition now() const {
        GeoPosition position = m_position;
        // Stamped at the moment of asking, so the fixed position does not look old to callers that
        // check its age.
        position.timestamp = QDateTime::currentDateTime();
        return position;
    }

    GeoPosition m_position;
};

// "latitude,longitude" in decimal degrees, or nothing.
std::optional<GeoPosition> fixedPosition(const QString& text) {
    const QStringList parts = text.split(QLatin1Char(','));
    // Exactly one comma is allowed, so decimals need a point: "52.5, 13.4" gives 52.5 and 13.4
    // once the space is trimmed, while "52,5,13,4" splits into four parts and is refused.
    if (parts.size() != 2) {
        return std::nullopt;
    }
    bool latitudeOk = false;
    bool longitudeOk = false;
    GeoPosition position;
    position.latitude = parts[0].trimmed().toDouble(&latitudeOk);
    position.longitude = parts[1].trimmed().toDouble(&longitudeOk);
    // The limits themselves are accepted: "90,180" passes and "91,0" does not.
    if (!latitudeOk || !longitudeOk || std::abs(position.latitude) > 90 ||
        std::abs(position.longitude) > 180) {
        return std::nullopt;
    }
    return position;
}

} // namespace

std::shared_ptr<GeoLocationPlatform> GeoLocationPlatform::createDefault() {
    const QString fixed = qEnvironmentVariable(kFixedPositionVariable);
    // An unset variable and an empty one are treated alike, without a warning. Text that cannot be
    // read as a position is logged, and the real location service is used instead.
    if (!fixed.isEmpty()) {
        if (std::optional<GeoPosition> position = fixedPosition(fixed)) {
            return std::make_shared<FixedGeoLocationPlatform>(*position);
        }
        AppLog::warn(QStringLiteral("%1 is not \"latitude,longitude\": the location service is used")
                         .arg(QLatin1String(kFixedPositionVariable)));
    }
    return std::make_shared<QtGeoLocationPlatform>();
}

} // namespace orvo
