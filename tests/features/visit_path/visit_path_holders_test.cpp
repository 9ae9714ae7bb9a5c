#include "visit_path_fixture.h"

#include "features/app_services/geo_location_state_mixin.h"
#include "features/visit_path/modals/visit_path_clock_out_reminder_modal.h"
#include "foundation/log/app_log.h"
#include "foundation/platform/in_memory_secure_storage.h"
#include "foundation/platform/secure_storage.h"

#include "app/window_input.h"
#include "ui/ui_test_support.h"
#include "ui/widgets/interaction.h"

#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>

#include <QCoro/QCoroTimer>

namespace orvo {
namespace {

using namespace std::chrono_literals;
using test::await;
using test::drainEvents;
using test::waitUntil;

class VisitPathHoldersTest : public test::VisitPathFixture {
protected:
    // Seconds since the epoch, the unit in which a reminder's timestamps are stored.
    qint64 nowSeconds() const { return Clock::now().toSecsSinceEpoch(); }
    VisitPathReminderCubit& reminder() { return m_holders->reminder(); }
    // The stored reminder, once the store has run the queued writes.
    QString storedReminder() {
        const std::optional<QString> stored =
            await(UserStoreManager::getValue(UserStoreManagerKey::visitPathReminder));
        // A missing entry reads as an empty string, so a comparison with the expected JSON simply
        // fails.
        return stored.value_or(QString());
    }
};

// ---- Timers

TEST_F(VisitPathHoldersTest, TheFirstTickCountsFromTheClockInTimeAndAVisitWithoutStartIsZero) {
    // The duration passed in is 0ms, yet one second later the state reads 7200 + 1 = 7201 s, so
    // the tick works from the start time. The visit is active but has no start time, and its
    // duration stays zero.
    const QDateTime twoHoursAgo = Clock::now().addSecs(-7200);
    await(timers().timerUpdate(true, 0ms, twoHoursAgo, true, 0ms, std::nullopt));
    advance(1s);
    EXPECT_EQ(timers().state().clockInDuration, 7201s);
    EXPECT_EQ(timers().state().visitingDuration, 0ms);
    EXPECT_TRUE(timers().state().visitingActive);
    EXPECT_EQ(secret("visitPathClockIn"), QStringLiteral("active"));
}

TEST_F(VisitPathHoldersTest, AnUpdateNotClockedInStillRunsAndItsFirstTaskStopsItselfWithoutSending) {
    await(timers().timerUpdate(false, 0ms, std::nullopt));
    EXPECT_EQ(secret("visitPathClockIn"), QStringLiteral("active"));
    EXPECT_TRUE(timers().isTaskScheduled());
    // Differs from the fixture's 52.2297, so 48.1 in the distress state below comes from a look-up
    // made after this point.
    m_geo->current = test::position(48.1, 11.5);
    // Long enough for the first task to run. The task unschedules itself because nobody is clocked
    // in, while the one-second tick is independent of it and continues.
    advance(180s);
    EXPECT_FALSE(timers().isTaskScheduled());
    EXPECT_TRUE(timers().isTicking()) << "the tick goes on";
    EXPECT_EQ(sos().state().latitude, 48.1) << "the position still reaches the distress holder";
    // Absence cannot be waited for, so a wrongly sent sample gets 300 ms of real time to arrive.
    EXPECT_FALSE(waitUntil([&] { return !samples().empty(); }, 300ms));
}

TEST_F(VisitPathHoldersTest, StoppingTheTimersReturnsToTheInitialStateAndDeletesTheMark) {
    // Both durations and both start times are set, so the comparison with a default state below
    // has something to catch if the stop leaves a value behind.
    await(timers().timerUpdate(true, 5s, Clock::now().addSecs(-5), true, 2s, Clock::now().addSecs(-2)));
    await(timers().timerStop());
    EXPECT_EQ(timers().state(), VisitPathClockInState{});
    EXPECT_FALSE(secret("visitPathClockIn"));
    EXPECT_FALSE(timers().isTicking());
    EXPECT_FALSE(timers().isTaskScheduled());
}

// ---- Distress

TEST_F(VisitPathHoldersTest, AFailedDistressChangeIsTakenBack) {
    // The distress change is sent to this path. After the 500 the flag is off again and no mark is
    // stored, but the status still reads success: the failure shows only in the flag.
    failPath("/update_tracker", 500);
    await(sos().sendSos(true, 52.0, 21.0));
    EXPECT_FALSE(sos().state().distress);
    EXPECT_EQ(sos().state().status, StateStatus::success);
    EXPECT_FALSE(secret("visitPathDistressMode"));
}

TEST_F(VisitPathHoldersTest, ASecondDistressChangeWhileOneIsSentIsDropped) {
    // Started but not awaited, so this change is still being sent when the next one is made.
    auto first = test::startVoid(sos().sendSos(true, 52.0, 21.0));
    // The await returns although the change is dropped. Had it been queued instead, a second event
    // would follow "distress-on" and the flag would end up off.
    await(sos().sendSos(false, 52.0, 21.0));
    ASSERT_TRUE(waitUntil([&] { return first->done; }));
    EXPECT_EQ(events(), (std::vector<std::string>{"distress-on"}));
    EXPECT_TRUE(sos().state().distress);
    EXPECT_EQ(secret("visitPathDistressMode"), QStringLiteral("true"));
}

TEST_F(VisitPathHoldersTest, RestoringDistressChangesOnlyTheFlag) {
    // A position other than the default, so a restore that rebuilt the whole state would be
    // noticed.
    sos().updateLocationPosition(1.5, 2.5);
    const VisitSOSState before = sos().state();
    // Called on the timers, yet it is the distress holder's state that changes.
    timers().setDistressMode();
    // The empty first argument leaves that field as it was; only the flag passed second differs
    // from the earlier state.
    EXPECT_EQ(sos().state(), before.copyWith(std::nullopt, true));
}

// ---- Reminder

TEST_F(VisitPathHoldersTest, AReminderIsStoredScheduledAndDueAfterItsMinutes) {
    // The fake clock stands still until it is moved, so the timestamp stored by the next call
    // equals t exactly.
    const qint64 t = nowSeconds();
    reminder().updateReminder(15);
    EXPECT_EQ(storedReminder(), QStringLiteral("{\"timestamp\":%1,\"duration\":15,\"isActive\":true,"
                                               "\"snoozeTimestamp\":null}")
                                    .arg(t));
    ASSERT_EQ(m_notifications->updates.size(), 1u);
    // The reminder is set in minutes but the notification is asked for in seconds: 15 * 60 = 900.
    EXPECT_EQ(m_notifications->updates[0].duration, 900);
    EXPECT_EQ(m_notifications->updates[0].taskId, kVisitPathReminderNotificationId);
    EXPECT_EQ(m_notifications->updates[0].title, uiText(QStringLiteral("cta.visit_path.clock_out_reminder")));

    struct Case {
        std::chrono::seconds at;
        qint64 remaining;
        bool valid;
    };
    std::chrono::seconds elapsed{0};
    // The offsets count from the moment the reminder was set, while the clock is moved relative to
    // now, so the steps are 899 s, 1 s and 1100 s. Exactly at 900 s nothing remains and the
    // reminder is already invalid. Past that the result is -1, not the 1100 s it is overdue.
    for (const Case& c : {Case{899s, 1, true}, Case{900s, 0, false}, Case{2000s, -1, false}}) {
        m_clock.setWallClock(Clock::now().addSecs((c.at - elapsed).count()));
        elapsed = c.at;
        EXPECT_EQ(reminder().calculateRemindIn(), c.remaining) << c.at.count();
        EXPECT_EQ(reminder().isReminderValid(), c.valid) << c.at.count();
    }
}

TEST_F(VisitPathHoldersTest, ASnoozeCountsFiveMinutesAndALaterReminderCountsItsOwnDuration) {
    reminder().updateReminder(15);
    // The 15 minutes ran out 100 s ago, so the snooze has to count from the moment it is pressed
    // and not from the old due time.
    m_clock.setWallClock(Clock::now().addSecs(1000));
    const qint64 s = nowSeconds();
    reminder().snoozeReminder();
    EXPECT_EQ(reminder().state().snoozeTimestamp, s + 300);
    EXPECT_TRUE(storedReminder().contains(QStringLiteral("\"snoozeTimestamp\":%1").arg(s + 300)));
    EXPECT_EQ(m_notifications->updates.back().duration, 300);
    EXPECT_EQ(reminder().calculateRemindIn(), 300) << "the snooze replaces timestamp + duration";

    // A new reminder clears the snooze. If it stayed, it would still replace timestamp + duration
    // and the result would be 300 instead of 30 * 60 = 1800.
    reminder().updateReminder(30);
    EXPECT_EQ(reminder().calculateRemindIn(), 1800);
    EXPECT_FALSE(reminder().state().snoozeTimestamp);
}

TEST_F(VisitPathHoldersTest, DismissingStoresTheInitialReminderAndCancelsIt) {
    reminder().updateReminder(15);
    // Dismissing overwrites the entry with the initial values; it does not remove it.
    reminder().dismissReminder();
    EXPECT_EQ(storedReminder(),
              QStringLiteral("{\"timestamp\":0,\"duration\":0,\"isActive\":false,\"snoozeTimestamp\":null}"));
    EXPECT_EQ(m_notifications->cancels, 1);
    EXPECT_TRUE(reminder().isReminderValid()) << "an inactive reminder is always valid";
}

TEST_F(VisitPathHoldersTest, LoadingRestoresWhatIsLeftAndIgnoresAnEntryOfWrongTypes) {
    // `scheduled` is the number of seconds the restored notification is asked for, or none when
    // nothing may be scheduled.
    struct Case {
        QString stored;
        bool active;
        std::optional<qint64> scheduled;
    };
    const qint64 t = nowSeconds();
    // The first reminder was set 60 s ago, so 900 - 60 = 840 s are left. The others are refused as
    // a whole: a duration stored as text, an entry without the snoozeTimestamp key (a null is
    // accepted, a missing key is not), and JSON that breaks off.
    const std::vector<Case> cases{
        {QStringLiteral("{\"timestamp\":%1,\"duration\":15,\"isActive\":true,\"snoozeTimestamp\":null}")
             .arg(t - 60),
         true, 840},
        {QStringLiteral("{\"timestamp\":%1,\"duration\":\"15\",\"isActive\":true,\"snoozeTimestamp\":null}")
             .arg(t),
         false, std::nullopt},
        {QStringLiteral("{\"timestamp\":%1,\"duration\":15,\"isActive\":true}").arg(t), false, std::nullopt},
        {QStringLiteral("[1"), false, std::nullopt},
    };
    for (const Case& c : cases) {
        test::writeSecret(*m_databases.secrets(), QStringLiteral("1001_visitPathReminder"), c.stored);
        // Declared before the cubit that refers to it, so it is destroyed after it. Each case gets
        // its own pair, and nothing carries over from the previous entry.
        test::RecordingReminderNotifications notifications;
        VisitPathReminderCubit fresh(notifications);
        await(fresh.load());
        EXPECT_EQ(fresh.state().isActive, c.active) << c.stored.toStdString();
        if (c.scheduled) {
            ASSERT_EQ(notifications.updates.size(), 1u);
            EXPECT_EQ(notifications.updates[0].duration, c.scheduled);
        } else {
            EXPECT_TRUE(notifications.updates.empty()) << c.stored.toStdString();
        }
        await(fresh.close());
    }
}

TEST_F(VisitPathHoldersTest, TheDueReminderDialogSnoozesThroughItsButton) {
    test::NavigatorWindow window;
    reminder().updateReminder(15);
    // Exactly 15 minutes later the reminder is due: nothing remains and it is no longer valid.
    m_clock.setWallClock(Clock::now().addSecs(900));
    // Finishes only after the dialog is answered, so awaiting it here would block before the
    // button could be pressed.
    auto shown = test::startVoid(m_holders->homeStarted(*window.navigator));
    AlertDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = test::topAlert(*window.navigator)) != nullptr; }));
    EXPECT_EQ(window.navigator->top()->settings.name, QStringLiteral("VisitPathClockOutReminderModal"));
    QPushButton* snooze = nullptr;
    for (QPushButton* button : dialog->buttons()) {
        if (button->text() == uiText(QStringLiteral("cta.snooze"))) {
            snooze = button;
        }
    }
    ASSERT_TRUE(snooze);
    test::clickAt(snooze);
    ASSERT_TRUE(waitUntil([&] { return shown->done; }));
    EXPECT_EQ(reminder().calculateRemindIn(), 300);
    // Only the window's base route is left, so the dialog closed itself after the press.
    EXPECT_EQ(window.navigator->depth(), 1);
}

