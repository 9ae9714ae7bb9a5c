/*
 * Stores and reads clock-in periods, visits and visit schedules, one class for each table. The
 * three share two small templates that convert between rows and entities, and send reads through a
 * query adapter and writes through adapters that hold the change listener. A period or visit
 * counts as open while its end column is NULL, so closing one means updating its row with an end
 * value. Schedules have no such state and are only listed and upserted in bulk.
 */
#include "database/user/visit_path_daos.h"

namespace orvo {
namespace {

// One template serves the three entities; its instances are passed to the adapters as plain
// function pointers. An entity used here needs a static fromDbMap() that accepts a row.
template <typename T> T readVisitPathRow(const SqlRow& row) {
    return T::fromDbMap(row);
}

template <typename T> ColumnValues writeVisitPathRow(const T& item) {
    return item.toDbMap();
}

} // namespace

// The update adapter finds its row by `id`, so an entity passed to update() has to carry the id of
// the stored row.
ClockInDao::ClockInDao(std::shared_ptr<DatabaseExecutor> executor,
                       std::shared_ptr<ChangeListener> changeListener)
    : m_queryAdapter(executor)
    , m_insertion(executor, QStringLiteral("clock_in_stat"), &writeVisitPathRow<ClockInEntity>,
                  changeListener)
    , m_update(executor, QStringLiteral("clock_in_stat"), {QStringLiteral("id")},
               &writeVisitPathRow<ClockInEntity>, changeListener) {}

// The test must be IS NULL, because in SQL a comparison with `= NULL` is never true.
Task<std::optional<ClockInEntity>> ClockInDao::findOpened() const {
    co_return co_await m_queryAdapter.query<ClockInEntity>(
        QStringLiteral("SELECT * FROM clock_in_stat   WHERE clock_out IS NULL"),
        &readVisitPathRow<ClockInEntity>);
}

// Leaves out the running period. With one row closed and one whose clock_out is NULL, this returns
// the first and findOpened() the second; a full list needs both calls.
Task<std::vector<ClockInEntity>> ClockInDao::findAll() const {
    co_return co_await m_queryAdapter.queryList<ClockInEntity>(
        QStringLiteral("SELECT * FROM clock_in_stat   WHERE clock_out IS NOT NULL"),
        &readVisitPathRow<ClockInEntity>);
}

Task<std::int64_t> ClockInDao::upsert(ClockInEntity clockIn) const {
    co_return co_await m_insertion.insert(std::move(clockIn), OnConflictStrategy::replace);
}

// Uses abort where upsert() uses replace: a change that breaks a constraint is meant to fail here
// and not to push out another row.
Task<> ClockInDao::update(ClockInEntity clockIn) const {
    co_await m_update.update(std::move(clockIn), OnConflictStrategy::abort);
}

VisitsDao::VisitsDao(std::shared_ptr<DatabaseExecutor> executor,
                     std::shared_ptr<ChangeListener> changeListener)
    : m_queryAdapter(executor)
    , m_insertion(executor, QStringLiteral("visits"), &writeVisitPathRow<VisitEntity>, changeListener)
    , m_update(executor, QStringLiteral("visits"), {QStringLiteral("id")}, &writeVisitPathRow<VisitEntity>,
               changeListener) {}

// Returns open and closed visits alike, unlike ClockInDao::findAll(), which returns closed periods
// only.
Task<std::vector<VisitEntity>> VisitsDao::findAll() const {
    co_return co_await m_queryAdapter.queryList<VisitEntity>(QStringLiteral("SELECT * FROM visits"),
                                                             &readVisitPathRow<VisitEntity>);
}

Task<std::vector<VisitEntity>> VisitsDao::findAllOpened() const {
    co_return co_await m_queryAdapter.queryList<VisitEntity>(
        QStringLiteral("SELECT * FROM visits   WHERE visit_end IS NULL"), &readVisitPathRow<VisitEntity>);
}

// Looks within one clock-in: for 7, an open visit of clock-in 8 is not considered. It uses the
// same single-row query as ClockInDao::findOpened(), so two open visits under one clock-in fail in
// the same way.
Task<std::optional<VisitEntity>> VisitsDao::findOpened(std::int64_t clockInId) const {
    co_return co_await m_queryAdapter.query<VisitEntity>(
        QStringLiteral("SELECT * FROM visits   WHERE clock_in_id = ?1 AND visit_end IS NULL"),
        &readVisitPathRow<VisitEntity>, {static_cast<long long>(clockInId)});
}

Task<std::int64_t> VisitsDao::upsert(VisitEntity visit) const {
    co_return co_await m_insertion.insert(std::move(visit), OnConflictStrategy::replace);
}

Task<> VisitsDao::update(VisitEntity visit) const {
    co_await m_update.update(std::move(visit), OnConflictStrategy::abort);
}

// The listener can be moved here because only one adapter takes it; the classes above pass it to
// two and have to copy it.
VisitsScheduleDao::VisitsScheduleDao(std::shared_ptr<DatabaseExecutor> executor,
                                     std::shared_ptr<ChangeListener> changeListener)
    : m_queryAdapter(executor)
    , m_insertion(executor, QStringLiteral("visit_schedules"), &writeVisitPathRow<VisitScheduleEntity>,
                  std::move(changeListener)) {}

Task<std::vector<VisitScheduleEntity>> VisitsScheduleDao::findAll() const {
    co_return co_await m_queryAdapter.queryList<VisitScheduleEntity>(
        QStringLiteral("SELECT * FROM visit_schedules"), &readVisitPathRow<VisitScheduleEntity>);
}

Task<> VisitsScheduleDao::upsertAll(std::vector<VisitScheduleEntity> schedules) const {
    co_await m_insertion.insertList(std::move(schedules), OnConflictStrategy::replace);
}

} // namespace orvo
