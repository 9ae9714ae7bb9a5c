/*
 * Formats and reads dates through a fixed set of ICU patterns. A date formatter picks a pattern
 * function, whose IcuDateFormat is built at the first call and then shared by all threads behind
 * its own mutex. Wall-clock fields pass through ICU as if they were UTC, and parseLocal hands them
 * to localDateTime to become a local time. ISO 8601 texts for call times go through Qt in
 * parseIso8601 instead, which respects their offset. Durations and offsets are plain arithmetic.
 */
#include "foundation/utils/date_time_util.h"

#include "foundation/time/clock.h"
#include "foundation/utils/format_exception.h"
#include "foundation/utils/icu_text.h"
#include "foundation/utils/local_date_time.h"

#include <unicode/dtptngen.h>
#include <unicode/gregocal.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <mutex>

namespace orvo {
namespace {

const icu::Locale& english() {
    static const icu::Locale locale("en_US");
    return locale;
}

// One fixed ICU pattern. It formats and reads wall-clock fields: the formatter
// runs in UTC and is fed the fields as if they were UTC, so no zone rule can
// shift them. ICU formatters are not safe to share between threads; a mutex
// serialises the calls.
class IcuDateFormat {
public:
    explicit IcuDateFormat(const QString& pattern)
        : m_pattern(pattern) {
        // ICU calls do nothing once `status` holds a failure, so the single check below covers the
        // formatter, the calendar and the change date.
        UErrorCode status = U_ZERO_ERROR;
        m_format = std::make_unique<icu::SimpleDateFormat>(icu_text::toIcu(pattern), english(), status);
        // Proleptic Gregorian calendar, as QDate counts, for every date.
        auto calendar =
            std::make_unique<icu::GregorianCalendar>(icu::TimeZone::getGMT()->clone(), english(), status);
        // ICU's calendar otherwise counts as Julian before 15 October 1582, and earlier dates
        // would differ from QDate's.
        calendar->setGregorianChange(-8.64e15, status);
        if (U_FAILURE(status)) {
            qFatal("The date pattern \"%s\" cannot be compiled: %s", qPrintable(pattern),
                   u_errorName(status));
        }
        // The formatter takes ownership, hence release(). setLenient follows because it acts on
        // the calendar in use; strict reading refuses 02/30/2024 instead of rolling on to March 1.
        m_format->adoptCalendar(calendar.release());
        m_format->setLenient(false);
    }

    QString format(const QDateTime& time) const {
        if (!time.isValid()) {
            return {};
        }
        // Date and time are carried over and the zone is dropped: 14:05 at +0100 is handed on as
        // 14:05 UTC and prints as 14:05, not 13:05.
        const UDate wallClock =
            static_cast<UDate>(QDateTime(time.date(), time.time(), Qt::UTC).toMSecsSinceEpoch());
        icu::UnicodeString text;
        std::lock_guard lock(m_mutex);
        m_format->format(wallClock, text);
        return icu_text::fromIcu(text);
    }

    // The wall-clock fields read from the start of `text`, as a local time.
    QDateTime parseLocal(const QString& text) const {
        icu::ParsePosition position(0);
        UDate wallClock = 0;
        {
            std::lock_guard lock(m_mutex);
            wallClock = m_format->parse(icu_text::toIcu(text), position);
        }
        // An index still at 0 is the sign of failure, for a mismatch as well as for a field out of
        // range. A match may end before the text does; the rest is not looked at.
        if (position.getIndex() == 0) {
            throw FormatException(QStringLiteral("Trying to read ") + m_pattern + QStringLiteral(" from ") +
                                  text + QStringLiteral(" at position ") +
                                  QString::number(position.getErrorIndex()));
        }
        const QDateTime fields = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(wallClock), Qt::UTC);
        return localDateTime(fields.date(), fields.time());
    }

private:
    QString m_pattern;
    std::unique_ptr<icu::SimpleDateFormat> m_format;
    mutable std::mutex m_mutex;
};

// The locale's patterns for CLDR skeletons, joined by one blank. ICU 72 puts
// a narrow no-break space before the day period; the system's texts have a
// plain blank there.
QString skeletons(std::initializer_list<const char*> names) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    UErrorCode status = U_ZERO_ERROR;
    // The initialiser runs in the first call and reports through that call's `status`; later calls
    // find U_ZERO_ERROR and the finished generator. The lock stays necessary because all callers
    // share this one object.
    static const std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(english(), status));
    if (U_FAILURE(status) || !generator) {
        qFatal("ICU has no date pattern data: %s", u_errorName(status));
    }
    QStringList patterns;
    // Skeletons are looked up one at a time, so the caller's order stands: "E", "d", "MMM", "y"
    // gives Thu 7 Mar 2024, where one combined skeleton would leave order and commas to the
    // locale.
    for (const char* name : names) {
        status = U_ZERO_ERROR;
        const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(name), status);
        if (U_FAILURE(status)) {
            qFatal("No date pattern for the skeleton %s: %s", name, u_errorName(status));
        }
        patterns << icu_text::fromIcu(pattern).replace(QChar(0x202F), QLatin1Char(' '));
    }
    return patterns.join(QLatin1Char(' '));
}