// A secure store whose reads take a while, as the desktop keyring's do.
class SlowReadStorage : public SecureStorage {
public:
    explicit SlowReadStorage(std::shared_ptr<InMemorySecureStorage> store)
        : m_store(std::move(store)) {}
    Task<bool> containsKey(QString key) override { return m_store->containsKey(std::move(key)); }
    // The key is taken by value and so lives in the coroutine's frame, where it survives the
    // sleep. Only reads are slowed; the other calls go straight to the wrapped store.
    Task<std::optional<QString>> read(QString key) override {
        co_await QCoro::sleepFor(50ms);
        co_return co_await m_store->read(std::move(key));
    }
    Task<> write(QString key, QString value) override {
        return m_store->write(std::move(key), std::move(value));
    }
    Task<> remove(QString key) override { return m_store->remove(std::move(key)); }
    Task<std::map<QString, QString>> readAll() override { return m_store->readAll(); }

private:
    std::shared_ptr<InMemorySecureStorage> m_store;
};

// A restart while clocked in: the home's active-visit bar asks for the reminder holder before
// the home's start check runs, so the stored reminder is still being restored when it is asked.
// The check waits for that restore and still shows the due reminder.
TEST_F(VisitPathHoldersTest, ADueReminderRestoredForTheBarFirstStillAsksAtTheHomesStart) {
    test::NavigatorWindow window;
    // Set 1000 s ago for 15 minutes, so it has been overdue for 100 s when the home starts.
    test::writeSecret(
        *m_databases.secrets(), QStringLiteral("1001_visitPathReminder"),
        QStringLiteral("{\"timestamp\":%1,\"duration\":15,\"isActive\":true,\"snoozeTimestamp\":null}")
            .arg(nowSeconds() - 1000));
    // Swapped in before the reminder holder is first asked for, so that its restore goes through
    // the slow read.
    UserStoreManager::setStorage(std::make_shared<SlowReadStorage>(m_databases.secrets()));
    (void)m_holders->reminder(); // the bar's reminder indicator
    auto shown = test::startVoid(m_holders->homeStarted(*window.navigator));
    // Also ends when the start check finishes without a dialog, so a missed reminder fails at the
    // next line and not only after a timeout.
    EXPECT_TRUE(waitUntil([&] { return test::topAlert(*window.navigator) != nullptr || shown->done; }));
    EXPECT_NE(test::topAlert(*window.navigator), nullptr) << "the due reminder asked nothing";
    // The checks above are EXPECTs, which let the test run on after a failure, so the usual store
    // is put back either way.
    UserStoreManager::setStorage(m_databases.secrets());
}

