#pragma once

#include "database/sqlite/sql_value.h"
#include "domain/json/json.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

namespace orvo {

// One clock-in period (a row of `clock_in_stat`); open while `clockOut` is null.
struct ClockInEntity {
    std::optional<std::int64_t> id;
    QDateTime clockIn;
    std::optional<QDateTime> clockOut;

    bool operator==(const ClockInEntity&) const = default;

    QDateTime clockInLocal() const { return clockIn.toLocalTime(); }
    std::optional<QDateTime> clockOutLocal() const;
    ClockInEntity copyWith(std::optional<std::int64_t> newId, std::optional<QDateTime> newClockOut) const;
    QString toString() const;

    static ClockInEntity fromDbMap(const SqlRow& row);
    ColumnValues toDbMap() const;
};

// One visit during a clock-in (a row of `visits`); -1 ids for a visit without a
// schedule.
struct VisitEntity {
    std::optional<std::int64_t> id;
    std::int64_t clockInId = 0;
    std::int64_t visitId = -1;
    std::int64_t patientOrvoId = -1;
    QDateTime visitStart;
    std::optional<QDateTime> visitEnd;
    bool complete = false;

    bool operator==(const VisitEntity&) const = default;

    QDateTime visitStartLocal() const { return visitStart.toLocalTime(); }
    std::optional<QDateTime> visitEndLocal() const;
    VisitEntity copyWith(std::optional<std::int64_t> newId, std::optional<QDateTime> newVisitEnd,
                         std::optional<bool> newComplete) const;

    static VisitEntity fromDbMap(const SqlRow& row);
    ColumnValues toDbMap() const;
};

// One scheduled visit from the REST API (a row of `visit_schedules`).
struct VisitScheduleEntity {
    std::int64_t id = 0;
    QString address;
    bool completed = false;
    QDateTime expectedEndTime;
    QDateTime expectedStartTime;
    std::int64_t patientId = -1;
    QString patientMobileNumber;
    QString patientName;
    QString serviceDescription;
    bool successful = false;

    bool operator==(const VisitScheduleEntity&) const = default;

    QDateTime expectedStartTimeLocal() const { return expectedStartTime.toLocalTime(); }
    QDateTime expectedEndTimeLocal() const { return expectedEndTime.toLocalTime(); }

    // One schedule object: "id" an integer or its decimal text, times in seconds,
    // "completed" and "successful" required booleans, the texts empty and
    // "patient_id" -1 when absent. Throws JsonReadError or ArgumentError.
    static VisitScheduleEntity fromMap(const Json& map);
    // The ten keys in order; times in whole seconds.
    Json toMap() const;
    QString toJson() const;

    static VisitScheduleEntity fromDbMap(const SqlRow& row);
    ColumnValues toDbMap() const;
};

} // namespace orvo