// The pattern expression is evaluated when the static object is built, so skeletons() runs once
// per format, and other threads wait until the object is ready. Commas in a skeleton list do not
// split the macro argument, as they stand inside the parentheses of skeletons(...).
#define ORVO_DATE_FORMAT(name, pattern)                                                                      \
    const IcuDateFormat& name() {                                                                            \
        static const IcuDateFormat format(pattern);                                                          \
        return format;                                                                                       \
    }

// Letters that are not pattern letters are quoted for ICU ('T').
ORVO_DATE_FORMAT(dateTimeIso8601WithoutMs, QStringLiteral("yyy-MM-dd'T'HH:mm:ss"))
ORVO_DATE_FORMAT(fileTimestamp, QStringLiteral("MM-dd-yy_HHmmss"))
ORVO_DATE_FORMAT(dateTimeGMT, QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"))
ORVO_DATE_FORMAT(dateTimeMMMMdyJms, QStringLiteral("MMM d, y ") + skeletons({"jms"}))
ORVO_DATE_FORMAT(dateMMddyyyy, QStringLiteral("MM/dd/yyyy"))
ORVO_DATE_FORMAT(timejm, skeletons({"jm"}))
ORVO_DATE_FORMAT(dateEEEEMMMdyWOLastComma, QStringLiteral("EEEE, d MMM y"))
ORVO_DATE_FORMAT(dateMMMMEEEEdy, skeletons({"MMMMEEEEd", "y"}))
ORVO_DATE_FORMAT(timehhmma, QStringLiteral("hh:mm a"))
ORVO_DATE_FORMAT(dateddMMMyyyy, QStringLiteral("dd MMM yyyy"))
ORVO_DATE_FORMAT(timeHm, skeletons({"Hm"}))
ORVO_DATE_FORMAT(dateE, skeletons({"E"}))
ORVO_DATE_FORMAT(dateMMMd, skeletons({"MMM", "d"}))
ORVO_DATE_FORMAT(dateTimeMMMdy, QStringLiteral("MMM d, y"))
ORVO_DATE_FORMAT(dateEEEEMMMdyWithCommas, QStringLiteral("EEEE, MMM d, y"))
ORVO_DATE_FORMAT(dateTimeyMdHms, skeletons({"yMd", "Hms"}))
ORVO_DATE_FORMAT(timeddMMMMyyyy, QStringLiteral("dd MMMM yyyy"))
ORVO_DATE_FORMAT(dateEdMMMy, skeletons({"E", "d", "MMM", "y"}))
ORVO_DATE_FORMAT(dateEEEEdMMMyWithCommas, QStringLiteral("EEEE, d MMM, y"))
ORVO_DATE_FORMAT(timehhmmssa, QStringLiteral("hh:mm:ss a"))

#undef ORVO_DATE_FORMAT

QString twoDigits(qint64 value) {
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

// An ISO 8601 text as the instant it names; a text without an offset is a
// local time.
QDateTime parseIso8601(const QString& text) {
    QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid()) {
        // A local time that a spring-forward change skips: Qt gives no value for it.
        const QDateTime fields = QDateTime::fromString(text + QLatin1Char('Z'), Qt::ISODateWithMs);
        // UTC skips no hour, so with "Z" appended 02:30 parses even on a day when local clocks
        // jump from 02:00 to 03:00. Malformed text fails here as well and goes on to the throw.
        if (fields.isValid()) {
            parsed = localDateTime(fields.date(), fields.time());
        }
    }
    if (!parsed.isValid()) {
        throw FormatException(QStringLiteral("Invalid date format ") + text);
    }
    return parsed;
}

} // namespace

QString DateTimeUtil::formatTextTimeStamp(const QDateTime& time) {
    return fileTimestamp().format(time);
}

QString DateTimeUtil::formatFullDateTimeWithComma(const QDateTime& time) {
    return dateTimeMMMMdyJms().format(time);
}

QString DateTimeUtil::formatDashedDate(const QDateTime& time) {
    return dateMMddyyyy().format(time);
}

QString DateTimeUtil::formatTimeAmPm(const QDateTime& time) {
    return timejm().format(time);
}

QString DateTimeUtil::formatFullDateWith2Commas(const QDateTime& time) {
    return dateEEEEMMMdyWOLastComma().format(time);
}

QString DateTimeUtil::formatDateYear(const QDateTime& time) {
    return dateMMMMEEEEdy().format(time);
}

QString DateTimeUtil::formatTime(const QDateTime& time) {
    return timeHm().format(time);
}

QString DateTimeUtil::formatWeekday(const QDateTime& time) {
    return dateE().format(time);
}

QString DateTimeUtil::formatMonthDay(const QDateTime& time) {
    return dateMMMd().format(time);
}

