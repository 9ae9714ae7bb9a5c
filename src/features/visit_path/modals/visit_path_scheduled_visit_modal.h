#pragma once

#include "features/visit_path/visit_path_schedule_state.h"
#include "features/visit_path/visit_path_screen_context.h"
#include "foundation/async/subscription.h"

#include <QWidget>

#include <memory>

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace orvo {

class CircleCheckBox;
class ScheduleLocations;
class VisitPathVisitItem;
class VisitPillButton;

// What kind of visit starts: today's open scheduled visits and an ad-hoc one. The
// choice lives in the schedule holder's selection; the start button closes the
// picker with it.
class VisitPathScheduledVisitModal : public QWidget {
    Q_OBJECT
public:
    static inline const QString kRouteName = QStringLiteral("VisitPathScheduledVisitModal");
    static constexpr int kWidth = 400;

    VisitPathScheduledVisitModal(VisitPathScreenContext context, GeoPosition position,
                                 QWidget* parent = nullptr);
    ~VisitPathScheduledVisitModal() override;
    // A bottom sheet that a tap outside dismisses; absent when nothing was chosen.
    static Task<std::optional<std::int64_t>> show(VisitPathScreenContext context, GeoPosition position);

    QAbstractButton* adHocOption() const { return m_adHoc; }
    QList<VisitPathVisitItem*> rows() const;
    QAbstractButton* noSchedules() const { return m_noSchedules; }
    QWidget* progress() const { return m_progress; }
    VisitPillButton* startButton() const { return m_start; }
    bool adHocChecked() const;

private:
    void render(const VisitPathScheduleState& state);
    void select(std::int64_t value);
    void close(std::optional<std::int64_t> choice);

    VisitPathScreenContext m_context;
    GeoPosition m_position;
    std::unique_ptr<ScheduleLocations> m_locations;
    QAbstractButton* m_adHoc;
    CircleCheckBox* m_adHocCheck = nullptr;
    QWidget* m_progress;
    QAbstractButton* m_noSchedules;
    QWidget* m_list;
    QVBoxLayout* m_rows;
    VisitPillButton* m_start;
    Subscription m_state;
};

} // namespace orvo