TEST(DesktopVisitPathReminderNotifications, PostsWhenDueAndCancelClosesOnlyTheReminder) {
    FakeClock clock;
    // The manager logs each request it passes on: the desktop side adds no second line.
    QStringList logs;
    AppLog::setRecordSinkForTesting([&](AppLogLevel, const QString& record) { logs << record; });
    // The sink writes into the local `logs`, so it has to be removed on each way out before that
    // list is destroyed.
    const auto stopRecording = qScopeGuard([] { AppLog::setRecordSinkForTesting({}); });
    std::vector<QString> posted;
    std::vector<std::uint32_t> closed;
    // The first callback posts a notification and reports the id it was shown under, here 42. The
    // second closes by id, so a cancel can only close what was reported to the first.
    DesktopVisitPathReminderNotifications notifications(
        [&](const LocalNotificationData& data, std::function<void(std::uint32_t)> shown) {
            posted.push_back(data.title);
            shown(42);
        },
        [&](std::uint32_t id) { closed.push_back(id); });
    LocalNotificationData data;
    data.taskId = kVisitPathReminderNotificationId;
    data.title = QStringLiteral("Clock out");
    data.duration = 900;
    notifications.updateVisitPathReminder(data);
    // One second short of the 900 s asked for, so nothing may be posted yet; the next second makes
    // it due.
    clock.advance(899s);
    EXPECT_TRUE(posted.empty());
    clock.advance(1s);
    EXPECT_EQ(posted, std::vector<QString>{QStringLiteral("Clock out")});
    notifications.cancelVisitPathReminder();
    EXPECT_EQ(closed, std::vector<std::uint32_t>{42});

    // Cancelled before it is due: never shown.
    notifications.updateVisitPathReminder(data);
    notifications.cancelVisitPathReminder();
    clock.advance(2000s);
    // The one entry is from the first round: the cancelled request adds none, although its 900 s
    // have long passed.
    EXPECT_EQ(posted.size(), 1u);
    EXPECT_FALSE(notifications.isPending());
    EXPECT_TRUE(logs.filter(QStringLiteral("PushNotificationsManager")).isEmpty())
        << logs.join('\n').toStdString();
}

