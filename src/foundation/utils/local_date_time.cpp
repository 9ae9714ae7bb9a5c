/*
 * Turns wall-clock fields into a local date-time: the overload with separate fields first carries
 * overflow into the date, then the other resolves times skipped by a clock change.
 */
#include "foundation/utils/local_date_time.h"

namespace orvo {
namespace {

constexpr qint64 kMsPerDay = 86'400'000;

qint64 floorDiv(qint64 value, qint64 divisor) {
    qint64 quotient = value / divisor;
    // Division in C++ rounds toward zero; this makes -1 / 12 give -1 instead of 0.
    if ((value % divisor != 0) && ((value < 0) != (divisor < 0))) {
        --quotient;
    }
    return quotient;
}

} // namespace

QDateTime localDateTime(QDate date, QTime time) {
    QDateTime local(date, time, Qt::LocalTime);
    if (local.isValid()) {
        return local;
    }
    // In a gap: read the wall-clock time with the offset in force a day before.
    const QDateTime asUtc(date, time, Qt::UTC);
    // If clocks jump from 02:00 (UTC+1) to 03:00 (UTC+2), 02:30 read at UTC+1 is 01:30 UTC, shown
    // as 03:30.
    const int offsetBefore = asUtc.addDays(-1).toLocalTime().offsetFromUtc();
    return QDateTime::fromMSecsSinceEpoch(asUtc.toMSecsSinceEpoch() - qint64(offsetBefore) * 1000,
                                          Qt::LocalTime);
}

QDateTime localDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond) {
    const qint64 monthIndex = qint64(year) * 12 + (month - 1);
    const int normalYear = static_cast<int>(floorDiv(monthIndex, 12));
    const int normalMonth = static_cast<int>(monthIndex - qint64(normalYear) * 12) + 1;
    const qint64 msOfDay = ((qint64(hour) * 60 + minute) * 60 + second) * 1000 + millisecond;
    const qint64 dayCarry = floorDiv(msOfDay, kMsPerDay);
    const qint64 ms = msOfDay - dayCarry * kMsPerDay;
    // Days are counted from the first of the month, so April 31 becomes May 1.
    const QDate date = QDate(normalYear, normalMonth, 1).addDays(qint64(day) - 1 + dayCarry);
    return localDateTime(date, QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms)));
}

} // namespace orvo
