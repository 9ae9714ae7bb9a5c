/*
 * Derives new date-times, texts and yes-or-no answers from a given date-time. Calendar questions
 * compare the date fields the value carries. Times of day arrive as text and pass through
 * parseHourMinute, whose absent result isOnSchedule turns into false and startDayFormatted into an
 * exception. DateTimeUtil prints fields as they stand, so a conversion to local time has to come
 * before the formatting.
 */
#include "foundation/utils/date_time_extension.h"

#include "foundation/errors/argument_error.h"
#include "foundation/time/clock.h"
#include "foundation/utils/date_time_util.h"
#include "foundation/utils/format_exception.h"
#include "foundation/utils/local_date_time.h"

#include <QStringList>

namespace orvo {
namespace {

constexpr qint64 kMaxMillisecondsSinceEpoch = 8'640'000'000'000'000;

struct HourMinute {
    int hour = 0;
    int minute = 0;
};

// "H:M": the first part is the hour, the last the minute.
std::optional<HourMinute> parseHourMinute(const QString& text) {
    // split returns at least one part, so first() and last() exist even without a colon. Ranges
    // are not checked here: "24:00" parses as hour 24.
    const QStringList parts = text.split(QLatin1Char(':'));
    bool hourOk = false;
    bool minuteOk = false;
    const int hour = parts.first().trimmed().toInt(&hourOk);
    const int minute = parts.last().trimmed().toInt(&minuteOk);
    if (!hourOk || !minuteOk) {
        return std::nullopt;
    }
    return HourMinute{hour, minute};
}

} // namespace

qint64 DateTimeExtension::secondsSinceEpoch(const QDateTime& time) {
    return time.toMSecsSinceEpoch() / 1000;
}

QDateTime DateTimeExtension::fromSecondsSinceEpoch(qint64 seconds) {
    // Compared in seconds, before the multiplication by 1000 below, so that product cannot
    // overflow.
    if (seconds > kMaxMillisecondsSinceEpoch / 1000 || seconds < -kMaxMillisecondsSinceEpoch / 1000) {
        throw ArgumentError(QStringLiteral("Value out of range: ") + QString::number(seconds));
    }
    return QDateTime::fromMSecsSinceEpoch(seconds * 1000, Qt::LocalTime);
}

QString DateTimeExtension::toIso8601StringWithTz(const QDateTime& time) {
    // Fields and offset must come from the same converted value: 13:05 UTC in a +0100 zone becomes
    // 14:05 with +0100.
    const QDateTime local = time.toLocalTime();
    return DateTimeUtil::formatTimeIso8601(local) + timezoneUtcOffset(local);
}

QString DateTimeExtension::timezoneUtcOffset(const QDateTime& time) {
    return DateTimeUtil::timeZoneOffsetString(std::chrono::seconds(time.offsetFromUtc()));
}

QDateTime DateTimeExtension::copyWith(const QDateTime& time, int hour, int minute, std::optional<int> day,
                                      std::optional<int> second, std::optional<int> millisecond) {
    const QDate date = time.date();
    const QTime clock = time.time();
    return localDateTime(date.year(), date.month(), day.value_or(date.day()), hour, minute,
                         second.value_or(clock.second()), millisecond.value_or(clock.msec()));
}

QDateTime DateTimeExtension::startDay(const QDateTime& time) {
    // startOfDay handles zones whose midnight a clock change skips.
    return time.date().startOfDay(Qt::LocalTime);
}

bool DateTimeExtension::isToday(const QDateTime& time) {
    return time.date() == Clock::now().date();
}

bool DateTimeExtension::isWithinSchedule(const QDateTime& time, const QDateTime& end,
                                         const QDateTime& start) {
    // The hour does not matter on the first and last date: 08:00 counts for an event that starts
    // at 10:00 that day.
    return (time > start && time < end) || isEventStartsEndsToday(time, end, start);
}

bool DateTimeExtension::isEventStartsEndsToday(const QDateTime& time, const QDateTime& end,
                                               const QDateTime& start) {
    return time.date() == start.date() || time.date() == end.date();
}

bool DateTimeExtension::isOnSchedule(const QDateTime& time, const QString& end, const QString& start) {
    const std::optional<HourMinute> from = parseHourMinute(start);
    const std::optional<HourMinute> to = parseHourMinute(end);
    if (!from || !to) {
        return false;
    }
    const QDate date = time.date();
    const QDateTime windowStart =
        localDateTime(date.year(), date.month(), date.day(), from->hour, from->minute);
    const QDateTime windowEnd = localDateTime(date.year(), date.month(), date.day(), to->hour, to->minute);
    // A start after the end means the window crosses midnight. With 22:00 to 07:00, 23:30 passes
    // as later than the start, 06:00 as earlier than the end, and 12:00 fails both.
    if (windowStart > windowEnd) {
        return time < windowEnd || time > windowStart;
    }
    if (time > windowStart && time < windowEnd) {
        return true;
    }
    // Reached for a time on a bound or outside the window; equal ends still count as on.
    return windowStart == windowEnd;
}

QString DateTimeExtension::startDayFormatted(const QDateTime& time, const QString& hourMinute) {
    const std::optional<HourMinute> at = parseHourMinute(hourMinute);
    if (!at) {
        throw FormatException(QStringLiteral("Invalid time of day ") + hourMinute);
    }
    // The weekday is taken from `time` itself. The seconds that copyWith keeps do not show, as
    // this format stops at the minutes.
    return DateTimeUtil::formatWeekday(time) + QStringLiteral(" • ") +
           DateTimeUtil::formatTimeAmPm(copyWith(time, at->hour, at->minute));
}

QString DateTimeExtension::endDayFormatted(const QDateTime& time) {
    return DateTimeUtil::formatWeekday(time) + QStringLiteral(" • ") + DateTimeUtil::formatTimeAmPm(time);
}

} // namespace orvo