// ---- Schedules

Json scheduleJson(qint64 id, const QDateTime& start, bool completed = false) {
    return Json{{"id", id},
                {"address", "1 Main St"},
                {"completed", completed},
                {"expected_start_time", start.toSecsSinceEpoch()},
                {"expected_end_time", start.addSecs(3600).toSecsSinceEpoch()},
                {"patient_id", 70 + id},
                {"patient_name", "Pat"},
                {"successful", false}};
}

class VisitSchedulesTest : public VisitPathHoldersTest {
protected:
    void seed(const Json& schedules) {
        m_service.control(QStringLiteral("POST"), QStringLiteral("/__test/visit_path"),
                          Json{{"orvo_id", kAlice}, {"schedules", schedules}});
    }
    // Keeps the order of the list, so comparing ids checks the sorting as well as the selection.
    std::vector<qint64> ids(const std::vector<VisitScheduleEntity>& list) {
        std::vector<qint64> out;
        for (const VisitScheduleEntity& s : list) {
            out.push_back(s.id);
        }
        return out;
    }
    const QDate m_day{2024, 3, 5};
};

TEST_F(VisitSchedulesTest, SchedulesFallOnTheirLocalDayEarliestFirst) {
    // Seeded latest first, so the ascending result cannot be the order of the answer. Schedule 3
    // starts only 40 minutes after schedule 2 but after local midnight, which places it on the
    // next day.
    seed(Json::array({scheduleJson(3, QDateTime(m_day.addDays(1), QTime(0, 10))),
                      scheduleJson(2, QDateTime(m_day, QTime(23, 30))),
                      scheduleJson(1, QDateTime(m_day, QTime(8, 0)))}));
    await(schedule().loadVisitSchedules(m_day));
    EXPECT_EQ(schedule().state().status, StateStatus::success);
    // The full list keeps all three; only todaySchedules is narrowed to the day asked for.
    EXPECT_EQ(schedule().state().visitSchedules.size(), 3u);
    EXPECT_EQ(ids(schedule().state().todaySchedules), (std::vector<qint64>{1, 2}));
    // The selection exists only to be dropped by the change of day that follows.
    await(schedule().updateState(501));
    await(schedule().updateCurrentList(m_day.addDays(1)));
    EXPECT_EQ(ids(schedule().state().todaySchedules), (std::vector<qint64>{3}));
    EXPECT_FALSE(schedule().state().selectedScheduleId) << "a day change drops the selection";
    // The rows may still be on their way to the database when the load returns, so they are polled
    // for.
    ASSERT_TRUE(waitUntil([&] { return await(VisitPathRepository::getAllVisitSchedules()).size() == 3; }))
        << "the answer is mirrored in the user database";
}

