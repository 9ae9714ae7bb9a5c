#pragma once

#include "features/visit_path/visit_path_clock_in_cubit.h"
#include "features/visit_path/visit_path_cubit.h"
#include "features/visit_path/visit_path_reminder_cubit.h"
#include "features/visit_path/visit_path_reminder_notifications.h"
#include "features/visit_path/visit_path_schedule_cubit.h"
#include "features/visit_path/visit_path_sos_cubit.h"
#include "foundation/async/completion.h"
#include "foundation/async/task.h"
#include "platform/background_location_service.h"
#include "ui/navigation/navigator.h"

#include <QObject>

#include <memory>
#include <optional>

namespace orvo {

// The visit path's long-lived holders, made in the order they depend on one another
// (distress, timers, schedules, reminder, then the visit path over all four) and
// destroyed in reverse.
class VisitPathHolders {
public:
    VisitPathHolders(std::shared_ptr<BackgroundLocationService> backgroundLocation,
                     std::unique_ptr<VisitPathReminderNotifications> notifications);
    // The platform's background location service and desktop notifications.
    static std::unique_ptr<VisitPathHolders> createDefault();

    VisitPathSOSCubit& sos() { return m_sos; }
    VisitPathClockInCubit& clockIn() { return m_clockIn; }
    VisitPathScheduleCubit& schedule() { return m_schedule; }
    // Restores the stored reminder the first time it is handed out in each session.
    VisitPathReminderCubit& reminder();
    VisitPathCubit& visitPath() { return m_visitPath; }

    // The home screen's start: a due reminder asks to snooze or dismiss.
    Task<> homeStarted(Navigator& navigator);

    Task<> close();

private:
    std::unique_ptr<VisitPathReminderNotifications> m_notifications;
    VisitPathSOSCubit m_sos;
    VisitPathClockInCubit m_clockIn;
    VisitPathScheduleCubit m_schedule;
    VisitPathReminderCubit m_reminder;
    VisitPathCubit m_visitPath;
    // The reminder's session the last restore was started for, if any.
    std::optional<int> m_reminderLoadedSession;
    // Completes once the stored reminder is restored, whoever started the restore.
    Completion<> m_reminderRestored;
    // Gone first when the holders go: the reminder dialog may outlive them.
    QObject m_lifetime;
};

} // namespace orvo
