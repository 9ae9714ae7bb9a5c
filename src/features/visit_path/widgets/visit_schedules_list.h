#pragma once

#include "database/entities/visit_path_entities.h"
#include "features/visit_path/visit_path_screen_context.h"
#include "ui/layout/bounded_cache.h"

#include <QAbstractListModel>
#include <QFont>
#include <QHash>
#include <QPixmap>
#include <QStaticText>
#include <QStyledItemDelegate>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace orvo {

class AppLabeledAvatar;
class ScheduleLocations;

// A day's scheduled visits, one row each. Status and distance are worked out when a row
// is drawn: the status against the clock, the distance from the locations' cache, which
// geocodes an address the first time one of its rows is drawn.
class VisitSchedulesModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        ScheduleIdRole = Qt::UserRole + 1,
        TimelineRole, // the row's heading time text
        StatusTextRole,
        StatusColorRole,
        DistanceTextRole,
    };

    explicit VisitSchedulesModel(ScheduleLocations& locations, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    void setSchedules(std::vector<VisitScheduleEntity> schedules);
    // Redraws every row with the running visit and the current position.
    void refresh(std::optional<std::int64_t> runningVisitId, std::optional<GeoPosition> position);

    const VisitScheduleEntity& schedule(int row) const {
        return m_schedules.at(static_cast<std::size_t>(row));
    }

private:
    // What a row shows, worked out the first time it is drawn and kept until it changes.
    struct Shown {
        QString timeline;
        std::optional<QString> statusText;
        QColor statusColor;
        std::optional<QString> distance;
    };
    Shown& shown(int row) const;
    QString distanceText(int row) const;

    ScheduleLocations& m_locations;
    std::vector<VisitScheduleEntity> m_schedules;
    mutable std::vector<Shown> m_shown;
    std::optional<std::int64_t> m_running;
    std::optional<GeoPosition> m_position;
};

// Paints a scheduled visit under its start time: the time and its line, then the
// patient's avatar, name, time window, status, address (at most 4 lines), service and,
// on the right, the distance. The whole row is one tap target.
class VisitScheduleDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kTimelineHeight = 24;
    static constexpr int kIndent = 60;

    explicit VisitScheduleDelegate(const VisitSchedulesModel& model, QObject* parent = nullptr);
    ~VisitScheduleDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    const QFont& timeFont() const { return m_fonts[timeFace]; }

private:
    // The row's faces: the start time, the name, the time window, the body lines, the service.
    enum Face { timeFace, nameFace, windowFace, bodyFace, serviceFace, faceCount };

    QPixmap avatarFor(const QString& name, qreal ratio) const;
    // A line as drawn, elided to `width` (none when 0) and laid out once: laying text out
    // is what a row costs, so a row drawn again only places its lines.
    QStaticText lineFor(const QString& text, Face face, int width) const;
    // The address's lines at a width, kept for the same reason.
    const QStringList& addressLinesFor(const QString& address, int width) const;
    // The time window's text, kept: it goes through the locale's time format.
    const QString& timeWindowFor(const VisitScheduleEntity& schedule) const;
    // The address's width in a row of `width`, with room for the widest distance text, so
    // a distance that arrives later never changes a row's height.
    int addressWidth(int width) const;

    const VisitSchedulesModel& m_model;
    std::array<QFont, faceCount> m_fonts;
    std::array<int, faceCount> m_heights{};
    int m_distanceRoom = 0;
    mutable BoundedCache<QString, QStaticText> m_lines{4096};
    mutable BoundedCache<QString, QStringList> m_addressLines{2048};
    mutable BoundedCache<QString, QString> m_timeWindows{2048};
    std::unique_ptr<AppLabeledAvatar> m_avatar;
    mutable BoundedCache<QString, QPixmap> m_avatars{512};
};

} // namespace orvo
