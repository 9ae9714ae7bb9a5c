#pragma once

#include "features/visit_path/visit_path_state.h"
#include "foundation/async/subscription.h"

#include <QWidget>

class QAbstractButton;
class QVBoxLayout;

namespace orvo {

class Navigator;
class VisitPathCubit;

// The visit-path history: the clock-in periods or the visits, each row its start, the
// time between and its end. Reads the visit path's state and changes nothing.
class VisitPathVisitLogs : public QWidget {
    Q_OBJECT
public:
    static inline const QString kRouteName = QStringLiteral("VisitPathVisitLogs");
    static inline const QString kClockInSegment = QStringLiteral("clock_in");
    static inline const QString kVisitsSegment = QStringLiteral("visits");

    VisitPathVisitLogs(VisitPathCubit& visitPath, Navigator& navigator, QWidget* parent = nullptr);
    // The modal page route.
    static void show(Navigator& navigator, VisitPathCubit& visitPath);

    QString segment() const { return m_segment; }
    QAbstractButton* segmentButton(const QString& segment) const;
    // The rows shown, top to bottom (empty when the empty text is shown).
    QList<QWidget*> rows() const;
    QWidget* emptyText() const { return m_empty; }
    // Where the selected segment's fill is drawn now (it slides to a new segment).
    QRectF segmentFill() const;

private:
    void setSegment(const QString& segment);
    void render(const VisitPathState& state);

    VisitPathCubit& m_visitPath;
    QString m_segment = kClockInSegment;
    QAbstractButton* m_clockIn;
    QAbstractButton* m_visits;
    class SegmentTrack* m_track;
    QWidget* m_list;
    QVBoxLayout* m_rows;
    QWidget* m_empty = nullptr;
    Subscription m_state;
};

} // namespace orvo
