/*
 * Reads "HH:mm" texts and works out overnight tests, period ends and entry order from them. hourOf
 * and minuteOf both go through decimal, so a malformed text makes isOvernight and endDate throw as
 * well; compareByTime does not parse its texts.
 */
#include "domain/oncall/shift_times.h"

#include "foundation/utils/local_date_time.h"

#include "foundation/errors/argument_error.h"

namespace orvo::shift_times {
namespace {

// A decimal integer with an optional sign, nothing else.
int decimal(const QString& text, const QString& time) {
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    // toInt accepts surrounding white space, so " 8" has to be refused here. The empty test comes
    // first because front and back need at least one character.
    const bool plain = !text.isEmpty() && !text.front().isSpace() && !text.back().isSpace();
    if (!ok || !plain) {
        throw ArgumentError(QStringLiteral("Invalid time of day: ") + time);
    }
    return value;
}

qint64 floorDiv(qint64 value, qint64 divisor) {
    // Plain division rounds towards zero; this rounds down, so -30 minutes over 1440 gives day -1,
    // not 0.
    return value >= 0 ? value / divisor : -((-value + divisor - 1) / divisor);
}

} // namespace

int hourOf(const QString& time) {
    return decimal(time.section(QLatin1Char(':'), 0, 0), time);
}

int minuteOf(const QString& time) {
    // A text without ":" is both its first and its last part: "8" gives hour 8 and minute 8.
    return decimal(time.section(QLatin1Char(':'), -1, -1), time);
}

bool isOvernight(const QString& startTime, const QString& endTime) {
    return hourOf(endTime) < hourOf(startTime);
}

QDateTime endDate(const QDateTime& day, const QString& endTime, bool nextDay) {
    // Normalise hour and minute like a calendar constructor would.
    const qint64 totalMinutes = qint64(hourOf(endTime)) * 60 + minuteOf(endTime);
    // "24:30" is 1470 minutes: one extra day and minute 30, so 00:30 a day later. This keeps the
    // QTime below within its valid range.
    const qint64 extraDays = floorDiv(totalMinutes, 24 * 60);
    const qint64 minuteOfDay = totalMinutes - extraDays * 24 * 60;
    const QDate date = day.date().addDays((nextDay ? 1 : 0) + extraDays);
    const QTime time(static_cast<int>(minuteOfDay / 60), static_cast<int>(minuteOfDay % 60),
                     day.time().second(), day.time().msec());
    return localDateTime(date, time);
}

int compareByTime(const QDateTime& dayA, const QString& startA, const QDateTime& dayB,
                  const QString& startB) {
    if (dayA.date() == dayB.date()) {
        // Text order equals time order only with two-digit hours: "9:00" would sort after "10:00".
        return QString::compare(startA, startB);
    }
    return dayA < dayB ? -1 : (dayB < dayA ? 1 : 0);
}

} // namespace orvo::shift_times
