#pragma once

#include "database/entities/visit_path_entities.h"
#include "foundation/async/task.h"

#include <QDateTime>

#include <cstdint>
#include <optional>
#include <vector>

namespace orvo {

// Clock-ins, visits and visit schedules of the signed-in user's database. Every
// operation throws UserDatabaseClosedException while no user database is open.
class VisitPathRepository {
public:
    // Stores an open visit; the visit with its new id.
    static Task<VisitEntity> startVisit(std::int64_t clockInId, std::int64_t visitId, QDateTime start,
                                        std::int64_t patientId);
    static Task<> updateVisit(VisitEntity visit);
    static Task<std::optional<VisitEntity>> getOpenVisit(std::int64_t clockInId);
    static Task<std::vector<VisitEntity>> getAllOpened();
    static Task<std::vector<VisitEntity>> getListOfVisit();
    static Task<ClockInEntity> upsertClockIn(ClockInEntity clockIn);
    static Task<ClockInEntity> updateClockIn(ClockInEntity clockIn);
    static Task<std::optional<ClockInEntity>> findOpenClockIn();
    // The closed periods only.
    static Task<std::vector<ClockInEntity>> getAllClockIn();
    static Task<std::vector<VisitScheduleEntity>> getAllVisitSchedules();
    static Task<> upsertVisitSchedules(std::vector<VisitScheduleEntity> schedules);
};

} // namespace orvo