TEST_F(VisitSchedulesTest, OfflineLoadsUseStoredRowsAndAFailingRequestFailsEvenWithThem) {
    struct Case {
        const char* name;
        bool stored;
        bool online;
        StateStatus status;
    };
    // Stored rows are never removed by a load, so the case without them comes first.
    for (const Case& c : {Case{"offline without", false, false, StateStatus::failure},
                          Case{"offline with stored rows", true, false, StateStatus::success},
                          Case{"online failing with stored rows", true, true, StateStatus::failure}}) {
        if (c.stored) {
            // Both later cases write the same id 9, so the second upsert replaces the row and the
            // expected list stays at one entry.
            await(VisitPathRepository::upsertVisitSchedules(
                {VisitScheduleEntity::fromMap(scheduleJson(9, QDateTime(m_day, QTime(9, 0))))}));
        }
        setOnline(c.online);
        // The request cannot reach a server: offline, or online and failing.
        failPath("/get_visit_schedules", 503);
        await(schedule().loadVisitSchedules(m_day));
        EXPECT_EQ(schedule().state().status, c.status) << c.name;
        if (c.status == StateStatus::success) {
            EXPECT_EQ(ids(schedule().state().todaySchedules), (std::vector<qint64>{9})) << c.name;
        } else {
            // In the last case the load before it had shown schedule 9, so empty lists also prove
            // that a failure clears what was on display.
            EXPECT_TRUE(schedule().state().visitSchedules.empty()) << c.name;
            EXPECT_TRUE(schedule().state().todaySchedules.empty()) << c.name;
        }
    }
}

