#pragma once

#include "foundation/async/task.h"

#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace orvo {

// One update of the background location service.
struct BackgroundLocation {
    std::optional<double> latitude;
    std::optional<double> longitude;
    double altitude = 0;
    double accuracy = 0; // metres; 0 when unknown
    double bearing = 0;  // degrees
    double speed = 0;    // metres per second
    QDateTime time;
    bool isMock = false;

    bool operator==(const BackgroundLocation&) const = default;
};

// Position updates that go on while the application does something else. One
// handler at a time receives them, on the interface thread, while the service runs.
class BackgroundLocationService {
public:
    using UpdateHandler = std::function<void(const BackgroundLocation&)>;

    virtual ~BackgroundLocationService() = default;

    // Starts updates, each at least `distanceFilterMeters` from the last delivered
    // one. Starting a running service changes nothing. Throws when the machine has
    // no location service.
    virtual Task<> start(double distanceFilterMeters, bool forceLocationManager) = 0;
    virtual Task<> stop() = 0;
    // Replaces the handler; an empty one drops updates.
    virtual void setUpdateHandler(UpdateHandler handler) = 0;
    virtual bool isRunning() const = 0;

    // Over Qt Positioning's default source.
    static std::shared_ptr<BackgroundLocationService> createDefault();
    // Over a named Qt Positioning source ("nmea" with "nmea.source" replaying a file).
    static std::shared_ptr<BackgroundLocationService> createFromSource(QString sourceName,
                                                                       QVariantMap parameters);
};

} // namespace orvo
