#pragma once

#include <QDateTime>
#include <QString>

namespace orvo::shift_times {

// The hour of an "HH:mm" text: the part before the first ":", as a decimal
// integer. Throws ArgumentError when it is not one.
int hourOf(const QString& time);
// The minute: the part after the last ":".
int minuteOf(const QString& time);

// A period is overnight when its end hour is below its start hour (minutes
// are not compared).
bool isOvernight(const QString& startTime, const QString& endTime);

// The end of a period that starts on `day`: the next day (when `nextDay`) or
// the same day at the end time. Year, month, seconds and milliseconds come
// from `day`; the result is a local time, and out-of-range fields roll over
// (the last day of a month rolls into the next month).
QDateTime endDate(const QDateTime& day, const QString& endTime, bool nextDay);

// Entries on the same calendar date compare by their start-time texts, others
// by their dates; negative, zero or positive.
int compareByTime(const QDateTime& dayA, const QString& startA, const QDateTime& dayB, const QString& startB);

} // namespace orvo::shift_times