QString DateTimeUtil::formatShortMonthDateCommaYear(const QDateTime& time) {
    return dateTimeMMMdy().format(time);
}

QString DateTimeUtil::formatDateFullWithWeekdayAndCommas(const QDateTime& time) {
    return dateEEEEMMMdyWithCommas().format(time);
}

QString DateTimeUtil::formatDateFull(const QDateTime& time) {
    return dateEdMMMy().format(time);
}

QString DateTimeUtil::formatFullDateWithComma(const QDateTime& time) {
    return dateEEEEdMMMyWithCommas().format(time);
}

QString DateTimeUtil::formatTimeOnly(const QDateTime& time) {
    return timehhmmssa().format(time);
}

QString DateTimeUtil::formatDateTimeyMdHms(const QDateTime& time) {
    return dateTimeyMdHms().format(time);
}

QString DateTimeUtil::formatTimeIso8601(const QDateTime& time, bool withMilliseconds) {
    QString text = dateTimeIso8601WithoutMs().format(time);
    if (withMilliseconds) {
        // The pattern ends at the seconds, so the milliseconds are appended here, 7 as ".007".
        text += QStringLiteral(".%1").arg(time.time().msec(), 3, 10, QLatin1Char('0'));
    }
    return text;
}

QString DateTimeUtil::timeZoneOffsetString(std::chrono::seconds offset) {
    const qint64 seconds = offset.count();
    // The sign is set aside so that it appears once and survives an hour part of zero: -1800
    // seconds gives "-0030", and -19800 gives 5 hours and 1800 / 60 = 30 minutes, "-0530". Seconds
    // beyond the full minute are dropped.
    const qint64 magnitude = seconds < 0 ? -seconds : seconds;
    return (seconds < 0 ? QStringLiteral("-") : QStringLiteral("+")) + twoDigits(magnitude / 3600) +
           twoDigits((magnitude % 3600) / 60);
}

// An offset in the text has no effect: "2024-03-07T14:05:09Z" is read as 14:05:09 local time,
// unlike in formatCallTime.
QDateTime DateTimeUtil::parse(const QString& text) {
    return dateTimeGMT().parseLocal(text);
}

QDateTime DateTimeUtil::parseDashedDate(const QString& text) {
    return dateMMddyyyy().parseLocal(text);
}

int DateTimeUtil::compareNullableTimestamps(const std::optional<QDateTime>& a,
                                            const std::optional<QDateTime>& b) {
    if (!a && !b) {
        return 0;
    }
    if (!a) {
        return -1;
    }
    if (!b) {
        return 1;
    }
    // QDateTime compares instants, so the same moment given in two zones yields 0.
    return *a < *b ? -1 : (*b < *a ? 1 : 0);
}

QString DateTimeUtil::formatDuration(std::chrono::milliseconds duration) {
    using namespace std::chrono;
    // Elapsed call and recording times; a negative one (a clock stepped back)
    // shows as zero instead of "-1:-5".
    duration = std::max(duration, milliseconds::zero());
    // Each unit is truncated, then reduced to what the larger one leaves: 3,723,000 ms is 1 hour,
    // 62 % 60 = 2 minutes and 3723 % 60 = 3 seconds, "01:02:03". Hours do not wrap at 24.
    const qint64 hours = duration_cast<std::chrono::hours>(duration).count();
    const qint64 minutes = duration_cast<std::chrono::minutes>(duration).count() % 60;
    const qint64 seconds = duration_cast<std::chrono::seconds>(duration).count() % 60;
    QString text;
    if (hours > 0) {
        text = twoDigits(hours) + QLatin1Char(':');
    }
    return text + twoDigits(minutes) + QLatin1Char(':') + twoDigits(seconds);
}

std::optional<QString> DateTimeUtil::formatCallTime(const Translate& translate,
                                                    const std::optional<QString>& iso8601) {
    if (!iso8601) {
        return std::nullopt;
    }
    // The formatters print the fields they are given, so the conversion comes first: 14:05 UTC
    // shows as 03:05 PM in a +0100 zone.
    const QDateTime local = parseIso8601(*iso8601).toLocalTime();
    return translate(QStringLiteral("cta.date_at_time"),
                     {{QStringLiteral("date"), dateddMMMyyyy().format(local)},
                      {QStringLiteral("time"), timehhmma().format(local)}});
}

QString DateTimeUtil::formatDayMonthYearOrToday(const QDateTime& time, const Translate& translate) {
    // Calendar days, not "now minus 24 hours": after a day of 23 hours the
    // latter lands two days back for the first hour of the day.
    const QDate today = Clock::now().date();
    // `today` is read once, so both comparisons use the same day even if midnight passes in
    // between. Future dates match neither and are written out like older ones.
    if (time.date() == today) {
        return translate(QStringLiteral("cta.today"), {});
    }
    if (time.date() == today.addDays(-1)) {
        return translate(QStringLiteral("cta.yesterday"), {});
    }
    return timeddMMMMyyyy().format(time);
}

} // namespace orvo
