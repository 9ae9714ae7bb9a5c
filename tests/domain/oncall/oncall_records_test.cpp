/*
 * Checks how on-call shifts, overrides, schedules, events and member notes are read from JSON,
 * stored again and turned into concrete end times. Dates are mostly built in local time, so a
 * guard object swaps the process time zone for the length of a test and must exist before such a
 * date is created. Records are read in a resource shape or a flat one with partly different keys,
 * and the stored form is flat. Hour and minute texts are kept as they are and parsed only when an
 * end time or shift kind is asked for, so bad texts fail at that point.
 */
#include "domain/oncall/label_type.h"
#include "domain/oncall/member_note.h"
#include "domain/oncall/my_on_call_schedule_event.h"
#include "domain/oncall/shift.h"
#include "domain/oncall/shift_override.h"
#include "domain/oncall/shift_times.h"
#include "foundation/errors/argument_error.h"
#include "foundation/utils/local_date_time.h"

#include <gtest/gtest.h>

#include <ctime>

namespace orvo {
namespace {

// Runs a test under a fixed local time zone.
class ScopedTimeZone {
public:
    // Saves the old value and whether it existed before overwriting TZ. tzset makes the C library
    // read the variable again; without it, conversions could go on using the earlier zone. The
    // setting is process-wide, so tests using this guard must not run in parallel threads of one
    // process.
    explicit ScopedTimeZone(const char* zone)
        : m_previous(qgetenv("TZ"))
        , m_hadPrevious(qEnvironmentVariableIsSet("TZ")) {
        qputenv("TZ", zone);
        tzset();
    }
    // Runs on an early return from a failed ASSERT as well, so the zone does not leak into later
    // tests. An originally unset TZ is removed instead of being set to empty text, since an empty
    // TZ has a meaning of its own.
    ~ScopedTimeZone() {
        if (m_hadPrevious) {
            qputenv("TZ", m_previous);
        } else {
            qunsetenv("TZ");
        }
        tzset();
    }

private:
    QByteArray m_previous;
    // Needed because an unset and an empty TZ both compare equal to an empty QByteArray.
    bool m_hadPrevious;
};

Json oncallRecordsParse(const char* text) {
    return json::parse(std::string_view(text));
}

// The instant behind the result depends on the zone in force, so the same arguments mean different
// moments before and after a ScopedTimeZone is created.
QDateTime local(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::LocalTime);
}

class OnCallZones : public ::testing::TestWithParam<const char*> {};

// Covers a zone without clock changes, one that moves by a full hour and one that moves by only 30
// minutes.
INSTANTIATE_TEST_SUITE_P(Zones, OnCallZones,
                         ::testing::Values("UTC", "America/New_York", "Australia/Lord_Howe"));

TEST_P(OnCallZones, ShiftDatesFromIntegersAndTexts) {
    ScopedTimeZone zone(GetParam());
    if (QByteArray(GetParam()) == "America/New_York") {
        // Confirms that the zone really switched: New York is five hours behind UTC in January.
        // Without this check, a system that ignored the setting could run the test in UTC and
        // pass.
        ASSERT_EQ(local(2024, 1, 1).offsetFromUtc(), -5 * 3600);
    }
    const Shift shift = Shift::fromMap(oncallRecordsParse(
        R"({"name":"Nights","start_date":"2024-03-01","end_date":"2024-03-10","primary_members":[1,2]})"));
    // A date without a time starts at local midnight.
    EXPECT_EQ(shift.startDate, local(2024, 3, 1));
    // The end is the last millisecond of that local day. In New York 10 March 2024 has only 23
    // hours, so adding 23:59:59.999 of elapsed time to midnight would end at 00:59:59.999 on the
    // 11th.
    EXPECT_EQ(shift.endDate, local(2024, 3, 10, 23, 59, 59, 999));
    EXPECT_EQ(shift.endDate.date(), QDate(2024, 3, 10));

    // The stored form keeps integer dates unchanged, so a read-back keeps its end date.
    const Shift back = Shift::fromMap(shift.toMap());
    EXPECT_EQ(back, shift);
    EXPECT_EQ(back.endDate.toMSecsSinceEpoch(), shift.endDate.toMSecsSinceEpoch());

    // A text date-time is moved by 23:59:59.999.
    const Shift timed = Shift::fromMap(oncallRecordsParse(
        R"({"name":"x","start_date":"2024-03-01T08:00:00Z","end_date":"2024-03-02T00:00:00.000Z"})"));
    // The "Z" fixes the instant in UTC, so epoch milliseconds are compared and must be the same in
    // each of the three zones.
    EXPECT_EQ(timed.startDate.toMSecsSinceEpoch(),
              QDateTime(QDate(2024, 3, 1), QTime(8, 0), Qt::UTC).toMSecsSinceEpoch());
    EXPECT_EQ(timed.endDate.toMSecsSinceEpoch(),
              QDateTime(QDate(2024, 3, 2), QTime(23, 59, 59, 999), Qt::UTC).toMSecsSinceEpoch());
}

TEST_P(OnCallZones, EndDatesOfOverridesAcrossDaysMonthsAndDstChanges) {
    ScopedTimeZone zone(GetParam());
    struct Row {
        QDateTime day;
        const char* start;
        const char* end;
        QDateTime expected;
    };
    // The end moves to the next day when its hour is below the start hour or when both times are
    // equal. In the first row 6 is below 22, so the 14th becomes the 15th, and the 12.345 seconds
    // of the day value carry over into the end. The month and year rows check that the extra day
    // rolls over, as from 31 January to 1 February.
    const std::initializer_list<Row> rows{
        {local(2024, 5, 14, 0, 0, 12, 345), "22:00", "06:00", local(2024, 5, 15, 6, 0, 12, 345)},
        {local(2024, 5, 14), "08:00", "08:00", local(2024, 5, 15, 8, 0)},
        {local(2024, 5, 14), "07:00", "19:00", local(2024, 5, 14, 19, 0)},
        {local(2024, 5, 14), "00:00", "07:30", local(2024, 5, 14, 7, 30)},
        {local(2024, 1, 31), "20:00", "04:15", local(2024, 2, 1, 4, 15)},
        {local(2024, 12, 31), "23:00", "01:00", local(2025, 1, 1, 1, 0)},
        // Minutes do not make a period overnight: 08:30 to 08:10 ends the same day.
        {local(2024, 5, 14), "08:30", "08:10", local(2024, 5, 14, 8, 10)},
        // Overnight into the spring-forward day of New York and the autumn day of Lord Howe.
        {local(2024, 3, 9), "22:00", "06:00", local(2024, 3, 10, 6, 0)},
        {local(2024, 4, 6), "22:00", "06:00", local(2024, 4, 7, 6, 0)},
    };
    for (const Row& row : rows) {
        // Both shift dates equal the override's day, so the 08:00 to 08:00 row shows that equal
        // times end a day later even when the shift itself covers one date.
        const ShiftOverride entry{7,       row.day, QLatin1String(row.start), QLatin1String(row.end),
                                  row.day, row.day, LabelType::primary};
        EXPECT_EQ(entry.getEndDate(), row.expected)
            << row.start << "-" << row.end << " on " << row.day.toString(Qt::ISODate).toStdString();
        // The event goes through the same rows, so its end time rule has to stay in step with that
        // of ShiftOverride.
        const MyOnCallScheduleEvent event{
            QLatin1String(row.start), QLatin1String(row.end), {}, {}, {}, row.day};
        EXPECT_EQ(event.getEndDate(), row.expected);
    }
}

TEST(ShiftOverrideRecord, ShiftKindsAndLabels) {
    struct Row {
        const char* start;
        const char* end;
        bool spansDays; // the shift's start date is before its end date
        bool overnight;
        bool sameTime;
        const char* type;
        LabelType color;
    };
    // Equal times are judged first: they make a full day if the shift starts on an earlier date
    // than it ends. Otherwise the start hour alone decides, whether or not the period passes
    // midnight. 22:00 and 00:00 starts are night and 21:59 is day, so 09:00 to 08:00 is overnight
    // and still a day shift. Equal times never count as overnight, and on a one-date shift 23:00
    // to 23:00 falls back to night.
    const std::initializer_list<Row> rows{
        {"22:00", "06:00", true, true, false, "label.night_shift", LabelType::nightShift},
        {"08:00", "08:00", true, false, true, "label.full_day", LabelType::fullDay},
        {"08:00", "08:00", false, false, true, "label.day_shift", LabelType::dayShift},
        {"07:00", "19:00", true, false, false, "label.day_shift", LabelType::dayShift},
        {"00:00", "07:30", true, false, false, "label.night_shift", LabelType::nightShift},
        {"09:00", "08:00", true, true, false, "label.day_shift", LabelType::dayShift},
        {"22:00", "23:59", true, false, false, "label.night_shift", LabelType::nightShift},
        {"21:59", "23:00", true, false, false, "label.day_shift", LabelType::dayShift},
        {"23:00", "23:00", false, false, true, "label.night_shift", LabelType::nightShift},
    };
    const QDateTime day = local(2024, 5, 14);
    for (const Row& row : rows) {
        // The entry's own label is backup, which no row expects as a colour, so shiftColor must
        // work from the times and dates and not return the stored label.
        const ShiftOverride entry{7,
                                  day,
                                  QLatin1String(row.start),
                                  QLatin1String(row.end),
                                  local(2024, 5, 1),
                                  row.spansDays ? local(2024, 5, 31) : local(2024, 5, 1),
                                  LabelType::backup};
        EXPECT_EQ(entry.isOvernight(), row.overnight) << row.start << "-" << row.end;
        EXPECT_EQ(entry.isSameTime(), row.sameTime) << row.start << "-" << row.end;
        EXPECT_EQ(entry.shiftType(), QLatin1String(row.type)) << row.start << "-" << row.end;
        EXPECT_EQ(entry.shiftColor(), row.color) << row.start << "-" << row.end;
    }
}

TEST(ShiftOverrideRecord, TimeTextsReadHourAndMinuteOnly) {
    const QDateTime day = local(2024, 5, 14);
    // Only the parts before the first and after the last ":" count.
    const ShiftOverride seconds{1,   day, QStringLiteral("06:00:00"), QStringLiteral("18:10:30:45"),
                                day, day, LabelType::primary};
    // "18:10:30:45" gives hour 18 and minute 45, and the middle parts are dropped. The start hour
    // 6 is below 18, so the end stays on the 14th.
    EXPECT_EQ(seconds.getEndDate(), local(2024, 5, 14, 18, 45));
    // Hour and minute must each be a plain whole number: spaces are not trimmed and "8.5" is
    // refused. The entry is built outside the expectation because creating it does not parse the
    // text; only getEndDate does.
    for (const char* bad : {"", "ab:00", "08:xx", " 8:00", "8.5:00", "08: 30"}) {
        const ShiftOverride entry{1,   day, QStringLiteral("10:00"), QLatin1String(bad),
                                  day, day, LabelType::primary};
        EXPECT_THROW(entry.getEndDate(), ArgumentError) << bad;
    }
    // The start minute is never read; a bad start hour fails the kind tests.
    const ShiftOverride badStart{1,   day, QStringLiteral("x:00"), QStringLiteral("10:00"),
                                 day, day, LabelType::primary};
    EXPECT_THROW(badStart.shiftType(), ArgumentError);
    EXPECT_THROW(badStart.isOvernight(), ArgumentError);
}

TEST(ShiftOverrideRecord, SortsByStartTextOnOneDateAndByDateOtherwise) {
    const auto entry = [](QDateTime day, const char* start) {
        return ShiftOverride{1,   day, QLatin1String(start), QStringLiteral("20:00"),
                             day, day, LabelType::primary};
    };
    // The clock part of the day value is ignored on equal dates. The first entry's day is at 09:00
    // and the second's at 01:00, yet the start texts "08:00" and "16:00" decide.
    EXPECT_LT(ShiftOverride::compareByTime(entry(local(2024, 5, 14, 9), "08:00"),
                                           entry(local(2024, 5, 14, 1), "16:00")),
              0);
    EXPECT_GT(
        ShiftOverride::compareByTime(entry(local(2024, 5, 14), "16:00"), entry(local(2024, 5, 14), "08:00")),
        0);
    EXPECT_EQ(
        ShiftOverride::compareByTime(entry(local(2024, 5, 14), "08:00"), entry(local(2024, 5, 14), "08:00")),
        0);
    // Text order: "9:00" sorts after "16:00".
    EXPECT_GT(
        ShiftOverride::compareByTime(entry(local(2024, 5, 14), "9:00"), entry(local(2024, 5, 14), "16:00")),
        0);
    // Different dates outrank the start text, so 23:00 on the 13th comes before 01:00 on the 14th.
    EXPECT_LT(
        ShiftOverride::compareByTime(entry(local(2024, 5, 13), "23:00"), entry(local(2024, 5, 14), "01:00")),
        0);

    const MyOnCallScheduleEvent early{QStringLiteral("08:00"), QStringLiteral("12:00"), {}, {}, {},
                                      local(2024, 5, 14)};
    const MyOnCallScheduleEvent late{QStringLiteral("16:00"), QStringLiteral("20:00"), {}, {}, {},
                                     local(2024, 5, 14)};
    const MyOnCallScheduleEvent tomorrow{QStringLiteral("00:00"), QStringLiteral("04:00"), {}, {}, {},
                                         local(2024, 5, 15)};
    // Events are ordered by the same rule: start text within a date, then the date itself, which
    // puts tomorrow's 00:00 after today's 16:00.
    EXPECT_LT(MyOnCallScheduleEvent::compareByTime(early, late), 0);
    EXPECT_GT(MyOnCallScheduleEvent::compareByTime(tomorrow, late), 0);
}

// Santiago moved its clocks from 24:00 to 01:00 on 2024-09-08, so that day has
// no midnight and no 00:30: a date-only start and an override ending in the gap
// still come out as valid times, moved forward by the gap.
TEST(ShiftRecord, TimesInADaylightSavingGapStayValid) {
    const ScopedTimeZone zone("America/Santiago");
    const Shift shift = Shift::fromMap(oncallRecordsParse(
        R"({"name":"Gap","start_date":"2024-09-08","end_date":"2024-09-08","primary_members":[1]})"));
    ASSERT_TRUE(shift.startDate.isValid());
    EXPECT_EQ(shift.startDate.date(), QDate(2024, 9, 8));
    EXPECT_EQ(shift.startDate.time(), QTime(1, 0));
    // The end of the day lies outside the gap and is not moved.
    EXPECT_EQ(shift.endDate, QDateTime(QDate(2024, 9, 8), QTime(23, 59, 59, 999), Qt::LocalTime));

    const QDateTime day = localDateTime(2024, 9, 7, 12, 0);
    struct Case {
        const char* endTime;
        bool nextDay;
        QTime expected;
    };
    // "00:30" on the next day and "24:30" on the same day name the same missing moment, so both
    // come out as 01:30 on the 8th. Hour 24 is thus accepted and rolls over by itself. "08:00"
    // lies after the gap and keeps its clock time, which adding elapsed hours to a midnight before
    // the change would not guarantee.
    const Case cases[] = {
        {"00:30", true, QTime(1, 30)},
        {"24:30", false, QTime(1, 30)},
        {"08:00", true, QTime(8, 0)},
    };
    for (const Case& c : cases) {
        const QDateTime end = shift_times::endDate(day, QString::fromLatin1(c.endTime), c.nextDay);
        ASSERT_TRUE(end.isValid()) << c.endTime;
        EXPECT_EQ(end.date(), QDate(2024, 9, 8)) << c.endTime;
        EXPECT_EQ(end.time(), c.expected) << c.endTime;
    }
}

TEST(ShiftRecord, ResourceAndFlatFormsDifferInMemberKeysAndAbsentLists) {
    const Shift resource =
        Shift::fromMap(oncallRecordsParse(R"({"id":"9","attributes":{"name":"Days","start_date":1714000000000,
        "end_date":1716000000000,"primary_member_orvo_ids":[11,12],"backup_member_orvo_ids":[13],
        "overrides":[{"override_date":"2024-05-14","enabled":true,"start_time":"08:00","end_time":"16:00",
                      "primary_members":["21",22],"notes":"swap"}]}})"));
    EXPECT_EQ(resource.name, QStringLiteral("Days"));
    EXPECT_EQ(resource.primaryMembers, (QList<qint64>{11, 12}));
    EXPECT_EQ(resource.backupMembers, (QList<qint64>{13}));
    // In the resource form a missing list stays an empty optional, so "not sent" can be told from
    // "sent empty".
    EXPECT_EQ(resource.schedules, std::nullopt);
    ASSERT_TRUE(resource.overrides.has_value());
    ASSERT_EQ(resource.overrides->size(), 1);
    // Members of an override may be numbers or numeric texts, so "21" and 22 both become integers.
    // The missing backup list becomes an empty list, not an absent one.
    EXPECT_EQ(resource.overrides->at(0).primaryMembers, (QList<qint64>{21, 22}));
    EXPECT_EQ(resource.overrides->at(0).backupMembers, QList<qint64>());
    EXPECT_EQ(resource.startDate.toMSecsSinceEpoch(), 1714000000000);
    // Integers are epoch milliseconds taken as they are. The end-of-day shift applies to text
    // dates only; applied here, it would push the end later with each store and read.
    EXPECT_EQ(resource.endDate.toMSecsSinceEpoch(), 1716000000000);