// An answer without a list is no day without visits: the stored rows serve.
TEST_F(VisitSchedulesTest, AnAnswerWithoutAListShowsTheStoredRows) {
    seed(Json::array({scheduleJson(4, QDateTime(m_day, QTime(9, 0)))}));
    await(schedule().loadVisitSchedules(m_day));
    // The second load relies on this row, so the test may not go on before it is stored.
    ASSERT_TRUE(waitUntil([&] { return await(VisitPathRepository::getAllVisitSchedules()).size() == 1; }));
    // Sends null in place of the list. An empty array would be a real answer, a day without
    // visits.
    seed(nullptr);
    await(schedule().loadVisitSchedules(m_day));
    EXPECT_EQ(schedule().state().status, StateStatus::success);
    EXPECT_EQ(ids(schedule().state().todaySchedules), (std::vector<qint64>{4}));
}

// The server keeps a completion: the schedule comes back completed, and only that one.
TEST_F(VisitSchedulesTest, ACompletedVisitsScheduleLoadsAsCompletedNextTime) {
    seed(Json::array(
        {scheduleJson(5, QDateTime(m_day, QTime(9, 0))), scheduleJson(6, QDateTime(m_day, QTime(11, 0)))}));
    await(visitPath().load());
    // Patient 75 and schedule 5 belong together, as scheduleJson derives the one from the other.
    await(visitPath().startVisit(52.2, 21.2, 75, 5));
    await(
        visitPath().completeVisit(Clock::now(), 52.3, 21.3, QByteArray("caregiver"), QByteArray("receiver")));
    await(schedule().loadVisitSchedules(m_day));
    const std::vector<VisitScheduleEntity>& day = schedule().state().todaySchedules;
    // An ASSERT, because the lines below index the list and must not run if it is shorter.
    ASSERT_EQ(ids(day), (std::vector<qint64>{5, 6}));
    EXPECT_TRUE(day[0].completed);
    EXPECT_FALSE(day[1].completed);
}

