#pragma once

#include "database/entities/visit_path_entities.h"

#include <QCoro/QCoroTask>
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
    static QCoro::Task<VisitEntity> startVisit(std::int64_t clockInId, std::int64_t visitId, QDateTime start,
                                               std::int64_t patientId);
    static QCoro::Task<> updateVisit(VisitEntity visit);
    static QCoro::Task<std::optional<VisitEntity>> getOpenVisit(std::int64_t clockInId);
    static QCoro::Task<std::vector<VisitEntity>> getAllOpened();
    static QCoro::Task<std::vector<VisitEntity>> getListOfVisit();
    static QCoro::Task<ClockInEntity> upsertClockIn(ClockInEntity clockIn);
    static QCoro::Task<ClockInEntity> updateClockIn(ClockInEntity clockIn);
    static QCoro::Task<std::optional<ClockInEntity>> findOpenClockIn();
    // The closed periods only.
    static QCoro::Task<std::vector<ClockInEntity>> getAllClockIn();
    static QCoro::Task<std::vector<VisitScheduleEntity>> getAllVisitSchedules();
    static QCoro::Task<> upsertVisitSchedules(std::vector<VisitScheduleEntity> schedules);
};

} // namespace orvo