    // The stored form writes flat keys and leaves out the absent schedules.
    EXPECT_EQ(resource.toJson(),
              QStringLiteral(
                  R"({"name":"Days","start_date":1714000000000,"end_date":1716000000000,)"
                  R"("primary_members":[11,12],"backup_members":[13],"overrides":[{"enabled":true,)"
                  R"("end_time":"16:00","start_time":"08:00","backup_members":[],"primary_members":[21,22],)"
                  R"("override_date":"2024-05-14","notes":"swap"}]})"));

    const Shift flat = Shift::fromMap(
        oncallRecordsParse(R"({"name":"Days","start_date":1714000000000,"end_date":1716000000000})"));
    // The flat form turns missing lists into present but empty ones, unlike the resource form
    // above.
    EXPECT_EQ(flat.schedules, QList<Schedule>());
    EXPECT_EQ(flat.overrides, QList<Override>());
    EXPECT_TRUE(flat.primaryMembers.isEmpty());
    // In the flat form the resource keys are not member lists.
    const Shift ignored = Shift::fromMap(
        oncallRecordsParse(R"({"name":"D","start_date":1,"end_date":2,"primary_member_orvo_ids":[5]})"));
    EXPECT_TRUE(ignored.primaryMembers.isEmpty());
}

TEST(ShiftRecord, SchedulesAndOverridesRoundTripThroughTheStoredForm) {
    const Shift shift = Shift::fromMap(
        oncallRecordsParse(R"({"name":"Week","start_date":1714000000000,"end_date":1716000000000,
        "primary_members":[1],"backup_members":[2],
        "overrides":[{"enabled":false,"start_time":"09:00","end_time":"17:00","primary_members":[3],"backup_members":["4"]}],
        "schedules":[{"enabled":true,"end_time":"18:00","start_time":"06:00","week_day":"monday","day_index":1},
                     {"enabled":false,"end_time":"18:00","start_time":"06:00","day_index":0}]})"));
    ASSERT_EQ(shift.schedules->size(), 2);
    // The second schedule has no "week_day", which is allowed and stays absent.
    EXPECT_EQ(shift.schedules->at(1).weekDay, std::nullopt);
    EXPECT_EQ(
        shift.schedules->at(0).toMap().dump(),
        R"({"enabled":true,"end_time":"18:00","start_time":"06:00","week_day":"monday","day_index":1})");
    // Equality after the round trip also covers the override member given as the text "4", which
    // is stored as a number once read.
    EXPECT_EQ(Shift::fromMap(shift.toMap()), shift);
    // A schedule may also come wrapped in "attributes", with its time texts kept unparsed: "1" and
    // "2" are accepted as they stand.
    EXPECT_EQ(Schedule::fromMap(oncallRecordsParse(
                  R"({"attributes":{"enabled":true,"end_time":"1","start_time":"2","day_index":3}})")),
              (Schedule{true, QStringLiteral("1"), QStringLiteral("2"), std::nullopt, 3}));
    Shift other = shift;
    // Dropping one schedule must make the shifts unequal, which shows that comparison looks into
    // the lists.
    other.schedules->removeLast();
    EXPECT_NE(other, shift);
}

