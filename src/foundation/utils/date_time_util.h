#pragma once

#include <QDateTime>
#include <QMap>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace orvo {

// Fixed date and time formats of the default English locale (CLDR patterns and
// skeletons through ICU), each compiled once on first use. A date-time is
// formatted by its own wall-clock fields; callers convert to local time where
// that is meant. Safe to call from any thread.
class DateTimeUtil {
public:
    // The translation of a key with named parameters (the view's translations).
    using Translate = std::function<QString(const QString& key, const QMap<QString, QString>& params)>;

    static QString formatTextTimeStamp(const QDateTime& time);                // 03-07-24_140509
    static QString formatFullDateTimeWithComma(const QDateTime& time);        // Mar 7, 2024 2:05:09 PM
    static QString formatDashedDate(const QDateTime& time);                   // 03/07/2024
    static QString formatTimeAmPm(const QDateTime& time);                     // 2:05 PM
    static QString formatFullDateWith2Commas(const QDateTime& time);          // Thursday, 7 Mar 2024
    static QString formatDateYear(const QDateTime& time);                     // Thursday, March 7 2024
    static QString formatTime(const QDateTime& time);                         // 14:05
    static QString formatWeekday(const QDateTime& time);                      // Thu
    static QString formatMonthDay(const QDateTime& time);                     // Mar 7
    static QString formatShortMonthDateCommaYear(const QDateTime& time);      // Mar 7, 2024
    static QString formatDateFullWithWeekdayAndCommas(const QDateTime& time); // Thursday, Mar 7, 2024
    static QString formatDateFull(const QDateTime& time);                     // Thu 7 Mar 2024
    static QString formatFullDateWithComma(const QDateTime& time);            // Thursday, 7 Mar, 2024
    static QString formatTimeOnly(const QDateTime& time);                     // 02:05:09 PM
    // The "date" parameter of translated texts: 3/7/2024 14:05:09.
    static QString formatDateTimeyMdHms(const QDateTime& time);

    // 2024-03-07T14:05:09, with the flag followed by "." and three millisecond digits.
    static QString formatTimeIso8601(const QDateTime& time, bool withMilliseconds = false);
    // "+0530", "-0800", "+0000".
    static QString timeZoneOffsetString(std::chrono::seconds offset);

    // Reads "yyyy-MM-ddTHH:mm:ss" as a local time; text after the seconds is
    // ignored. Throws FormatException when the text does not match.
    static QDateTime parse(const QString& text);
    // Reads "MM/dd/yyyy" as local midnight. Throws FormatException.
    static QDateTime parseDashedDate(const QString& text);

    // Absent times sort before present ones: -1, 0 or 1.
    static int compareNullableTimestamps(const std::optional<QDateTime>& a,
                                         const std::optional<QDateTime>& b);

    // "01:02:03", or "02:03" below an hour; "00:00" for a negative duration.
    static QString formatDuration(std::chrono::milliseconds duration);

    // "cta.date_at_time" with "date" and "time" of the local time of an ISO
    // 8601 text; absent for absent. Throws FormatException for malformed text.
    static std::optional<QString> formatCallTime(const Translate& translate,
                                                 const std::optional<QString>& iso8601);
    // "cta.today", "cta.yesterday" (the calendar day before today), else 07 March 2024.
    static QString formatDayMonthYearOrToday(const QDateTime& time, const Translate& translate);
};

} // namespace orvo
