#pragma once

#include <QDateTime>

namespace orvo {

// The local date-time with these wall-clock fields. Fields out of range carry
// over into the next larger one (month 13 is January of the next year, minute
// 90 is 1:30), and a time that a spring-forward change skips moves forward by
// the length of the gap, as the C library's mktime does; so the result is
// always a valid time.
QDateTime localDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                        int millisecond = 0);
QDateTime localDateTime(QDate date, QTime time);

} // namespace orvo