TEST(ShiftRecord, BadValuesFailTheWholeRead) {
    // One bad nested value rejects the whole shift. The shift's own member lists refuse the text
    // "7", although override lists accept numeric text, and there "7a" and 1.5 still fail. A
    // schedule needs its "day_index" even though "week_day" may be missing. The last value is 2^32
    // + 1, whose low 32 bits are 1, so a narrowing cast without a range check would read it as a
    // valid day.
    for (
        const char* bad : {
            R"({"start_date":1,"end_date":2})",
            R"({"name":"x","end_date":2})",
            R"({"name":"x","start_date":1,"end_date":"10/03/2024"})",
            R"({"name":"x","start_date":true,"end_date":2})",
            R"({"name":"x","start_date":1,"end_date":2,"primary_members":["7"]})",
            R"({"name":"x","start_date":1,"end_date":2,"overrides":[{"enabled":true,"start_time":"1"}]})",
            R"({"name":"x","start_date":1,"end_date":2,"overrides":[{"enabled":true,"start_time":"1","end_time":"2","primary_members":["7a"]}]})",
            R"({"name":"x","start_date":1,"end_date":2,"overrides":[{"enabled":true,"start_time":"1","end_time":"2","primary_members":[1.5]}]})",
            R"({"name":"x","start_date":1,"end_date":2,"schedules":[{"enabled":true,"start_time":"1","end_time":"2"}]})",
            R"({"name":"x","start_date":1,"end_date":2,"schedules":[3]})",
            // A day index past int's range, never wrapped to day 1.
            R"({"name":"x","start_date":1,"end_date":2,"schedules":[{"enabled":true,"start_time":"1","end_time":"2","day_index":4294967297}]})",
        }) {
        EXPECT_THROW(Shift::fromMap(oncallRecordsParse(bad)), JsonReadError) << bad;
    }
}

