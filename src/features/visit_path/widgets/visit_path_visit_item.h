#pragma once

#include "database/entities/visit_path_entities.h"
#include "features/visit_path/visit_path_schedule_state.h"
#include "features/visit_path/visit_path_screen_context.h"

#include <QAbstractButton>
#include <QColor>
#include <QHash>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class QLabel;

namespace orvo {

class AppLabeledAvatar;
class CircleCheckBox;

// The geodesic distance in metres between two points on the WGS-84 ellipsoid by
// Vincenty's inverse formula; absent where it does not converge (nearly antipodal points).
std::optional<double> vincentyDistanceMeters(double latitude1, double longitude1, double latitude2,
                                             double longitude2);
// Metres to whole miles.
double metersToRoundedMiles(double meters);

// The text and colour of a schedule's status now.
struct VisitPathStatusLook {
    QString text;
    QColor color;
};
VisitPathStatusLook visitPathStatusLook(const VisitScheduleEntity& schedule,
                                        std::optional<std::int64_t> runningVisitId, const QDateTime& now,
                                        bool dark);

// Geocodes each address once per opening of a screen and keeps the first location;
// rows ask it on every redraw. A failure is logged and gives no location.
class ScheduleLocations {
public:
    explicit ScheduleLocations(std::shared_ptr<Geocoder> geocoder);
    // Lookups still running call nobody once it is gone.
    ~ScheduleLocations();
    // The location when known; otherwise starts one lookup and calls `done` when it ends.
    std::optional<GeoPosition> locationOf(const QString& address, std::function<void()> done);
    int lookups() const { return m_lookups; }

private:
    struct Entry {
        bool finished = false;
        std::optional<GeoPosition> location;
        std::vector<std::function<void()>> waiting;
    };
    std::shared_ptr<Geocoder> m_geocoder;
    QHash<QString, std::shared_ptr<Entry>> m_entries;
    int m_lookups = 0;
};

// One scheduled visit: avatar, name, time window, status, address, service and the
// distance from the current position; in selection mode a round check box. One tap target.
class VisitPathVisitItem : public QAbstractButton {
    Q_OBJECT
public:
    struct Options {
        bool selectionMode = false;
        bool selected = false;
        std::function<void()> onTap;
        std::optional<std::int64_t> runningVisitId;
        std::optional<GeoPosition> currentPosition;
        ScheduleLocations* locations = nullptr;
    };
    VisitPathVisitItem(VisitScheduleEntity schedule, Options options, QWidget* parent = nullptr);

    const VisitScheduleEntity& schedule() const { return m_schedule; }
    // Recomputes the status against the clock and the distance from `position`.
    void refresh(std::optional<std::int64_t> runningVisitId, std::optional<GeoPosition> position);
    QLabel* statusLabel() const { return m_status; }
    QLabel* distanceLabel() const { return m_distance; }
    QColor statusColor() const { return m_statusColor; }
    bool isSelected() const { return m_options.selected; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void updateDistance();
    // The status's text and colour for the item's schedule now, in the theme in force.
    VisitPathStatusLook statusLook() const;
    void paintStatus(const VisitPathStatusLook& look);

    VisitScheduleEntity m_schedule;
    Options m_options;
    QLabel* m_status;
    QLabel* m_distance;
    CircleCheckBox* m_check = nullptr;
    QColor m_statusColor;
};

} // namespace orvo