TEST(VisitPathStatus, FollowsCompletionTheRunningVisitAndTheExpectedStart) {
    const QDateTime now(QDate(2024, 3, 5), QTime(10, 0));
    VisitScheduleEntity s;
    s.id = 5;
    struct Case {
        bool completed;
        std::optional<std::int64_t> running;
        qint64 startsIn;
        VisitPathStatus status;
    };
    // The cases follow the order of precedence. Completed wins even while visit 5 itself is
    // running, and a running visit wins over its start having passed. With another visit running,
    // one second late is already delayed. An upcoming start counts as soon below 900 s, so 899 is
    // soon and 900 is not.
    for (const Case& c :
         {Case{true, 5, -60, VisitPathStatus::completed}, Case{false, 5, -60, VisitPathStatus::inProgress},
          Case{false, 6, -1, VisitPathStatus::delayed}, Case{false, {}, 899, VisitPathStatus::upcomingSoon},
          Case{false, {}, 900, VisitPathStatus::upcoming}}) {
        s.completed = c.completed;
        s.expectedStartTime = now.addSecs(c.startsIn);
        EXPECT_EQ(toString(visitPathStatusOf(s, c.running, now)), toString(c.status)) << c.startsIn;
    }
}

// ---- Location

class GeoLocationStateMixinTest : public ::testing::Test {
protected:
    GeoLocationStateMixinTest() {
        m_geo->current = test::position(52.0, 21.0);
        m_geo->last = test::position(50.0, 19.0);
        GeoLocationUtil::setPlatform(m_geo);
    }
    // The platform is process-wide, so it is taken out again and the next test does not inherit
    // this one.
    ~GeoLocationStateMixinTest() override { GeoLocationUtil::setPlatform(nullptr); }

    // Gives null if no dialog appears within two seconds, so callers assert on the result before
    // using it.
    AlertDialog* waitForDialog() {
        AlertDialog* dialog = nullptr;
        waitUntil([&] { return (dialog = test::topAlert(*m_window.navigator)) != nullptr; }, 2s);
        return dialog;
    }
    // Takes the key of a text, not the text itself, and looks it up as the dialog does. A missing
    // button is recorded as a failure, but the test runs on.
    void press(AlertDialog* dialog, const QString& label) {
        for (QPushButton* button : dialog->buttons()) {
            if (button->text() == uiText(label)) {
                test::clickAt(button);
                // Leaves at once, since the click may close the dialog whose buttons are being
                // looped over.
                return;
            }
        }
        ADD_FAILURE() << "no button " << label.toStdString();
    }

    std::shared_ptr<test::FakeGeoLocationPlatform> m_geo = std::make_shared<test::FakeGeoLocationPlatform>();
    test::NavigatorWindow m_window;
    // Refers to the window's navigator, so it has to be declared after m_window.
    GeoLocationStateMixin m_mixin{*m_window.navigator};
};

