#pragma once

#include "features/visit_path/visit_path_reminder_notifications.h"
#include "features/visit_path/visit_path_reminder_state.h"
#include "foundation/async/task.h"
#include "foundation/auth/sensitive_cubit.h"

#include <cstdint>

namespace orvo {

// The clock-out reminder of a clocked-in user: kept under visitPathReminder, with a
// local notification scheduled for its due time. A sign-out drops the signed-out user's
// reminder and its notification (both stay stored and come back at that user's next
// restore), so whoever signs in next is asked only about their own.
class VisitPathReminderCubit : public SensitiveCubit<VisitPathReminderState> {
public:
    static constexpr std::int64_t kSnoozeSeconds = 300;

    explicit VisitPathReminderCubit(VisitPathReminderNotifications& notifications);

    // Restores the stored reminder and schedules what is left of it; once per session, at
    // first use. A restore that outlives its session changes nothing.
    Task<> load();
    // Changes at every sign-out: a restore belongs to the session it was started in.
    int session() const { return m_session; }
    // Sets a reminder `minutes` from now; an earlier snooze no longer counts.
    void updateReminder(std::int64_t minutes);
    void snoozeReminder();
    void dismissReminder();
    // True while no reminder is set or the set one is not due yet.
    bool isReminderValid() const;
    // Seconds until the reminder is due, never below -1.
    std::int64_t calculateRemindIn() const;

protected:
    void onSignOut() override;

private:
    void store();
    void schedule(std::int64_t seconds);

    VisitPathReminderNotifications& m_notifications;
    int m_session = 0;
};

} // namespace orvo
