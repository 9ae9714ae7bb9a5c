/*
 * Derives the end and the sort order of an on-call period from its date and times through
 * shift_times.
 */
#include "domain/oncall/my_on_call_schedule_event.h"

#include "domain/oncall/shift_times.h"

namespace orvo {

bool MyOnCallScheduleEvent::isSameTime() const {
    return startTime == endTime;
}

bool MyOnCallScheduleEvent::isOvernight() const {
    return shift_times::isOvernight(startTime, endTime);
}

QDateTime MyOnCallScheduleEvent::getEndDate() const {
    // Equal times, such as 08:00 to 08:00, mean a full day, hence the next date.
    return shift_times::endDate(date, endTime, isOvernight() || isSameTime());
}

int MyOnCallScheduleEvent::compareByTime(const MyOnCallScheduleEvent& a, const MyOnCallScheduleEvent& b) {
    return shift_times::compareByTime(a.date, a.startTime, b.date, b.startTime);
}

} // namespace orvo
