/*
 * Feeds position updates from a Qt Positioning source to one replaceable handler. The first start
 * creates the source and connects it to deliver, which drops updates that come too close to the
 * last accepted position and converts the others with toLocation. Stopping keeps the source for
 * the next start. The running flag, the last position and the distance filter are the state that
 * start, stop and deliver share.
 */
#include "platform/background_location_service.h"

#include "foundation/errors/argument_error.h"

#include <QGeoCoordinate>
#include <QGeoPositionInfo>
#include <QGeoPositionInfoSource>

namespace orvo {
namespace {

// An attribute the source did not report becomes 0, the value BackgroundLocation uses for unknown.
double attributeOr(const QGeoPositionInfo& info, QGeoPositionInfo::Attribute attribute) {
    return info.hasAttribute(attribute) ? info.attribute(attribute) : 0;
}

BackgroundLocation toLocation(const QGeoPositionInfo& info) {
    BackgroundLocation location;
    const QGeoCoordinate coordinate = info.coordinate();
    // Without a valid coordinate, latitude and longitude stay empty, while the time and the other
    // readings are still passed on.
    if (coordinate.isValid()) {
        location.latitude = coordinate.latitude();
        location.longitude = coordinate.longitude();
    }
    location.altitude = coordinate.type() == QGeoCoordinate::Coordinate3D ? coordinate.altitude() : 0;
    location.accuracy = attributeOr(info, QGeoPositionInfo::HorizontalAccuracy);
    location.bearing = attributeOr(info, QGeoPositionInfo::Direction);
    location.speed = attributeOr(info, QGeoPositionInfo::GroundSpeed);
    location.time = info.timestamp();
    return location;
}

class QtBackgroundLocationService : public BackgroundLocationService {
public:
    QtBackgroundLocationService() = default;
    QtBackgroundLocationService(QString sourceName, QVariantMap parameters)
        : m_sourceName(std::move(sourceName))
        , m_parameters(std::move(parameters)) {}

    Task<> start(double distanceFilterMeters, bool) override {
        if (!m_source) {
            // If no source can be made, m_source stays empty and the next start tries again.
            m_source.reset(m_sourceName
                               ? QGeoPositionInfoSource::createSource(*m_sourceName, m_parameters, nullptr)
                               : QGeoPositionInfoSource::createDefaultSource(nullptr));
            if (!m_source) {
                throw StateError(QStringLiteral("No location service on this machine"));
            }
            // Connected only when the source is created; connecting at each start would deliver
            // every update several times after a restart.
            QObject::connect(m_source.get(), &QGeoPositionInfoSource::positionUpdated, m_source.get(),
                             [this](const QGeoPositionInfo& info) { deliver(info); });
        }
        // Taken on a running service too: a second start changes the distance for later updates
        // but keeps the last position.
        m_distanceFilter = distanceFilterMeters;
        if (!m_running) {
            // Forgetting the old position lets the first fix after a restart through, however near
            // it is.
            m_last.reset();
            m_source->setPreferredPositioningMethods(QGeoPositionInfoSource::AllPositioningMethods);
            m_source->startUpdates();
            m_running = true;
        }
        co_return;
    }

    Task<> stop() override {
        if (m_source && m_running) {
            m_source->stopUpdates();
        }
        m_running = false;
        co_return;
    }

    void setUpdateHandler(UpdateHandler handler) override { m_handler = std::move(handler); }
    bool isRunning() const override { return m_running; }

private:
    void deliver(const QGeoPositionInfo& info) {
        if (!m_running) {
            return;
        }
        // The distance is measured from the last accepted position, so slow movement adds up: with
        // a filter of 50, a fix 30 m away is dropped, and a later one 60 m away passes. An update
        // without a valid coordinate skips this test and leaves m_last as it is.
        if (m_last && info.coordinate().isValid() &&
            m_last->distanceTo(info.coordinate()) < m_distanceFilter) {
            return;
        }
        if (info.coordinate().isValid()) {
            m_last = info.coordinate();
        }
        if (m_handler) {
            // A copy: the handler may replace itself.
            UpdateHandler handler = m_handler;
            handler(toLocation(info));
        }
    }

    std::optional<QString> m_sourceName;
    QVariantMap m_parameters;
    std::unique_ptr<QGeoPositionInfoSource> m_source;
    UpdateHandler m_handler;
    std::optional<QGeoCoordinate> m_last;
    double m_distanceFilter = 0;
    bool m_running = false;
};

} // namespace

std::shared_ptr<BackgroundLocationService> BackgroundLocationService::createDefault() {
    return std::make_shared<QtBackgroundLocationService>();
}

std::shared_ptr<BackgroundLocationService>
BackgroundLocationService::createFromSource(QString sourceName, QVariantMap parameters) {
    return std::make_shared<QtBackgroundLocationService>(std::move(sourceName), std::move(parameters));
}

} // namespace orvo
