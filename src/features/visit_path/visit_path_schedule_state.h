#pragma once

#include "database/entities/visit_path_entities.h"
#include "domain/values/state_status.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace orvo {

// The display status of one scheduled visit; never stored.
enum class VisitPathStatus { completed, inProgress, delayed, upcomingSoon, upcoming };

// "VisitPathStatus." followed by the value's name.
QString toString(VisitPathStatus status);
// Completed, then the running visit's schedule, then by the expected start against
// `now` (upcoming soon: within 900 s).
VisitPathStatus visitPathStatusOf(const VisitScheduleEntity& schedule,
                                  std::optional<std::int64_t> runningVisitId, const QDateTime& now);

struct VisitPathScheduleState {
    // The picker's choice for a visit without a schedule, and the mark of a completed visit.
    static constexpr std::int64_t kAdHocSelection = -1;
    static constexpr std::int64_t kCompletedSelection = -2;

    StateStatus status = StateStatus::initial;
    std::optional<std::int64_t> selectedScheduleId;
    std::vector<VisitScheduleEntity> visitSchedules;
    std::vector<VisitScheduleEntity> todaySchedules;

    bool operator==(const VisitPathScheduleState&) const = default;
};

} // namespace orvo
