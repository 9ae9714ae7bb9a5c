#pragma once

#include "domain/oncall/label_type.h"

#include <QDateTime>
#include <QString>

namespace orvo {

// One member's entry in the override calendar (derived, not stored).
struct ShiftOverride {
    qint64 memberId = 0;
    QDateTime day;
    QString startTime; // "HH:mm"
    QString endTime;   // "HH:mm"
    QDateTime shiftStartDate;
    QDateTime shiftEndDate;
    LabelType labelType = LabelType::primary; // primary or backup

    bool operator==(const ShiftOverride&) const = default;

    bool isSameTime() const;
    bool isOvernight() const;
    // The next day at the end time for an overnight or same-time entry, else the same day.
    QDateTime getEndDate() const;
    // "label.full_day", "label.night_shift" or "label.day_shift".
    QString shiftType() const;
    // fullDay, nightShift or dayShift, by the same tests.
    LabelType shiftColor() const;
    // Same date: by start-time text; otherwise by date.
    static int compareByTime(const ShiftOverride& a, const ShiftOverride& b);

private:
    bool isNightShift() const;
    bool isFullDay() const;
};

} // namespace orvo
