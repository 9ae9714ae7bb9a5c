#pragma once

#include "features/visit_path/visit_path_schedule_state.h"
#include "foundation/async/task.h"
#include "foundation/state/cubit.h"

#include <QDate>

#include <memory>
#include <optional>

namespace orvo {

// The user's visit schedules from the server, mirrored in the user database for use
// offline, with the schedules of one chosen day and the picker's selection. Keeps its
// state across sign-out.
class VisitPathScheduleCubit : public Cubit<VisitPathScheduleState> {
public:
    VisitPathScheduleCubit();
    ~VisitPathScheduleCubit() override = default;

    // Network first while connected (a failed request fails the load, stored rows or
    // not); offline the stored rows, or the request when none are stored.
    Task<> loadVisitSchedules(std::optional<QDate> date = std::nullopt);
    Task<> updateCurrentList(QDate date);
    Task<> updateState(std::optional<std::int64_t> selectedScheduleId,
                       std::optional<std::vector<VisitScheduleEntity>> visitSchedules = std::nullopt,
                       std::optional<std::vector<VisitScheduleEntity>> todaySchedules = std::nullopt);

    // The schedules expected to start on `date` (local), earliest first.
    static std::vector<VisitScheduleEntity> dayList(const std::vector<VisitScheduleEntity>& schedules,
                                                    QDate date);
};

} // namespace orvo