TEST_F(GeoLocationStateMixinTest, AccessWhileInUseServesClockOutButNotClockIn) {
    m_geo->permission = LocationPermission::whileInUse;
    // The argument says whether access at all times is needed: true for clocking in, false for
    // clocking out.
    auto clockIn = test::start(m_mixin.getCurrentGeolocation(true));
    // The look-up ends with none while the dialog is still open; it does not wait for an answer
    // there.
    ASSERT_TRUE(waitUntil([&] { return clockIn->done; }));
    EXPECT_FALSE(*clockIn->value);
    AlertDialog* denied = waitForDialog();
    ASSERT_TRUE(denied);
    EXPECT_EQ(denied->titleLabel()->text(),
              uiText(QStringLiteral("message.permission.location_always_required.title")));
    press(denied, QStringLiteral("cta.cancel"));
    // The first dialog has to be gone before the second look-up, or the depth check at the end
    // would count it.
    ASSERT_TRUE(waitUntil([&] { return m_window.navigator->depth() == 1; }));

    auto clockOut = test::start(m_mixin.getCurrentGeolocation(false));
    ASSERT_TRUE(waitUntil([&] { return clockOut->done; }));
    ASSERT_TRUE(*clockOut->value);
    EXPECT_EQ((*clockOut->value)->latitude, 52.0);
    EXPECT_EQ(m_window.navigator->depth(), 1) << "no dialog for clock-out";
}

TEST_F(GeoLocationStateMixinTest, DeclinedConsentGivesNoneWithoutASecondDialog) {
    m_geo->permission = LocationPermission::denied;
    auto result = test::start(m_mixin.getCurrentGeolocation(false));
    AlertDialog* consent = waitForDialog();
    ASSERT_TRUE(consent);
    EXPECT_EQ(consent->titleLabel()->text(),
              uiText(QStringLiteral("message.permission.location_denied.title")));
    press(consent, QStringLiteral("cta.no_thanks"));
    ASSERT_TRUE(waitUntil([&] { return result->done; }));
    EXPECT_FALSE(*result->value);
    // Gives a second dialog the chance to open, so that the depth below means something.
    drainEvents();
    EXPECT_EQ(m_window.navigator->depth(), 1);
    EXPECT_EQ(m_geo->permissionRequests, 0);
}

TEST_F(GeoLocationStateMixinTest, AcceptedConsentRequestsThePermission) {
    m_geo->permission = LocationPermission::denied;
    // The fake switches to this permission once asked, which is enough for a look-up that does not
    // need access at all times.
    m_geo->requestAnswer = LocationPermission::whileInUse;
    auto result = test::start(m_mixin.getCurrentGeolocation(false));
    AlertDialog* consent = waitForDialog();
    ASSERT_TRUE(consent);
    press(consent, QStringLiteral("cta.enable_location"));
    ASSERT_TRUE(waitUntil([&] { return result->done; }));
    EXPECT_EQ(m_geo->permissionRequests, 1);
    ASSERT_TRUE(*result->value);
}

TEST_F(GeoLocationStateMixinTest, DeniedForEverShowsTheSettingsDialogAtOnce) {
    m_geo->permission = LocationPermission::deniedForever;
    auto result = test::start(m_mixin.getCurrentGeolocation(false));
    // Ends without any answer from the user, unlike the consent dialog, which the look-up waits
    // for.
    ASSERT_TRUE(waitUntil([&] { return result->done; }));
    EXPECT_FALSE(*result->value);
    AlertDialog* denied = waitForDialog();
    ASSERT_TRUE(denied);
    EXPECT_EQ(denied->titleLabel()->text(),
              uiText(QStringLiteral("message.permission.location_always_required.title")));
    // The refusal is noticed before any position is asked for.
    EXPECT_EQ(m_geo->currentRequests, 0);
}

TEST_F(GeoLocationStateMixinTest, NoFixWithinTwoSecondsGivesTheLastKnownPosition) {
    // Without a current fix the fake throws at once, so the two seconds are checked as the limit
    // passed on, not waited for. The 50.0 below is the last known latitude; the current one was
    // 52.0.
    m_geo->current.reset();
    const std::optional<GeoPosition> position = await(m_mixin.getCurrentGeolocation(false));
    EXPECT_EQ(m_geo->lastTimeLimit, std::chrono::milliseconds(2000));
    ASSERT_TRUE(position);
    EXPECT_EQ(position->latitude, 50.0);
    m_geo->last.reset();
    EXPECT_FALSE(await(m_mixin.getCurrentGeolocation(false))) << "nothing known: none, no exception";
}

} // namespace
} // namespace orvo
