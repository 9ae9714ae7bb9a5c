/*
 * Checks date formats, parsing, zone offsets, calendar days, schedule windows and durations while
 * the process's time zone is under the test's control. ScopedTimeZone sets TZ for one scope; the
 * DateTimeUtilTest fixture holds one, so its tests run once for each listed zone, and the
 * daylight-saving and copyWith tests make their own. Expected times come from utc and local, and
 * local means something only once the zone is set. Where today matters, a FakeClock in scope fixes
 * the current time.
 */
#include "foundation/time/clock.h"
#include "foundation/utils/date_time_extension.h"
#include "foundation/utils/date_time_util.h"
#include "foundation/utils/duration_utils.h"
#include "foundation/utils/format_exception.h"

#include <gtest/gtest.h>

#include <unicode/timezone.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <functional>

namespace orvo {
namespace {

using namespace std::chrono_literals;

// Runs a test under a fixed TZ and puts the previous one back.
class ScopedTimeZone {
public:
    // The old value must be read before apply overwrites it. m_had is kept as well because qgetenv
    // returns an empty array both for an unset variable and for an empty one.
    explicit ScopedTimeZone(const char* zone)
        : m_had(qEnvironmentVariableIsSet("TZ"))
        , m_old(qgetenv("TZ")) {
        apply(zone);
    }
    ~ScopedTimeZone() {
        if (m_had) {
            apply(m_old.constData());
        } else {
            // A TZ that was not set has to be removed again: an empty TZ is not the same as none,
            // as the C library may take it for UTC instead of the system's zone.
            qunsetenv("TZ");
            reset();
        }
    }

private:
    static void apply(const char* zone) {
        qputenv("TZ", zone);
        reset();
    }
    static void reset() {
        // The C library and ICU each keep their own idea of the zone, so both must be told after
        // TZ changes, or they would disagree. adoptDefault takes ownership of the detected zone,
        // so nothing is deleted here.
        tzset();
        icu::TimeZone::adoptDefault(icu::TimeZone::detectHostTimeZone());
    }
    bool m_had;
    QByteArray m_old;
};

QDateTime utc(int y, int mo, int d, int h, int mi, int s = 0, int ms = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

// The fields are read in the zone in force, so the same arguments name a different instant in each
// zone of the suite.
QDateTime local(int y, int mo, int d, int h, int mi, int s = 0, int ms = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::LocalTime);
}

// Echoes the key and its parameters, so a test sees what was asked.
QString fakeTranslate(const QString& key, const QMap<QString, QString>& params) {
    QString text = key;
    // QMap iterates in key order, so "date" comes before "time" in the expected texts, whatever
    // order the caller inserted them in.
    for (auto it = params.cbegin(); it != params.cend(); ++it) {
        text += QLatin1Char('|') + it.key() + QLatin1Char('=') + it.value();
    }
    return text;
}

class DateTimeUtilTest : public ::testing::TestWithParam<const char*> {
protected:
    // Built with the fixture and destroyed with it, so the zone is in place before the test body
    // starts and is put back after it ends.
    ScopedTimeZone m_zone{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(Zones, DateTimeUtilTest,
                         ::testing::Values("America/New_York", "Europe/Berlin", "Asia/Kolkata",
                                           "America/St_Johns"),
                         [](const auto& info) {
                             std::string name = info.param;
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so "America/New_York" becomes "America_New_York".
                             std::replace(name.begin(), name.end(), '/', '_');
                             return name;
                         });

// Formats take the wall-clock fields as given, in every zone.
TEST_P(DateTimeUtilTest, everyFixedFormatReproducesItsExample) {
    struct Row {
        const char* format;
        std::function<QString(const QDateTime&)> apply;
        QString afternoon; // 2024-03-07 14:05:09
        QString morning;   // 2024-11-21 09:03:04.005
    };
    const QList<Row> rows = {
        {"_dateTimeIso8601WithoutMs", [](const QDateTime& t) { return DateTimeUtil::formatTimeIso8601(t); },
         "2024-03-07T14:05:09", "2024-11-21T09:03:04"},
        {"_fileTimestamp", DateTimeUtil::formatTextTimeStamp, "03-07-24_140509", "11-21-24_090304"},
        {"_dateTimeMMMMdyJms", DateTimeUtil::formatFullDateTimeWithComma, "Mar 7, 2024 2:05:09 PM",
         "Nov 21, 2024 9:03:04 AM"},
        {"_dateMMddyyyy", DateTimeUtil::formatDashedDate, "03/07/2024", "11/21/2024"},
        {"_timejm", DateTimeUtil::formatTimeAmPm, "2:05 PM", "9:03 AM"},
        {"_dateEEEEMMMdyWOLastComma", DateTimeUtil::formatFullDateWith2Commas, "Thursday, 7 Mar 2024",
         "Thursday, 21 Nov 2024"},
        {"_dateMMMMEEEEdy", DateTimeUtil::formatDateYear, "Thursday, March 7 2024",
         "Thursday, November 21 2024"},
        {"_timeHm", DateTimeUtil::formatTime, "14:05", "09:03"},
        {"_dateE", DateTimeUtil::formatWeekday, "Thu", "Thu"},
        {"_dateMMMd", DateTimeUtil::formatMonthDay, "Mar 7", "Nov 21"},
        {"_dateTimeMMMdy", DateTimeUtil::formatShortMonthDateCommaYear, "Mar 7, 2024", "Nov 21, 2024"},
        {"_dateEEEEMMMdyWithCommas", DateTimeUtil::formatDateFullWithWeekdayAndCommas,
         "Thursday, Mar 7, 2024", "Thursday, Nov 21, 2024"},
        {"_dateTimeyMdHms", DateTimeUtil::formatDateTimeyMdHms, "3/7/2024 14:05:09", "11/21/2024 09:03:04"},
        {"_dateEdMMMy", DateTimeUtil::formatDateFull, "Thu 7 Mar 2024", "Thu 21 Nov 2024"},
        {"_dateEEEEdMMMyWithCommas", DateTimeUtil::formatFullDateWithComma, "Thursday, 7 Mar, 2024",
         "Thursday, 21 Nov, 2024"},
        {"_timehhmmssa", DateTimeUtil::formatTimeOnly, "02:05:09 PM", "09:03:04 AM"},
    };
    // A one-digit month and day tell padded "03/07/2024" from plain "3/7/2024", and an hour past
    // noon tells "14:05" from "2:05 PM".
    const QDateTime afternoon = local(2024, 3, 7, 14, 5, 9);
    // The 5 ms must not show in any row; they are printed, padded to ".005", only when
    // formatTimeIso8601 is given true further down.
    const QDateTime morning = local(2024, 11, 21, 9, 3, 4, 5);
    for (const Row& row : rows) {
        EXPECT_EQ(row.apply(afternoon), row.afternoon) << row.format;
        EXPECT_EQ(row.apply(morning), row.morning) << row.format;
        // The same fields in UTC format the same: nothing is converted.
        EXPECT_EQ(row.apply(QDateTime(afternoon.date(), afternoon.time(), Qt::UTC)), row.afternoon)
            << row.format;
    }
    // The formats that only some operations reach.
    EXPECT_EQ(DateTimeUtil::formatDayMonthYearOrToday(afternoon, fakeTranslate),
              QStringLiteral("07 March 2024"));
    // The text is parsed first, then its date and time are handed to the translation as two
    // parameters, which the fake one spells out.
    EXPECT_EQ(DateTimeUtil::formatCallTime(fakeTranslate, QStringLiteral("2024-03-07T14:05:09")),
              QStringLiteral("cta.date_at_time|date=07 Mar 2024|time=02:05 PM"));
    EXPECT_EQ(DateTimeUtil::parse(QStringLiteral("2024-03-07T14:05:09")), afternoon);
    EXPECT_EQ(DateTimeUtil::formatTimeIso8601(morning, true), QStringLiteral("2024-11-21T09:03:04.005"));
    EXPECT_EQ(DateTimeUtil::formatTimeIso8601(local(2024, 3, 7, 0, 0, 0, 123), true),
              QStringLiteral("2024-03-07T00:00:00.123"));
    // Hour 0 is written as 12 on the twelve-hour clock, so 00:05:09 becomes 12:05:09 AM.
    EXPECT_EQ(DateTimeUtil::formatFullDateTimeWithComma(local(2024, 3, 7, 0, 5, 9)),
              QStringLiteral("Mar 7, 2024 12:05:09 AM"));
    // Proleptic Gregorian, as QDate counts.
    EXPECT_EQ(DateTimeUtil::formatDashedDate(local(1500, 3, 1, 12, 0)), QStringLiteral("03/01/1500"));
}

TEST_P(DateTimeUtilTest, parsingReadsLocalWallClockTimes) {
    // The "+05:00" and the words after it are ignored, not applied: the fields 14:05:09 are taken
    // as local time in every zone.
    const QDateTime parsed = DateTimeUtil::parse(QStringLiteral("2024-03-07T14:05:09+05:00 and more"));
    EXPECT_EQ(parsed.timeSpec(), Qt::LocalTime);
    EXPECT_EQ(parsed, local(2024, 3, 7, 14, 5, 9));
    EXPECT_EQ(DateTimeUtil::parseDashedDate(QStringLiteral("03/07/2024")), local(2024, 3, 7, 0, 0));
    // A date without a time is not enough, and a month of 13 is refused rather than carried into
    // the next year.
    for (const char* bad : {"", "2024-03-07", "07/03/2024x", "2024-13-07T14:05:09", "noon"}) {
        EXPECT_THROW(DateTimeUtil::parse(QString::fromUtf8(bad)), FormatException) << bad;
    }
    EXPECT_THROW(DateTimeUtil::parseDashedDate(QStringLiteral("2024-03-07")), FormatException);
}

TEST_P(DateTimeUtilTest, localTimesCarryTheirZoneOffset) {
    const QString zone = QString::fromUtf8(GetParam());
    const QDateTime winter = utc(2024, 1, 15, 12, 0);
    const QDateTime summer = utc(2024, 7, 15, 12, 0);
    // Each value is noon UTC moved by the offset: for St. John's in winter 12:00 less 3:30 gives
    // 08:30. Kolkata has no summer time, so both of its values agree.
    const QMap<QString, std::pair<QString, QString>> expected = {
        {QStringLiteral("America/New_York"), {"2024-01-15T07:00:00-0500", "2024-07-15T08:00:00-0400"}},
        {QStringLiteral("Europe/Berlin"), {"2024-01-15T13:00:00+0100", "2024-07-15T14:00:00+0200"}},
        {QStringLiteral("Asia/Kolkata"), {"2024-01-15T17:30:00+0530", "2024-07-15T17:30:00+0530"}},
        {QStringLiteral("America/St_Johns"), {"2024-01-15T08:30:00-0330", "2024-07-15T09:30:00-0230"}},
    };
    EXPECT_EQ(DateTimeExtension::toIso8601StringWithTz(winter), expected[zone].first);
    EXPECT_EQ(DateTimeExtension::toIso8601StringWithTz(summer), expected[zone].second);
    EXPECT_EQ(DateTimeExtension::timezoneUtcOffset(winter), QStringLiteral("+0000"));
    // The offset follows the time's own spec, so the UTC value gave "+0000" in every zone, and
    // only the converted one carries the zone's offset, the last five characters of the expected
    // text.
    EXPECT_EQ(DateTimeExtension::timezoneUtcOffset(winter.toLocalTime()), expected[zone].first.right(5));

    const QDateTime fromSeconds = DateTimeExtension::fromSecondsSinceEpoch(1709820309);
    EXPECT_EQ(fromSeconds.timeSpec(), Qt::LocalTime);
    EXPECT_EQ(fromSeconds.toUTC(), utc(2024, 3, 7, 14, 5, 9));
    EXPECT_EQ(DateTimeExtension::secondsSinceEpoch(fromSeconds), 1709820309);
}

TEST_P(DateTimeUtilTest, todayAndYesterdayFollowTheLocalCalendar) {
    // The clock is not passed to the calls below; they see its time while it is in scope, so it
    // has to outlive them.
    FakeClock clock(local(2024, 3, 7, 9, 0));
    EXPECT_EQ(DateTimeUtil::formatDayMonthYearOrToday(local(2024, 3, 7, 0, 0), fakeTranslate),
              QStringLiteral("cta.today"));
    // Only 9 hours and 1 minute before the clock's time, yet already yesterday: the calendar date
    // decides, not the time elapsed.
    EXPECT_EQ(DateTimeUtil::formatDayMonthYearOrToday(local(2024, 3, 6, 23, 59), fakeTranslate),
              QStringLiteral("cta.yesterday"));
    EXPECT_EQ(DateTimeUtil::formatDayMonthYearOrToday(local(2024, 3, 5, 12, 0), fakeTranslate),
              QStringLiteral("05 March 2024"));
    // The same day and month a year earlier is not today, so the year has to be compared too.
    EXPECT_EQ(DateTimeUtil::formatDayMonthYearOrToday(local(2023, 3, 7, 12, 0), fakeTranslate),
              QStringLiteral("07 March 2023"));
    EXPECT_TRUE(DateTimeExtension::isToday(local(2024, 3, 7, 23, 59, 59)));
    EXPECT_FALSE(DateTimeExtension::isToday(local(2024, 3, 8, 0, 0)));
    // A missing time gives no text, while a time that is present but unreadable throws.
    EXPECT_EQ(DateTimeUtil::formatCallTime(fakeTranslate, std::nullopt), std::nullopt);
    EXPECT_THROW(DateTimeUtil::formatCallTime(fakeTranslate, QStringLiteral("yesterday")), FormatException);
}

TEST_P(DateTimeUtilTest, onScheduleWindows) {
    struct Case {
        const char* start;
        const char* end;
        QTime at;
        bool expected;
    };
    // Both ends are excluded: 08:00:00 is outside a window from 08:00, and 08:00:01 is inside. A
    // start later than the end runs over midnight, so 22:00 to 06:00 holds 23:30 and 05:59. Equal
    // ends mean the whole day, including the end itself. An unreadable end or start gives false,
    // not an exception.
    const QList<Case> cases = {
        {"22:00", "06:00", QTime(23, 30), true},  {"22:00", "06:00", QTime(5, 59), true},
        {"22:00", "06:00", QTime(12, 0), false},  {"22:00", "06:00", QTime(22, 0), false},
        {"8:0", "8:0", QTime(3, 0), true},        {"8:0", "8:0", QTime(8, 0), true},
        {"8:xx", "17:00", QTime(9, 0), false},    {"08:00", "17:00", QTime(8, 0), false},
        {"08:00", "17:00", QTime(8, 0, 1), true}, {"08:00", "17:00", QTime(17, 0), false},
        {"08:00", "bad", QTime(9, 0), false},
    };
    for (const Case& c : cases) {
        const QDateTime time(QDate(2024, 3, 7), c.at, Qt::LocalTime);
        // The end comes before the start in the arguments. Both are strings, so the compiler would
        // not notice a swap.
        EXPECT_EQ(DateTimeExtension::isOnSchedule(time, QString::fromUtf8(c.end), QString::fromUtf8(c.start)),
                  c.expected)
            << c.start << "-" << c.end << " at " << c.at.toString().toStdString();
    }
}

TEST(DateTimeDstTest, springForwardAndFallBackDays) {
    ScopedTimeZone zone("America/New_York");
    // 2024-03-10 has 23 hours, 2024-11-03 has 25.
    EXPECT_EQ(DateTimeExtension::toIso8601StringWithTz(utc(2024, 3, 10, 6, 59, 59)),
              QStringLiteral("2024-03-10T01:59:59-0500"));
    // One second after the time above, the local clock has jumped from 01:59:59 to 03:00:00 and
    // the offset has changed with it.
    EXPECT_EQ(DateTimeExtension::toIso8601StringWithTz(utc(2024, 3, 10, 7, 0)),
              QStringLiteral("2024-03-10T03:00:00-0400"));
    EXPECT_EQ(DateTimeExtension::toIso8601StringWithTz(utc(2024, 11, 3, 5, 30)),
              QStringLiteral("2024-11-03T01:30:00-0400"));
    // 01:30 comes twice on this day, an hour apart, and only the offset tells the two apart: -0400
    // for the first, -0500 for the second.
    EXPECT_EQ(DateTimeExtension::toIso8601StringWithTz(utc(2024, 11, 3, 6, 30)),
              QStringLiteral("2024-11-03T01:30:00-0500"));

    // A skipped wall-clock time moves forward by the gap, as mktime does.
    const QDateTime skipped = DateTimeUtil::parse(QStringLiteral("2024-03-10T02:30:00"));
    ASSERT_TRUE(skipped.isValid());
    EXPECT_EQ(DateTimeExtension::toIso8601StringWithTz(skipped), QStringLiteral("2024-03-10T03:30:00-0400"));
    // copyWith follows the same rule as parsing: 02:15 does not exist on this day and becomes
    // 03:15.
    const QDateTime copied = DateTimeExtension::copyWith(local(2024, 3, 10, 12, 0), 2, 15);
    EXPECT_EQ(DateTimeExtension::toIso8601StringWithTz(copied), QStringLiteral("2024-03-10T03:15:00-0400"));
    EXPECT_EQ(DateTimeUtil::formatCallTime(fakeTranslate, QStringLiteral("2024-03-10T02:30:00")),
              QStringLiteral("cta.date_at_time|date=10 Mar 2024|time=03:30 AM"));

    // Midnight takes the offset in force at midnight, not that of the given time. Going back 20
    // hours from 20:00 would land at 23:00 on the day before, as only 19 hours have passed since
    // midnight.
    EXPECT_EQ(
        DateTimeExtension::toIso8601StringWithTz(DateTimeExtension::startDay(local(2024, 3, 10, 20, 0))),
        QStringLiteral("2024-03-10T00:00:00-0500"));
    EXPECT_EQ(
        DateTimeExtension::toIso8601StringWithTz(DateTimeExtension::startDay(local(2024, 11, 3, 20, 0))),
        QStringLiteral("2024-11-03T00:00:00-0400"));

    // The first hour after the short day: 24 hours back is two calendar days
    // back, but yesterday is still the short day.
    {
        FakeClock clock(local(2024, 3, 11, 0, 30));
        EXPECT_EQ(DateTimeUtil::formatDayMonthYearOrToday(local(2024, 3, 10, 12, 0), fakeTranslate),
                  QStringLiteral("cta.yesterday"));
        // Only 23 h 45 min before the clock's time, but two calendar days back, so the date is
        // printed.
        EXPECT_EQ(DateTimeUtil::formatDayMonthYearOrToday(local(2024, 3, 9, 23, 45), fakeTranslate),
                  QStringLiteral("09 March 2024"));
    }
    {
        // The long day is the opposite case: 00:10 on November 3 lies 48 h 20 min back and is
        // still yesterday.
        FakeClock clock(local(2024, 11, 4, 23, 30));
        EXPECT_EQ(DateTimeUtil::formatDayMonthYearOrToday(local(2024, 11, 3, 0, 10), fakeTranslate),
                  QStringLiteral("cta.yesterday"));
    }

    // A window that holds the gap: its ends are read as mktime reads them.
    const QDateTime afterGap = utc(2024, 3, 10, 7, 20).toLocalTime(); // 03:20 EDT
    EXPECT_TRUE(DateTimeExtension::isOnSchedule(afterGap, QStringLiteral("04:00"), QStringLiteral("01:30")));
    // 03:20 is past an end of 03:00, although only 50 minutes have elapsed since 01:30.
    EXPECT_FALSE(DateTimeExtension::isOnSchedule(afterGap, QStringLiteral("03:00"), QStringLiteral("01:30")));
}

TEST(DateTimeExtensionTest, copyWithAndSchedules) {
    ScopedTimeZone zone("Europe/Berlin");
    const QDateTime time = local(2024, 1, 31, 14, 5, 9, 250);
    // Parts that are not given keep their values, here the 31st, the 9 seconds and the 250 ms. The
    // next call shows the order of the others: day, second, millisecond.
    EXPECT_EQ(DateTimeExtension::copyWith(time, 8, 30), local(2024, 1, 31, 8, 30, 9, 250));
    EXPECT_EQ(DateTimeExtension::copyWith(time, 8, 30, 2, 0, 0), local(2024, 1, 2, 8, 30));
    // Out-of-range parts carry over, as the calendar does.
    EXPECT_EQ(DateTimeExtension::copyWith(local(2024, 2, 10, 0, 0), 25, 0, 30), local(2024, 3, 2, 1, 0));
    // The result is in local time even when the given time is in UTC.
    EXPECT_EQ(DateTimeExtension::copyWith(utc(2024, 1, 31, 23, 0), 8, 0).timeSpec(), Qt::LocalTime);

    // The weekday comes from the date, and the time of day from the text, not from the 14:05 of
    // the date.
    EXPECT_EQ(DateTimeExtension::startDayFormatted(local(2024, 3, 7, 14, 5), QStringLiteral("8:30")),
              QStringLiteral("Thu • 8:30 AM"));
    EXPECT_EQ(DateTimeExtension::endDayFormatted(local(2024, 3, 7, 14, 5)), QStringLiteral("Thu • 2:05 PM"));
    EXPECT_THROW(DateTimeExtension::startDayFormatted(time, QStringLiteral("x")), FormatException);

    const QDateTime start = local(2024, 3, 7, 9, 0);
    const QDateTime end = local(2024, 3, 9, 17, 0);
    // Here whole dates are compared, with both end dates included, unlike the clock times of
    // isOnSchedule. 20:00 on the 9th therefore counts although the event ends at 17:00, and
    // midnight on the 10th does not.
    EXPECT_TRUE(DateTimeExtension::isWithinSchedule(local(2024, 3, 8, 12, 0), end, start));
    EXPECT_TRUE(DateTimeExtension::isWithinSchedule(local(2024, 3, 9, 20, 0), end, start)); // the end's date
    EXPECT_TRUE(DateTimeExtension::isWithinSchedule(local(2024, 3, 7, 6, 0), end, start)); // the start's date
    EXPECT_FALSE(DateTimeExtension::isWithinSchedule(local(2024, 3, 10, 0, 0), end, start));
    EXPECT_FALSE(DateTimeExtension::isEventStartsEndsToday(local(2024, 3, 8, 12, 0), end, start));

    // Fractions are cut towards zero, so -1.5 s gives -1, not -2.
    EXPECT_EQ(DateTimeExtension::secondsSinceEpoch(QDateTime::fromMSecsSinceEpoch(-1500, Qt::UTC)), -1);
    EXPECT_EQ(DateTimeExtension::secondsSinceEpoch(QDateTime::fromMSecsSinceEpoch(1999, Qt::UTC)), 1);
    // The limit is 100 million days of 86400 s on either side of 1970: the limit itself is
    // accepted, and one second more throws.
    EXPECT_THROW(DateTimeExtension::fromSecondsSinceEpoch(8'640'000'000'001), std::exception);
    EXPECT_NO_THROW(DateTimeExtension::fromSecondsSinceEpoch(-8'640'000'000'000));
}

TEST(DateTimeUtilPlainTest, offsetsComparisonsAndDurations) {
    // The sign belongs to the whole offset. For -30 minutes the hour part is zero and could not
    // carry it, yet the text must be "-0030".
    const QList<std::pair<std::chrono::seconds, QString>> offsets = {
        {-210min, "-0330"}, {0s, "+0000"},  {330min, "+0530"},
        {-8h, "-0800"},     {14h, "+1400"}, {-30min, "-0030"},
    };
    for (const auto& [offset, text] : offsets) {
        EXPECT_EQ(DateTimeUtil::timeZoneOffsetString(offset), text);
    }

    const QDateTime a = utc(2024, 3, 7, 1, 0);
    const QDateTime b = utc(2024, 3, 7, 2, 0);
    EXPECT_EQ(DateTimeUtil::compareNullableTimestamps(std::nullopt, std::nullopt), 0);
    EXPECT_EQ(DateTimeUtil::compareNullableTimestamps(std::nullopt, a), -1);
    EXPECT_EQ(DateTimeUtil::compareNullableTimestamps(a, std::nullopt), 1);
    EXPECT_EQ(DateTimeUtil::compareNullableTimestamps(a, b), -1);
    EXPECT_EQ(DateTimeUtil::compareNullableTimestamps(b, a), 1);
    // Instants are compared, not fields: the same moment written at +01:00 is equal.
    EXPECT_EQ(DateTimeUtil::compareNullableTimestamps(a, a.toOffsetFromUtc(3600)), 0);
    // An absent time sorts before every present one, so the list begins with the empty entry.
    QList<std::optional<QDateTime>> list = {b, std::nullopt, a};
    std::sort(list.begin(), list.end(),
              [](const auto& x, const auto& y) { return DateTimeUtil::compareNullableTimestamps(x, y) < 0; });
    EXPECT_EQ(list, (QList<std::optional<QDateTime>>{std::nullopt, a, b}));

    // The hours appear only from one hour up, and they do not wrap at 24: 3723 s is 1 h, 2 min and
    // 3 s, and 100 h stays 100. Parts of a second are dropped, so 123.999 s is "02:03".
    const QList<std::pair<std::chrono::milliseconds, QString>> durations = {
        {59s, "00:59"},
        {3723s, "01:02:03"},
        {36000s, "10:00:00"},
        {0s, "00:00"},
        {123s + 999ms, "02:03"},
        {100h + 1s, "100:00:01"},
        // A clock stepped back: never "-1:-5".
        {-65s, "00:00"},
        {-1ms, "00:00"},
        {-2h, "00:00"},
    };
    for (const auto& [duration, text] : durations) {
        EXPECT_EQ(DateTimeUtil::formatDuration(duration), text);
    }
    // Whole hours are left out, not turned into minutes: 1 h 5 min 3 s shows as "05:03", and 90
    // min as "30:00".
    EXPECT_EQ(DurationUtils::toMmSsString(1h + 5min + 3s), QStringLiteral("05:03"));
    EXPECT_EQ(DurationUtils::toMmSsString(90min), QStringLiteral("30:00"));
    EXPECT_EQ(DurationUtils::toMmSsString(999ms), QStringLiteral("00:00"));
    EXPECT_EQ(DurationUtils::toMmSsString(-65s), QStringLiteral("00:00"));
    EXPECT_DOUBLE_EQ(DurationUtils::divide(1500ms, 1s), 1.5);
    // Dividing by a zero duration gives infinity as a floating-point result instead of failing.
    EXPECT_TRUE(std::isinf(DurationUtils::divide(1s, 0ms)));
    EXPECT_TRUE(DurationUtils::isZero(0ms));
    EXPECT_FALSE(DurationUtils::isZero(1ms));
}

} // namespace
} // namespace orvo
