#pragma once

#include "domain/json/json.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace orvo {

// One override of a shift: other members or times on a single date.
struct Override {
    std::optional<QString> overrideDate; // the date it applies to
    bool enabled = false;
    QString startTime; // "HH:mm"
    QString endTime;   // "HH:mm"
    QList<qint64> primaryMembers;
    QList<qint64> backupMembers;
    std::optional<QString> notes;

    bool operator==(const Override&) const = default;

    // Flat, or a JSON:API resource (members under "primary_member_orvo_ids" and
    // "backup_member_orvo_ids"). Member ids may be numbers or numeric texts; an
    // absent list is empty.
    static Override fromMap(const Json& map);
    Json toMap() const;
};

// One weekly entry of a shift.
struct Schedule {
    bool enabled = false;
    QString endTime;
    QString startTime;
    std::optional<QString> weekDay;
    int dayIndex = 0;

    bool operator==(const Schedule&) const = default;

    static Schedule fromMap(const Json& map);
    Json toMap() const;
};

// A period of dates with its primary and backup members, weekly schedule and
// single-date overrides. Dates are local.
struct Shift {
    QString name;
    QDateTime startDate;
    QDateTime endDate;
    QList<qint64> primaryMembers;
    QList<qint64> backupMembers;
    std::optional<QList<Override>> overrides;
    std::optional<QList<Schedule>> schedules;

    bool operator==(const Shift&) const = default;

    // Flat (the stored form), or a JSON:API resource whose members are under
    // "primary_member_orvo_ids"/"backup_member_orvo_ids". Flat maps without
    // "overrides" or "schedules" give empty lists; resources give none.
    // Integer dates are milliseconds since the epoch; date texts are ISO-8601,
    // and a text end date is moved to the end of its day.
    static Shift fromMap(const Json& map);
    // The flat form with integer dates; "overrides" and "schedules" only when present.
    Json toMap() const;
    QString toJson() const;
};

} // namespace orvo
