#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace orvo {

// Operations on a date-time value. "Local" is the system's local time zone.
class DateTimeExtension {
public:
    // Whole seconds since the epoch, truncated toward zero.
    static qint64 secondsSinceEpoch(const QDateTime& time);
    // The local date-time of a number of seconds since the epoch. Throws
    // ArgumentError outside the range of ±8.64e15 milliseconds.
    static QDateTime fromSecondsSinceEpoch(qint64 seconds);
    // The local time as 2024-03-07T14:05:09 followed by its offset: +0100.
    static QString toIso8601StringWithTz(const QDateTime& time);
    // The time's own offset from UTC: "+0530", "-0800".
    static QString timezoneUtcOffset(const QDateTime& time);
    // A local date-time of the same year and month at the given hour and
    // minute; the other parts are replaced when given, else kept. Parts out of
    // range carry over (day 32 is in the next month).
    static QDateTime copyWith(const QDateTime& time, int hour, int minute,
                              std::optional<int> day = std::nullopt, std::optional<int> second = std::nullopt,
                              std::optional<int> millisecond = std::nullopt);
    // The same date at the start of the local day.
    static QDateTime startDay(const QDateTime& time);
    // The same calendar date as the current local time.
    static bool isToday(const QDateTime& time);
    // Strictly between start and end, or on the calendar date of either.
    static bool isWithinSchedule(const QDateTime& time, const QDateTime& end, const QDateTime& start);
    // On the calendar date of the start or of the end.
    static bool isEventStartsEndsToday(const QDateTime& time, const QDateTime& end, const QDateTime& start);
    // Inside a daily window given as "H:M" texts (end first); a window across
    // midnight wraps, a window of equal ends is always on, bounds are outside.
    // False when a text does not parse.
    static bool isOnSchedule(const QDateTime& time, const QString& end, const QString& start);
    // "Thu • 8:30 AM": the weekday and the time of day of the same date at "H:M".
    // Throws FormatException when the text does not parse.
    static QString startDayFormatted(const QDateTime& time, const QString& hourMinute);
    // "Thu • 2:05 PM" of the time itself.
    static QString endDayFormatted(const QDateTime& time);
};

} // namespace orvo
