#pragma once

#include "features/visit_path/visit_path_screen_context.h"
#include "foundation/async/subscription.h"

#include <QFrame>
#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QVBoxLayout;

namespace orvo {

class VisitActionButton;
class VisitLogItem;
class VisitPathTimerToolbar;
class VisitPillButton;
class VisitTimerDisplay;

// The reminder sheet of a clocked-in user: 15, 30, 45 or 60 minutes, or removal.
Task<> runSetReminder(VisitPathScreenContext context);
// Ends the running visit: an ad-hoc one at once with the current position, a scheduled
// one through the signature screens. `position` is how this caller gets a position.
Task<> runEndVisit(VisitPathScreenContext context,
                   std::function<Task<std::optional<GeoPosition>>()> position);

// Clock in, clock out, the clock-out reminder and the visit logs.
class VisitMapClockInStatus : public QWidget {
    Q_OBJECT
public:
    VisitMapClockInStatus(VisitPathScreenContext context, std::function<void()> afterClockIn,
                          QWidget* parent = nullptr);

    bool isBusy() const { return m_busy; }
    VisitPathTimerToolbar* toolbar() const { return m_toolbar; }
    VisitTimerDisplay* timer() const { return m_timer; }
    VisitPillButton* clockButton() const { return m_clockButton; }
    VisitActionButton* reminderAction() const { return m_reminderAction; }
    VisitActionButton* visitLogAction() const { return m_visitLogAction; }

private:
    void render();
    void setBusy(bool busy);
    void pressClock();
    static Task<> clockInFlow(QPointer<VisitMapClockInStatus> self, VisitPathScreenContext context);
    static Task<> clockOutFlow(QPointer<VisitMapClockInStatus> self, VisitPathScreenContext context);

    VisitPathScreenContext m_context;
    std::function<void()> m_afterClockIn;
    bool m_busy = false;
    VisitPathTimerToolbar* m_toolbar;
    QWidget* m_column;
    VisitTimerDisplay* m_timer;
    VisitPillButton* m_clockButton;
    VisitActionButton* m_reminderAction;
    VisitActionButton* m_visitLogAction;
    Subscription m_clockInState;
    Subscription m_reminderState;
};

// The most recent closed clock-in, while no visit runs.
class VisitMapRecentLog : public QFrame {
    Q_OBJECT
public:
    explicit VisitMapRecentLog(VisitPathScreenContext context, QWidget* parent = nullptr);
    VisitLogItem* item() const { return m_item; }

private:
    void render();

    VisitPathScreenContext m_context;
    QVBoxLayout* m_layout;
    VisitLogItem* m_item = nullptr;
    Subscription m_clockInState;
    Subscription m_visitPathState;
};

// Start and end visits, the visit timer and the running scheduled visit.
class VisitMapVisitingStatus : public QFrame {
    Q_OBJECT
public:
    explicit VisitMapVisitingStatus(VisitPathScreenContext context, QWidget* parent = nullptr);

    VisitTimerDisplay* timer() const { return m_timer; }
    QWidget* scheduleBox() const { return m_scheduleBox; }
    QLabel* schedulePatient() const { return m_patient; }
    VisitActionButton* reminderAction() const { return m_reminderAction; }
    VisitActionButton* visitLogAction() const { return m_visitLogAction; }
    VisitPillButton* visitButton() const { return m_button; }

private:
    void render();
    static Task<> startVisitFlow(QPointer<VisitMapVisitingStatus> self, VisitPathScreenContext context);

    VisitPathScreenContext m_context;
    QWidget* m_visiting;
    VisitTimerDisplay* m_timer;
    QWidget* m_scheduleBox;
    QLabel* m_patient;
    QLabel* m_service;
    QLabel* m_times;
    QLabel* m_address;
    VisitActionButton* m_reminderAction;
    VisitActionButton* m_visitLogAction;
    VisitPillButton* m_button;
    Subscription m_clockInState;
    Subscription m_scheduleState;
    Subscription m_visitPathState;
    Subscription m_reminderState;
};

} // namespace orvo