TEST(MemberNoteRecord, BothShapes) {
    const MemberNote flat = MemberNote::fromMap(oncallRecordsParse(R"({"orvo_id":42,"note":"Pager 5"})"));
    EXPECT_EQ(flat, (MemberNote{42, QStringLiteral("Pager 5")}));
    // The member id is called "member_orvo_id" in the resource form and "orvo_id" in the flat
    // form, which is also the written one.
    EXPECT_EQ(MemberNote::fromMap(
                  oncallRecordsParse(R"({"id":"1","attributes":{"member_orvo_id":42,"note":"Pager 5"}})")),
              flat);
    EXPECT_EQ(flat.toJson(), QStringLiteral(R"({"orvo_id":42,"note":"Pager 5"})"));
    // The flat key is not accepted inside "attributes", so the id counts as missing and the read
    // fails.
    EXPECT_THROW(MemberNote::fromMap(oncallRecordsParse(R"({"attributes":{"orvo_id":42,"note":"x"}})")),
                 JsonReadError);
    EXPECT_THROW(MemberNote::fromMap(oncallRecordsParse(R"({"orvo_id":"42","note":"x"})")), JsonReadError);
}

TEST(OnCallEnumerations, LabelTypeOrder) {
    const char* names[] = {"primary", "backup", "dayShift", "nightShift", "fullDay", "overnight"};
    // Casting 0 to 5 pins the position of each label, so reordering the enum fails here even when
    // the names are unchanged.
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(toName(static_cast<LabelType>(i)), QLatin1String(names[i]));
    }
}

} // namespace
} // namespace orvo
