#include "database/repositories/visit_path_repository.h"

#include "database/service/database_service.h"

namespace orvo {

QCoro::Task<VisitEntity> VisitPathRepository::startVisit(std::int64_t clockInId, std::int64_t visitId,
                                                         QDateTime start, std::int64_t patientId) {
    const auto database = DatabaseService::userDatabase();
    VisitEntity visit{std::nullopt, clockInId, visitId, patientId, std::move(start), std::nullopt, false};
    const std::int64_t id = co_await database->visitsDao().upsert(visit);
    co_return visit.copyWith(id, std::nullopt, std::nullopt);
}

QCoro::Task<> VisitPathRepository::updateVisit(VisitEntity visit) {
    const auto database = DatabaseService::userDatabase();
    co_await database->visitsDao().update(std::move(visit));
}

QCoro::Task<std::optional<VisitEntity>> VisitPathRepository::getOpenVisit(std::int64_t clockInId) {
    const auto database = DatabaseService::userDatabase();
    co_return co_await database->visitsDao().findOpened(clockInId);
}

QCoro::Task<std::vector<VisitEntity>> VisitPathRepository::getAllOpened() {
    const auto database = DatabaseService::userDatabase();
    co_return co_await database->visitsDao().findAllOpened();
}

QCoro::Task<std::vector<VisitEntity>> VisitPathRepository::getListOfVisit() {
    const auto database = DatabaseService::userDatabase();
    co_return co_await database->visitsDao().findAll();
}

QCoro::Task<ClockInEntity> VisitPathRepository::upsertClockIn(ClockInEntity clockIn) {
    const auto database = DatabaseService::userDatabase();
    const std::int64_t id = co_await database->clockInDao().upsert(clockIn);
    co_return clockIn.copyWith(id, std::nullopt);
}

QCoro::Task<ClockInEntity> VisitPathRepository::updateClockIn(ClockInEntity clockIn) {
    const auto database = DatabaseService::userDatabase();
    co_await database->clockInDao().update(clockIn);
    co_return clockIn;
}

QCoro::Task<std::optional<ClockInEntity>> VisitPathRepository::findOpenClockIn() {
    const auto database = DatabaseService::userDatabase();
    co_return co_await database->clockInDao().findOpened();
}

QCoro::Task<std::vector<ClockInEntity>> VisitPathRepository::getAllClockIn() {
    const auto database = DatabaseService::userDatabase();
    co_return co_await database->clockInDao().findAll();
}

QCoro::Task<std::vector<VisitScheduleEntity>> VisitPathRepository::getAllVisitSchedules() {
    const auto database = DatabaseService::userDatabase();
    co_return co_await database->visitScheduleDao().findAll();
}

QCoro::Task<> VisitPathRepository::upsertVisitSchedules(std::vector<VisitScheduleEntity> schedules) {
    const auto database = DatabaseService::userDatabase();
    co_await database->visitScheduleDao().upsertAll(std::move(schedules));
}

} // namespace orvo
