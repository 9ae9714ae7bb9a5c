// The on-call holders over stored groups in a real encrypted database and a fake clock:
// the selected day's rows with their notes and the minute check of who is on call now,
// the calendar marks gathered over months, and the user's today and tomorrow schedules.
#include "features/contacts/my_on_calls_cubit.h"
#include "features/contacts/on_call_events_cubit.h"
#include "features/contacts/on_call_override_cubit.h"
#include "features/contacts/on_calls_search_cubit.h"

#include "features/contacts/contacts_fixture.h"
#include "foundation/errors/argument_error.h"
#include "foundation/time/clock.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::kAliceId;

Schedule weekly(bool enabled, const char* start, const char* end) {
    Schedule schedule;
    schedule.enabled = enabled;
    schedule.startTime = QString::fromLatin1(start);
    schedule.endTime = QString::fromLatin1(end);
    return schedule;
}

// On-call group 920500 with Alice as primary member, March 2024, every day 20:00 to 08:00.
OnCallGroupEntity nightCover() {
    OnCallGroupEntity group;
    group.orvoId = 920500;
    group.contactType = OrvoContactType::onCallGroup;
    group.name = QStringLiteral("Night cover");
    group.members = {kAliceId, 1002};
    group.membersCount = 2;
    group.lastUpdatedAt = QDateTime::fromMSecsSinceEpoch(1700000000000);
    Shift shift;
    shift.name = QStringLiteral("Nights");
    shift.startDate = QDateTime(QDate(2024, 3, 1), QTime(0, 0));
    shift.endDate = QDateTime(QDate(2024, 3, 31), QTime(23, 59, 59, 999));
    shift.primaryMembers = {kAliceId};
    shift.schedules = QList<Schedule>(7, weekly(true, "20:00", "08:00"));
    shift.overrides = QList<Override>{};
    group.shifts = {shift};
    group.notes = {MemberNote{kAliceId, QStringLiteral("Pager 12")}};
    return group;
}

class OnCallHoldersTest : public test::ContactsCubitTest {
protected:
    void store(const OnCallGroupEntity& group) { test::await(ContactsRepository::upsertOnCallGroup(group)); }
};

// Tomorrow's only row runs 20:00 to 08:00: at 21:00 somebody is on call, because only
// the time of day counts; an exception's notes come with its day.
TEST_F(OnCallHoldersTest, TheSelectedDaysRowsAndNotesAndWhoIsOnCallNow) {
    FakeClock clock(QDateTime(QDate(2024, 3, 5), QTime(21, 0)));
    OnCallGroupEntity group = nightCover();
    Override exception;
    exception.overrideDate = QStringLiteral("2024-03-07");
    exception.enabled = true;
    exception.startTime = QStringLiteral("09:00");
    exception.endTime = QStringLiteral("10:00");
    exception.primaryMembers = {1002};
    exception.notes = QStringLiteral("Covering the clinic");
    group.shifts[0].overrides = QList<Override>{exception};
    store(group);
    OnCallOverrideCubit cubit(group);
    cubit.getOverrides(QDateTime(QDate(2024, 3, 6), QTime(21, 0)));
    // Tuesday night's row (dated the 5th) and Wednesday's own.
    ASSERT_EQ(cubit.state().overrides.size(), 2u);
    EXPECT_EQ(cubit.state().overrides[0].day.date(), QDate(2024, 3, 5));
    EXPECT_TRUE(cubit.state().isAnybodyOnCall);
    EXPECT_TRUE(cubit.state().notes.isEmpty());
    cubit.getOverrides(QDateTime(QDate(2024, 3, 7), QTime(12, 0)));
    EXPECT_EQ(cubit.state().notes, QStringList{QStringLiteral("Covering the clinic")});
    // Wednesday night's row and the exception's 09:00 to 10:00, in time order.
    ASSERT_EQ(cubit.state().overrides.size(), 2u);
    EXPECT_EQ(cubit.state().overrides[1].startTime, QStringLiteral("09:00"));
    test::await(cubit.close());
}

