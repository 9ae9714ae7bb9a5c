/*
 * Passes reads and writes of clock-ins, visits and schedules to three DAOs of the user database,
 * which each operation asks DatabaseService for anew. A visit refers to its clock-in by id, so the
 * clock-in is stored first and the id that `upsertClockIn` returns goes into `startVisit`. Nothing
 * is cached here: an open clock-in or visit is found again by asking the database.
 */
#include "database/repositories/visit_path_repository.h"

#include "database/service/database_service.h"

namespace orvo {

Task<VisitEntity> VisitPathRepository::startVisit(std::int64_t clockInId, std::int64_t visitId,
                                                  QDateTime start, std::int64_t patientId) {
    const auto database = DatabaseService::userDatabase();
    // The id is left out because the database assigns it, and a missing end time with `false` for
    // complete makes the visit an open one. The argument orders differ: here `patientId` comes
    // before `start`, and a swap among the three integer ids would still compile.
    VisitEntity visit{std::nullopt, clockInId, visitId, patientId, std::move(start), std::nullopt, false};
    const std::int64_t id = co_await database->visitsDao().upsert(visit);
    co_return visit.copyWith(id, std::nullopt, std::nullopt);
}

Task<> VisitPathRepository::updateVisit(VisitEntity visit) {
    const auto database = DatabaseService::userDatabase();
    co_await database->visitsDao().update(std::move(visit));
}

Task<std::optional<VisitEntity>> VisitPathRepository::getOpenVisit(std::int64_t clockInId) {
    const auto database = DatabaseService::userDatabase();
    co_return co_await database->visitsDao().findOpened(clockInId);
}

Task<std::vector<VisitEntity>> VisitPathRepository::getAllOpened() {
    const auto database = DatabaseService::userDatabase();
    co_return co_await database->visitsDao().findAllOpened();
}

Task<std::vector<VisitEntity>> VisitPathRepository::getListOfVisit() {
    const auto database = DatabaseService::userDatabase();
    co_return co_await database->visitsDao().findAll();
}

Task<ClockInEntity> VisitPathRepository::upsertClockIn(ClockInEntity clockIn) {
    const auto database = DatabaseService::userDatabase();
    const std::int64_t id = co_await database->clockInDao().upsert(clockIn);
    co_return clockIn.copyWith(id, std::nullopt);
}

Task<ClockInEntity> VisitPathRepository::updateClockIn(ClockInEntity clockIn) {
    const auto database = DatabaseService::userDatabase();
    // A copy is passed, since `clockIn` is still needed for the return value; the caller gets back
    // what it gave, not a row read again.
    co_await database->clockInDao().update(clockIn);
    co_return clockIn;
}

Task<std::optional<ClockInEntity>> VisitPathRepository::findOpenClockIn() {
    const auto database = DatabaseService::userDatabase();
    co_return co_await database->clockInDao().findOpened();
}

Task<std::vector<ClockInEntity>> VisitPathRepository::getAllClockIn() {
    const auto database = DatabaseService::userDatabase();
    co_return co_await database->clockInDao().findAll();
}

Task<std::vector<VisitScheduleEntity>> VisitPathRepository::getAllVisitSchedules() {
    const auto database = DatabaseService::userDatabase();
    co_return co_await database->visitScheduleDao().findAll();
}

Task<> VisitPathRepository::upsertVisitSchedules(std::vector<VisitScheduleEntity> schedules) {
    const auto database = DatabaseService::userDatabase();
    co_await database->visitScheduleDao().upsertAll(std::move(schedules));
}

} // namespace orvo
