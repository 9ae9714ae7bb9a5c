#pragma once

#include "features/visit_path/visit_path_reminder_cubit.h"
#include "ui/navigation/navigator.h"

#include <QCoro/QCoroTask>

#include <memory>

namespace orvo {

// The due clock-out reminder: snooze or dismiss; a tap outside does not close it.
struct VisitPathClockOutReminderModal {
    // `alive` turns false when the holder goes while the dialog is open.
    static QCoro::Task<> show(Navigator& navigator, VisitPathReminderCubit& reminder,
                              std::shared_ptr<bool> alive = std::make_shared<bool>(true));
};

} // namespace orvo
