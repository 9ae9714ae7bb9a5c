/*
 * Derives the end, label and colour of one calendar entry from its times, leaving the clock
 * arithmetic to shift_times. shiftType and shiftColor both ask isFullDay before isNightShift, so
 * text and colour agree.
 */
#include "domain/oncall/shift_override.h"

#include "domain/oncall/shift_times.h"

namespace orvo {

bool ShiftOverride::isSameTime() const {
    return startTime == endTime;
}

bool ShiftOverride::isOvernight() const {
    return shift_times::isOvernight(startTime, endTime);
}

QDateTime ShiftOverride::getEndDate() const {
    // Equal times also wrap: 08:00 to 08:00 on the 3rd ends at 08:00 on the 4th, while isOvernight
    // alone would leave it on the 3rd.
    return shift_times::endDate(day, endTime, isOvernight() || isSameTime());
}

bool ShiftOverride::isNightShift() const {
    // Either test is enough and minutes are ignored: 14:00 to 07:30 is a night shift, and so is
    // 22:00 to 09:00.
    return shift_times::hourOf(endTime) <= 7 || shift_times::hourOf(startTime) >= 22;
}

bool ShiftOverride::isFullDay() const {
    return shiftStartDate < shiftEndDate && startTime == endTime;
}

QString ShiftOverride::shiftType() const {
    if (isFullDay()) {
        return QStringLiteral("label.full_day");
    }
    return isNightShift() ? QStringLiteral("label.night_shift") : QStringLiteral("label.day_shift");
}

LabelType ShiftOverride::shiftColor() const {
    if (isFullDay()) {
        return LabelType::fullDay;
    }
    return isNightShift() ? LabelType::nightShift : LabelType::dayShift;
}

int ShiftOverride::compareByTime(const ShiftOverride& a, const ShiftOverride& b) {
    return shift_times::compareByTime(a.day, a.startTime, b.day, b.startTime);
}

} // namespace orvo
