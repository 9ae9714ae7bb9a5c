#pragma once

#include "features/visit_path/visit_path_reminder_notifications.h"
#include "features/visit_path/visit_path_reminder_state.h"
#include "foundation/async/task.h"
#include "foundation/state/cubit.h"

#include <cstdint>

namespace orvo {

// The clock-out reminder of a clocked-in user: kept under visitPathReminder, with a
// local notification scheduled for its due time. Keeps its state across sign-out.
class VisitPathReminderCubit : public Cubit<VisitPathReminderState> {
public:
    static constexpr std::int64_t kSnoozeSeconds = 300;

    explicit VisitPathReminderCubit(VisitPathReminderNotifications& notifications);

    // Restores the stored reminder and schedules what is left of it; once, at first use.
    Task<> load();
    // Sets a reminder `minutes` from now; an earlier snooze no longer counts.
    void updateReminder(std::int64_t minutes);
    void snoozeReminder();
    void dismissReminder();
    // True while no reminder is set or the set one is not due yet.
    bool isReminderValid() const;
    // Seconds until the reminder is due, never below -1.
    std::int64_t calculateRemindIn() const;

private:
    void store();
    void schedule(std::int64_t seconds);

    VisitPathReminderNotifications& m_notifications;
};

} // namespace orvo
