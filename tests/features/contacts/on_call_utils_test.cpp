// Who is on call, from the shifts alone: the day rule with its dated exceptions and the
// previous day's overnight shift, the rows' order and end times, the calendar marks of a
// month and the on-call-now test.
#include "features/contacts/on_call_utils.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace orvo {
namespace {

QDateTime at(int y, int m, int d, int h = 12, int min = 0) {
    return QDateTime(QDate(y, m, d), QTime(h, min));
}

Schedule entry(bool enabled, const char* start, const char* end) {
    Schedule schedule;
    schedule.enabled = enabled;
    schedule.startTime = QString::fromLatin1(start);
    schedule.endTime = QString::fromLatin1(end);
    return schedule;
}

Override exception(const char* date, bool enabled, const char* start, const char* end,
                   QList<qint64> primary = {7}) {
    Override entry;
    entry.overrideDate = QString::fromLatin1(date);
    entry.enabled = enabled;
    entry.startTime = QString::fromLatin1(start);
    entry.endTime = QString::fromLatin1(end);
    entry.primaryMembers = std::move(primary);
    return entry;
}

// March 2024, members 1 (primary) and 2 (backup), every weekday 09:00 to 17:00.
Shift weekdays() {
    Shift shift;
    shift.name = QStringLiteral("Ward");
    shift.startDate = at(2024, 3, 1, 0);
    shift.endDate = QDateTime(QDate(2024, 3, 31), QTime(23, 59, 59, 999));
    shift.primaryMembers = {1};
    shift.backupMembers = {2};
    shift.schedules = QList<Schedule>(7, entry(true, "09:00", "17:00"));
    return shift;
}

std::vector<ShiftScheduleInfo> infos(const QDateTime& date, const Shift& shift) {
    std::vector<ShiftScheduleInfo> out;
    OnCallUtils::shiftScheduleInfoCombiner([&](const ShiftScheduleInfo& info) { out.push_back(info); }, date,
                                           shift);
    return out;
}

TEST(OnCallDayRuleTest, TheFirstExceptionOfADateDecidesEvenWhenDisabled) {
    Shift shift = weekdays();
    shift.overrides = QList<Override>{exception("2024-03-13", false, "08:00", "12:00"),
                                      exception("2024-03-13", true, "08:00", "12:00")};
    EXPECT_TRUE(infos(at(2024, 3, 13), shift).empty());
    // Another date keeps its weekly entry, without notes.
    const auto other = infos(at(2024, 3, 14), shift);
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(other[0].startTime, QStringLiteral("09:00"));
    EXPECT_EQ(other[0].primaryMembers, QList<qint64>{1});
    EXPECT_FALSE(other[0].notes.has_value());
}

// Tuesday 22:00 to 06:00 gives Wednesday a row dated Tuesday ending Wednesday 06:00,
// besides Wednesday's own; the day before Monday reads Sunday's entry.
TEST(OnCallDayRuleTest, TheOvernightEntryOfThePreviousDayIsADayOfItsOwn) {
    Shift shift = weekdays();
    (*shift.schedules)[1] = entry(true, "22:00", "06:00"); // Tuesday
    (*shift.schedules)[6] = entry(true, "21:00", "07:00"); // Sunday
    const auto wednesday = OnCallUtils::rowsOfDay(at(2024, 3, 13), {shift});
    ASSERT_EQ(wednesday.size(), 4u);
    EXPECT_EQ(wednesday[0].day.date(), QDate(2024, 3, 12));
    EXPECT_EQ(wednesday[0].getEndDate(), at(2024, 3, 13, 6));
    EXPECT_EQ(wednesday[0].labelType, LabelType::primary);
    EXPECT_EQ(wednesday[1].labelType, LabelType::backup);
    EXPECT_EQ(wednesday[2].day.date(), QDate(2024, 3, 13));
    const auto monday = infos(at(2024, 3, 11), shift);
    ASSERT_EQ(monday.size(), 2u);
    EXPECT_EQ(monday[1].date.date(), QDate(2024, 3, 10));
    EXPECT_EQ(monday[1].startTime, QStringLiteral("21:00"));
}

// A shift ending on 31 March (a date) yields nothing for 1 April itself, but its overnight
// entry of 31 March still shows, dated 31 March.
TEST(OnCallDayRuleTest, TheDayAfterTheShiftStillShowsItsLastOvernightEntry) {
    Shift shift = weekdays();
    (*shift.schedules)[6] = entry(true, "20:00", "08:00"); // 31 March 2024 is a Sunday
    const auto april = infos(at(2024, 4, 1, 10), shift);
    ASSERT_EQ(april.size(), 1u);
    EXPECT_EQ(april[0].date.date(), QDate(2024, 3, 31));
    // A non-overnight exception on the previous day does not hide that day's weekly overnight entry.
    shift.overrides = QList<Override>{exception("2024-03-31", true, "10:00", "12:00")};
    EXPECT_EQ(infos(at(2024, 4, 1, 10), shift).size(), 1u);
}

// The previous day is 24 hours of elapsed time back: at 00:30 on the Monday after the
// 23-hour Sunday of a clock change it is Saturday 23:30, two dates back, and the row it
// gives is dated then, from the weekly entry before Monday (Sunday's).
TEST(OnCallDayRuleTest, ThePreviousDayIsTwentyFourElapsedHoursBack) {
    const QTimeZone zone(QByteArrayLiteral("America/Chicago"));
    ASSERT_TRUE(zone.isValid());
    Shift shift = weekdays();
    shift.schedules = QList<Schedule>(7, entry(false, "09:00", "17:00"));
    (*shift.schedules)[6] = entry(true, "20:00", "08:00"); // Sunday
    const QDateTime monday(QDate(2024, 3, 11), QTime(0, 30), zone);
    const auto found = infos(monday, shift);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].date, QDateTime(QDate(2024, 3, 9), QTime(23, 30), zone));
    EXPECT_EQ(found[0].startTime, QStringLiteral("20:00"));
}

