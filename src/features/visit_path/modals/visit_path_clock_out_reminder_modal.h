#pragma once

#include "features/visit_path/visit_path_reminder_cubit.h"
#include "foundation/async/task.h"
#include "ui/navigation/navigator.h"

#include <QObject>
#include <QPointer>

namespace orvo {

// The due clock-out reminder: snooze or dismiss; a tap outside does not close it.
struct VisitPathClockOutReminderModal {
    // `owner` owns `reminder`: the answer is dropped once it went while the dialog was open.
    static Task<> show(Navigator& navigator, VisitPathReminderCubit& reminder, QPointer<const QObject> owner);
};

} // namespace orvo
