#pragma once

#include "database/dao/query_adapter.h"
#include "database/dao/write_adapters.h"
#include "database/entities/visit_path_entities.h"
#include "foundation/async/task.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace orvo {

// The data-access objects of the visit path: `clock_in_stat`, `visits` and
// `visit_schedules`. No live queries; writes announce their table; no query orders
// its rows.
class ClockInDao {
public:
    ClockInDao(std::shared_ptr<DatabaseExecutor> executor, std::shared_ptr<ChangeListener> changeListener);

    // Two open periods fail with the single-row error.
    Task<std::optional<ClockInEntity>> findOpened() const;
    // The closed periods.
    Task<std::vector<ClockInEntity>> findAll() const;
    Task<std::int64_t> upsert(ClockInEntity clockIn) const;
    Task<> update(ClockInEntity clockIn) const;

private:
    QueryAdapter m_queryAdapter;
    InsertionAdapter<ClockInEntity> m_insertion;
    UpdateAdapter<ClockInEntity> m_update;
};

class VisitsDao {
public:
    VisitsDao(std::shared_ptr<DatabaseExecutor> executor, std::shared_ptr<ChangeListener> changeListener);

    Task<std::vector<VisitEntity>> findAll() const;
    Task<std::vector<VisitEntity>> findAllOpened() const;
    Task<std::optional<VisitEntity>> findOpened(std::int64_t clockInId) const;
    Task<std::int64_t> upsert(VisitEntity visit) const;
    Task<> update(VisitEntity visit) const;

private:
    QueryAdapter m_queryAdapter;
    InsertionAdapter<VisitEntity> m_insertion;
    UpdateAdapter<VisitEntity> m_update;
};

class VisitsScheduleDao {
public:
    VisitsScheduleDao(std::shared_ptr<DatabaseExecutor> executor,
                      std::shared_ptr<ChangeListener> changeListener);

    Task<std::vector<VisitScheduleEntity>> findAll() const;
    Task<> upsertAll(std::vector<VisitScheduleEntity> schedules) const;

private:
    QueryAdapter m_queryAdapter;
    InsertionAdapter<VisitScheduleEntity> m_insertion;
};

} // namespace orvo