TEST(OnCallRowTest, LabelsAndEndTimesFollowTheHours) {
    struct Case {
        const char* start;
        const char* end;
        bool overnight;
        QDateTime endsAt;
        LabelType kind;
    };
    const QDateTime day = at(2024, 3, 13, 0);
    const std::vector<Case> cases{
        {"08:00", "08:00", false, at(2024, 3, 14, 8), LabelType::fullDay},
        {"22:30", "22:10", false, at(2024, 3, 13, 22, 10), LabelType::nightShift},
        {"22:00", "06:00", true, at(2024, 3, 14, 6), LabelType::nightShift},
        {"09:00", "17:00", false, at(2024, 3, 13, 17), LabelType::dayShift},
    };
    const Shift shift = weekdays();
    for (const Case& c : cases) {
        const auto rows = OnCallUtils::getOverridesFromMembers({1}, {}, QString::fromLatin1(c.end), day,
                                                               shift, QString::fromLatin1(c.start));
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].isOvernight(), c.overnight) << c.start << "-" << c.end;
        EXPECT_EQ(rows[0].getEndDate(), c.endsAt) << c.start << "-" << c.end;
        EXPECT_EQ(rows[0].shiftColor(), c.kind) << c.start << "-" << c.end;
    }
}

TEST(OnCallCalendarTest, MarksFollowTheWeeklyListAndTheExceptions) {
    OnCallGroupEntity group;
    Shift shift = weekdays();
    shift.schedules = QList<Schedule>(7, entry(false, "09:00", "17:00"));
    (*shift.schedules)[2] = entry(true, "08:00", "08:00"); // Wednesdays, not overnight
    group.shifts = {shift};
    // Without an overrides list the shift's dates are ignored: every Wednesday of the 52-day window.
    const auto marks = OnCallUtils::calendarMarks(QDate(2024, 3, 1), group);
    ASSERT_EQ(marks.size(), 7u);
    for (const QDateTime& mark : marks) {
        EXPECT_EQ(mark.date().dayOfWeek(), 3) << mark.toString().toStdString();
    }
    // With an (empty) overrides list the dates count: only March's Wednesdays.
    group.shifts[0].overrides = QList<Override>{};
    EXPECT_EQ(OnCallUtils::calendarMarks(QDate(2024, 3, 1), group).size(), 4u);
    // Two enabled exceptions of one date both mark it (one instant), and an overnight one marks the next day.
    group.shifts[0].overrides = QList<Override>{exception("2024-03-04", true, "22:00", "06:00"),
                                                exception("2024-03-04", true, "10:00", "11:00")};
    const auto withExceptions = OnCallUtils::calendarMarks(QDate(2024, 3, 1), group);
    EXPECT_EQ(withExceptions.size(), 6u);
    EXPECT_NE(std::find(withExceptions.begin(), withExceptions.end(), at(2024, 3, 5, 0)),
              withExceptions.end());
    // A weekly list that is present but empty marks nothing.
    group.shifts[0].overrides.reset();
    group.shifts[0].schedules = QList<Schedule>{};
    EXPECT_TRUE(OnCallUtils::calendarMarks(QDate(2024, 3, 1), group).empty());
}

TEST(OnCallNowTest, AWindowAcrossMidnightCountsOnBothSidesWhateverTheDate) {
    ShiftOverride row;
    row.day = at(2020, 1, 1, 0);
    row.startTime = QStringLiteral("20:00");
    row.endTime = QStringLiteral("08:00");
    EXPECT_TRUE(OnCallUtils::isAnybodyOnCall({row}, at(2024, 3, 13, 21)));
    EXPECT_TRUE(OnCallUtils::isAnybodyOnCall({row}, at(2024, 3, 13, 7)));
    EXPECT_FALSE(OnCallUtils::isAnybodyOnCall({row}, at(2024, 3, 13, 12)));
    row.endTime = QStringLiteral("x");
    EXPECT_FALSE(OnCallUtils::isAnybodyOnCall({row}, at(2024, 3, 13, 21)));
}

TEST(OnCallNowTest, DutyEndsSoonOnlyWithinTheLastHourOfTheSameDate) {
    ShiftOverride row;
    row.day = at(2024, 3, 13, 0);
    row.startTime = QStringLiteral("09:00");
    row.endTime = QStringLiteral("17:00");
    EXPECT_TRUE(OnCallUtils::endsSoon(row, at(2024, 3, 13, 16, 30)));
    EXPECT_FALSE(OnCallUtils::endsSoon(row, at(2024, 3, 13, 15, 59)));
    EXPECT_FALSE(OnCallUtils::endsSoon(row, at(2024, 3, 13, 17, 1)));
    EXPECT_FALSE(OnCallUtils::endsSoon(row, at(2024, 3, 12, 16, 30)));
}

} // namespace
} // namespace orvo
