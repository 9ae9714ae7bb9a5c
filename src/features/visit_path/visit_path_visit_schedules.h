/*
 * Declares the scheduled-visits screen, which keeps the selected day, the last known position and
 * a cache of address locations beside its widgets. State arrives through two subscriptions and
 * leads to render or refreshRows, while taps and the position lookup run as detached coroutines.
 * The accessors expose the inner widgets and the current selection.
 */
#pragma once

#include "features/visit_path/visit_path_schedule_state.h"
#include "features/visit_path/visit_path_screen_context.h"
#include "foundation/async/subscription.h"

#include <QDate>
#include <QWidget>

#include <memory>
#include <optional>

class QAbstractButton;
class QLabel;
class QListView;
class QStackedWidget;

namespace orvo {

class ScheduleLocations;
class VisitCalendarStrip;
class VisitSchedulesModel;

// The caregiver's scheduled visits by day: the day's visits with status, time window,
// address, service and distance, and starting a scheduled visit.
class VisitPathVisitSchedules : public QWidget {
    Q_OBJECT
public:
    static inline const QString kRouteName = QStringLiteral("VisitPathVisitSchedules");

    explicit VisitPathVisitSchedules(VisitPathScreenContext context, QWidget* parent = nullptr);
    // Out of line because ScheduleLocations is incomplete here and m_locations must be able to
    // delete it.
    ~VisitPathVisitSchedules() override;
    static void show(VisitPathScreenContext context);

    // One local date-time per calendar day that has schedules, in the schedules' order.
    static std::vector<QDateTime> getEventList(const std::vector<VisitScheduleEntity>& schedules);
    // Requests the schedules for the selected day; used on opening and by the refresh button.
    void loadSchedules();

    QDate selectedDate() const { return m_selected; }
    QLabel* dateLabel() const { return m_dateLabel; }
    QAbstractButton* headerToggle() const { return m_toggle; }
    QLabel* countBadge() const { return m_badge; }
    QAbstractButton* refreshAction() const { return m_refresh; }
    VisitCalendarStrip* calendar() const { return m_calendar; }
    // The day's visits: a model row each, painted by `VisitScheduleDelegate`.
    QListView* list() const { return m_list; }
    VisitSchedulesModel* model() const { return m_model; }
    // Derived from the page on show, so it turns true when a request state is rendered and not
    // when loadSchedules is called.
    bool isLoading() const;
    const ScheduleLocations& locations() const { return *m_locations; }
    std::optional<GeoPosition> currentPosition() const { return m_position; }

private:
    void render(const VisitPathScheduleState& state);
    void refreshRows();
    void selectDate(QDate date);
    // The coroutines are static and take a QPointer, so each must test self after a wait before
    // using the screen.
    static Task<> fetchPosition(QPointer<VisitPathVisitSchedules> self, VisitPathScreenContext context);
    static Task<> press(QPointer<VisitPathVisitSchedules> self, VisitPathScreenContext context,
                        VisitScheduleEntity schedule);

    // Must stay declared before m_locations, which is built from its geocoder.
    VisitPathScreenContext m_context;
    QDate m_selected;
    // Empty until the first position lookup succeeds.
    std::optional<GeoPosition> m_position;
    std::unique_ptr<ScheduleLocations> m_locations;
    QLabel* m_dateLabel;
    QAbstractButton* m_toggle;
    QLabel* m_badge;
    QAbstractButton* m_refresh;
    VisitCalendarStrip* m_calendar;
    QStackedWidget* m_pages;
    VisitSchedulesModel* m_model;
    QListView* m_list;
    // Declared last, so the subscriptions are destroyed before the other members their callbacks
    // use.
    Subscription m_scheduleState;
    Subscription m_visitPathState;
};

} // namespace orvo