// Opened at 10:59:30.5 with a row from 11:00: nobody at once, somebody from the tick at
// the whole minute (plus the opening's fraction of a second; the test is strict).
TEST_F(OnCallHoldersTest, WhoIsOnCallIsCheckedAtEveryWholeMinute) {
    FakeClock clock(QDateTime(QDate(2024, 3, 5), QTime(10, 59, 30, 500)));
    OnCallGroupEntity group = nightCover();
    group.shifts[0].schedules = QList<Schedule>(7, weekly(true, "11:00", "12:00"));
    OnCallOverrideCubit cubit(group);
    cubit.getOverrides(clock.now());
    EXPECT_FALSE(cubit.state().isAnybodyOnCall);
    clock.advance(std::chrono::milliseconds(29'900));
    EXPECT_FALSE(cubit.state().isAnybodyOnCall);
    clock.advance(std::chrono::milliseconds(200));
    EXPECT_TRUE(cubit.state().isAnybodyOnCall);
    clock.advance(std::chrono::minutes(60));
    EXPECT_FALSE(cubit.state().isAnybodyOnCall);
    test::await(cubit.close());
}

// Marks gather over the months visited; a change of the stored group recomputes the
// selected month and keeps the earlier marks.
TEST_F(OnCallHoldersTest, CalendarMarksGatherOverTheMonthsVisited) {
    OnCallGroupEntity group = nightCover();
    group.shifts[0].overrides.reset(); // weekly marks ignore the shift's dates
    store(group);
    OnCallEventsCubit cubit(group);
    cubit.getEvents(QDateTime(QDate(2024, 3, 10), QTime(9, 0)));
    const std::size_t march = cubit.state().events.size();
    EXPECT_EQ(cubit.state().selectedMonth, QDateTime(QDate(2024, 3, 1), QTime(0, 0)));
    cubit.getEvents(QDateTime(QDate(2024, 5, 10), QTime(9, 0)));
    EXPECT_GT(cubit.state().events.size(), march);
    const std::size_t both = cubit.state().events.size();
    group.name = QStringLiteral("Night cover 2");
    store(group);
    ASSERT_TRUE(
        test::waitUntil([&] { return cubit.state().onCallGroup.name == QStringLiteral("Night cover 2"); }));
    EXPECT_EQ(cubit.state().events.size(), both);
    test::await(cubit.close());
}

// 22:00 to 06:00 on today's weekday shows today, dated today, in both sections; a
// disabled exception for tomorrow takes tomorrow's own entry away.
TEST_F(OnCallHoldersTest, MySchedulesListTodayAndTomorrowWithOvernightShiftsInBoth) {
    FakeClock clock(QDateTime(QDate(2024, 3, 5), QTime(10, 0)));
    OnCallGroupEntity group = nightCover();
    group.shifts[0].schedules = QList<Schedule>(7, weekly(true, "22:00", "06:00"));
    Override off;
    off.overrideDate = QStringLiteral("2024-03-06");
    off.enabled = false;
    off.startTime = QStringLiteral("22:00");
    off.endTime = QStringLiteral("06:00");
    group.shifts[0].overrides = QList<Override>{off};
    MyOnCallsCubit cubit(kAliceId);
    store(group);
    ASSERT_TRUE(test::waitUntil([&] { return !cubit.state().onCallGroups.empty(); }));
    // Today: Monday night (dated the 4th) and today's own; tomorrow: only today's, dated today.
    ASSERT_EQ(cubit.state().todayEvents.size(), 2u);
    EXPECT_EQ(cubit.state().todayEvents[1].date.date(), QDate(2024, 3, 5));
    ASSERT_EQ(cubit.state().tomorrowEvents.size(), 1u);
    EXPECT_EQ(cubit.state().tomorrowEvents[0].date.date(), QDate(2024, 3, 5));
    EXPECT_EQ(cubit.state().tomorrowEvents[0].getEndDate(), QDateTime(QDate(2024, 3, 6), QTime(6, 0)));
    EXPECT_EQ(cubit.state().todayEvents[0].notes.size(), 1);
    test::await(cubit.close());
}

TEST_F(OnCallHoldersTest, AnErrorReportedToAnOnCallHolderIsLoggedUnderItsNameThenPassedOn) {
    MyOnCallsCubit mine(kAliceId);
    OnCallsSearchCubit search;
    test::LogCapture log;
    const auto report = [](StateHolderBase& holder) {
        holder.addError(std::make_exception_ptr(StateError(QStringLiteral("failed"))),
                        QStringLiteral("#0 here"));
    };
    report(mine);
    report(search);
    EXPECT_EQ(log.count(QStringLiteral("MyOnCallsCubit error."), AppLogLevel::error), 1);
    EXPECT_EQ(log.count(QStringLiteral("Error occurred in MyOnCallsCubit."), AppLogLevel::error), 1);
    EXPECT_EQ(log.count(QStringLiteral("OncallsSearchCubit error."), AppLogLevel::error), 1);
    EXPECT_EQ(log.count(QStringLiteral("Error occurred in OnCallsSearchCubit."), AppLogLevel::error), 1);
    test::await(mine.close());
    test::await(search.close());
}

} // namespace
} // namespace orvo
