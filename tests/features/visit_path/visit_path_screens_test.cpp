// The visit-path screens over the real holders, signed in against the stand-in, driven
// through the window at the controls' positions, with screenshots.
#include "features/visit_path/modals/visit_path_scheduled_visit_modal.h"
#include "features/visit_path/visit_path_complete_visit.h"
#include "features/visit_path/visit_path_map.h"
#include "features/visit_path/visit_path_visit_logs.h"
#include "features/visit_path/visit_path_visit_schedules.h"
#include "features/visit_path/widgets/signature_pad.h"
#include "features/visit_path/widgets/visit_calendar_strip.h"
#include "features/visit_path/widgets/visit_path_visit_item.h"
#include "features/visit_path/widgets/visit_schedules_list.h"
#include "features/visit_path/widgets/visit_status_panels.h"
#include "features/visit_path/widgets/visit_timer_widgets.h"
#include "ui/widgets/tile_map_widget.h"

#include "features/visit_path/visit_path_screen_support.h"

#include "app/window_input.h"
#include "foundation/utils/date_time_util.h"
#include "ui/layout/layout_breakpoints.h"
#include "ui/sheets/action_sheet.h"
#include "ui/widgets/interaction.h"

#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using namespace std::chrono_literals;

// Looks up the expected text by its key, so checks compare with the active translation and not
// with a copy of the English wording. The key is read as Latin-1.
QString tr(const char* key) {
    return uiText(QString::fromLatin1(key));
}

// Holds one window whose navigator carries the screens, over the holders of the base class. The
// helpers change state straight through the holders, while the tests press controls at their
// positions in the window. As a member of this class, the window is destroyed before the holders
// in the base class.
class VisitPathScreensTest : public test::VisitPathScreenTest {
protected:
    VisitPathScreensTest() { m_window.window.resize(900, 1000); }
    // Removes routes until one is left, the root the window started with. The events are drained
    // while the base class's holders still exist, so work queued by the removals can still reach
    // them.
    ~VisitPathScreensTest() override {
        // Screens go before the holders they follow.
        while (m_window.navigator->depth() > 1) {
            m_window.navigator->removeRoute(m_window.navigator->topRoute());
        }
        test::drainEvents();
    }

    Navigator& nav() { return *m_window.navigator; }
    long countEvent(const char* name) {
        const std::vector<std::string> sent = events();
        return std::count(sent.begin(), sent.end(), name);
    }
    // Fills in the holders and the navigator and leaves the other fields at their defaults. A test
    // that needs one of them, such as the geocoder, sets it on its own copy.
    VisitPathScreenContext context() {
        VisitPathScreenContext c;
        c.holders = &holders();
        c.navigator = m_window.navigator;
        return c;
    }
    // Gives null both when there is no route and when the top route's content is of another type.
    // That lets a wait poll it until the expected screen arrives, and lets a check for null say
    // that no such screen opened.
    template <typename T> T* top() {
        const Route* route = nav().top();
        return route ? qobject_cast<T*>(route->content()) : nullptr;
    }
    QString topName() { return nav().top() ? nav().top()->nameOrEmpty() : QString(); }
    bool waitForTop(const QString& name) {
        return test::waitUntil([&] { return topName() == name; }, 5s);
    }
    // The map is returned through a typed lookup, so the result is null if another screen ended up
    // on top. The expectation in here does not stop the caller, which has to check the pointer
    // itself.
    VisitPathMap* openMap() {
        VisitPathMap::show(context());
        EXPECT_TRUE(waitForTop(VisitPathMap::kRouteName));
        test::drainEvents();
        return top<VisitPathMap>();
    }
    // Clocks in through the holder, without the map's button. A failed ASSERT in a helper returns
    // from the helper alone and the calling test runs on, already marked as failed.
    void clockIn() {
        test::await(visitPath().clockIn(52.2297, 21.0122));
        test::drainEvents();
        ASSERT_TRUE(timers().state().clockedIn);
    }
    // The last two arguments are the patient and the schedule. Passing -1 for both starts a visit
    // without a schedule, where 71 and 1 would start the one for schedule 1.
    void startAdHoc() {
        test::await(visitPath().startVisit(52.2297, 21.0122, -1, -1));
        test::drainEvents();
        ASSERT_TRUE(timers().state().visitingActive);
    }
    // Turns distress on directly, without the three-second hold the button asks for. Tests that
    // are about something else use this to reach the state quickly.
    void distressOn() {
        test::await(sos().sendSos(true, 52.2297, 21.0122));
        test::drainEvents();
        ASSERT_TRUE(sos().state().distress);
    }
    // The null check makes it possible to pass a lookup's result straight in: a control that was
    // not found is reported here and not dereferenced. The visibility check matters because the
    // press goes to a position, where a hidden control would leave something else to receive it.
    void click(const QWidget* control) {
        ASSERT_NE(control, nullptr);
        ASSERT_TRUE(control->isVisible());
        test::clickAt(control);
        test::drainEvents();
    }
    // Waits up to five seconds and then looks once more, so the result is null after a timeout.
    // Callers assert on it before they read the dialog.
    AlertDialog* waitForAlert() {
        EXPECT_TRUE(test::waitUntil([&] { return test::topAlert(nav()) != nullptr; }, 5s));
        return test::topAlert(nav());
    }
    // Ignores case, so a button that shows its label in capitals still matches the translated
    // text. Without a match the result is null, which click() reports as a failure.
    QPushButton* alertButton(AlertDialog* dialog, const QString& text) {
        for (QPushButton* button : dialog->buttons()) {
            if (button->text().compare(text, Qt::CaseInsensitive) == 0) {
                return button;
            }
        }
        return nullptr;
    }
    // An action sheet is a route of its own, so it is found as the content of the top route. The
    // result is null if none opens within five seconds.
    ActionSheet* waitForSheet() {
        EXPECT_TRUE(test::waitUntil([&] { return top<ActionSheet>() != nullptr; }, 5s));
        return top<ActionSheet>();
    }
    void seedSchedules(const Json& schedules) {
        m_service.control(QStringLiteral("POST"), QStringLiteral("/__test/visit_path"),
                          Json{{"orvo_id", kAlice}, {"schedules", schedules}});
    }
    // Builds a one-hour schedule with its times in epoch seconds. The patient is 70 plus the id,
    // so schedule 1 belongs to patient 71 and schedule 5 to patient 75; calls to startVisit for a
    // schedule pass the matching pair. The address contains the street that TableGeocoder knows.
    static Json scheduleJson(qint64 id, const QDateTime& start, bool completed = false,
                             const char* name = "Pat Doe") {
        return Json{{"id", id},
                    {"address", "1 Main St\nSpringfield"},
                    {"completed", completed},
                    {"expected_start_time", start.toSecsSinceEpoch()},
                    {"expected_end_time", start.addSecs(3600).toSecsSinceEpoch()},
                    {"patient_id", 70 + id},
                    {"patient_name", name},
                    {"service_description", "Wound care"},
                    {"successful", false}};
    }
    // A running total, not the number since some event. Tests keep the value from before an action
    // and compare with it to see whether the action loaded again.
    std::size_t scheduleRequests() {
        return m_service.requestsTo(QStringLiteral("/get_visit_schedules")).size();
    }
    // The window as built, in the brightness it was built in: screens take their colours
    // when built, so both sets come from `EveryScreenBuiltInItsTheme`.
    void shot(const QString& name) {
        // The window is built with the fixture, before a test body or SetUp can choose a
        // brightness, so its own background has to be painted again in the current theme. The file
        // name takes its suffix from that same theme.
        test::paintWindowTheme(m_window.window);
        m_window.window.update();
        test::drainEvents();
        EXPECT_TRUE(m_window.window.grab().toImage().save(
            test::screenshotPath(name, AppTheme::instance().current().brightness)));
    }

    // Kept at a fixed size so that positions mapped into it, and the screenshots, come out the
    // same in each test.
    test::NavigatorWindow m_window{QSize(900, 1000)};
};

// ---- Status panels

class ClockOutDuringAVisitTest : public VisitPathScreensTest, public ::testing::WithParamInterface<bool> {};

// Runs with distress off and on. Distress has a question of its own at clock-out, so the second
// run shows that the running visit is checked first: the alert's title is the visit one in both
// cases.
TEST_P(ClockOutDuringAVisitTest, ShowsTheVisitActiveAlertAndNeverClocksOut) {
    clockIn();
    startAdHoc();
    if (GetParam()) {
        distressOn();
    }
    VisitPathMap* map = openMap();
    ASSERT_NE(map, nullptr);
    VisitMapClockInStatus* panel = map->clockInStatus();
    ASSERT_TRUE(panel->toolbar()->isVisible());
    click(panel->toolbar()->button());
    AlertDialog* alert = waitForAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->titleLabel()->text(), tr("message.visit_path.visit_active.title"));
    // Gives a clock-out that was wrongly started a chance to run before the state and the events
    // are checked. Without it the two checks below could pass too early.
    test::drainEvents();
    EXPECT_TRUE(timers().state().clockedIn);
    EXPECT_EQ(countEvent("clock-out"), 0);
}

INSTANTIATE_TEST_SUITE_P(Distress, ClockOutDuringAVisitTest, ::testing::Bool());

// Covers both answers to the question in one clock-in: cancelling leaves everything as it was, and
// the same button then asks again.
TEST_F(VisitPathScreensTest, WithDistressOnClockOutAsksFirstAndCancelKeepsTheClockIn) {
    clockIn();
    distressOn();
    VisitPathMap* map = openMap();
    ASSERT_NE(map, nullptr);
    click(map->clockInStatus()->clockButton());
    AlertDialog* question = waitForAlert();
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->titleLabel()->text(), tr("message.visit_path.distress_on.title"));
    click(alertButton(question, tr("cta.cancel")));
    // The dialog has to be gone before the button under it is pressed again, otherwise the next
    // wait would find the old dialog.
    EXPECT_TRUE(test::waitUntil([&] { return test::topAlert(nav()) == nullptr; }));
    EXPECT_TRUE(timers().state().clockedIn);

    click(map->clockInStatus()->clockButton());
    question = waitForAlert();
    ASSERT_NE(question, nullptr);
    click(alertButton(question, tr("cta.visit_path.clock_out")));
    ASSERT_TRUE(test::waitUntil([&] { return !timers().state().clockedIn; }, 10s));
    // The tracker reports follow the local change: wait until the stand-in has them all.
    ASSERT_TRUE(waitForSamples(4));
    // Compares the whole list, so order and number both count: confirming first turns distress off
    // and then clocks out, with nothing sent for the cancelled question. These are the four
    // samples waited for above.
    EXPECT_EQ(events(), (std::vector<std::string>{"clock-in", "distress-on", "distress-off", "clock-out"}));
    EXPECT_FALSE(sos().state().distress);
}

// The map is opened before the clock-in, so the same panel has to follow the state while it is
// shown: from grey and zero to the theme's colour and a working action.
TEST_F(VisitPathScreensTest, TheReminderActionIsGreyAndIdleUntilClockedInThenRemoveClearsAndCancelKeeps) {
    VisitPathMap* map = openMap();
    ASSERT_NE(map, nullptr);
    VisitMapClockInStatus* panel = map->clockInStatus();
    EXPECT_EQ(panel->reminderAction()->color(), QColor(Qt::gray));
    EXPECT_EQ(panel->timer()->text(), QStringLiteral("00:00:00"));
    EXPECT_FALSE(map->visitingStatus()->isVisible());
    click(panel->reminderAction());
    // The earlier press has been drained, so a missing sheet means that the idle action did
    // nothing, not that the sheet is still to come.
    EXPECT_EQ(top<ActionSheet>(), nullptr);

    clockIn();
    EXPECT_EQ(panel->reminderAction()->color(), currentTheme().scheme.secondary);
    click(panel->reminderAction());
    ActionSheet* sheet = waitForSheet();
    ASSERT_NE(sheet, nullptr);
    // The rows are picked by position below, the second for 30 minutes and the last to remove the
    // reminder. The count guards those positions against a changed list.
    ASSERT_EQ(sheet->rows().size(), 5);
    click(sheet->rows().at(1)); // 30 minutes
    ASSERT_TRUE(test::waitUntil([&] { return reminder().state().isActive; }));
    EXPECT_EQ(reminder().state().duration, 30);
    EXPECT_EQ(panel->reminderAction()->text(), uiPlural(QStringLiteral("label.visit_path.reminder"), 30));

    click(panel->reminderAction());
    sheet = waitForSheet();
    // Cancelling is a third outcome besides choosing a time and removing: the reminder has to be
    // still active afterwards, with its 30 minutes untouched by the sheet having been open.
    click(sheet->cancelButton());
    test::drainEvents();
    EXPECT_TRUE(reminder().state().isActive);
    click(panel->reminderAction());
    sheet = waitForSheet();
    click(sheet->rows().last()); // remove
    EXPECT_TRUE(test::waitUntil([&] { return !reminder().state().isActive; }));
}

// Walks one open map through the conditions: nothing recorded, a closed clock-in with a new one
// running, and then a visit on top. The panel shows in the middle case alone.
TEST_F(VisitPathScreensTest, TheRecentClockInShowsOnlyWithAClosedOneAndNoVisit) {
    VisitPathMap* map = openMap();
    EXPECT_FALSE(map->recentLog()->isVisible());
    clockIn();
    test::await(visitPath().clockOut(52.2297, 21.0122));
    // Moves the test clock on so that the second clock-in begins later than the first one ended.
    m_clock.advance(5s);
    clockIn();
    // The panel depends on a closed clock-in in the history. Checking it first separates a record
    // that was not kept from a panel that does not show it.
    ASSERT_FALSE(visitPath().state().history.empty());
    EXPECT_TRUE(map->recentLog()->isVisible());
    startAdHoc();
    EXPECT_FALSE(map->recentLog()->isVisible());
}

// Screens take their colours when built: each set is built in its own theme, with every
// schedule status and panel situation in view.
class VisitPathScreenshotsTest : public VisitPathScreensTest,
                                 public ::testing::WithParamInterface<Brightness> {};
// Walks through the screens in one run and leaves each state tidy for the next shot: distress goes
// off before the schedules, and the scheduled visit ends before the picker and the ad-hoc visit.
// Moving a step can change what later pictures show.
TEST_P(VisitPathScreenshotsTest, EveryScreenBuiltInItsTheme) {
    // The organisation's colour as the stand-in configures it: the panels and bars are
    // filled with it in both themes.
    struct ThemeReset {
        // AppTheme is shared by the whole process. Resetting it in a destructor also covers the
        // ways out through a failed ASSERT, so later tests do not inherit the dark theme or the
        // colour.
        ~ThemeReset() {
            AppTheme::instance().setBrightness(Brightness::light);
            AppTheme::instance().setPrimaryColorText(std::nullopt);
        }
    } reset;
    AppTheme::instance().setPrimaryColorText(QStringLiteral("#0A5EA8"));
    AppTheme::instance().setBrightness(GetParam());
    ASSERT_EQ(currentTheme().isDark(), GetParam() == Brightness::dark);
    const QDate today = m_clock.now().date();
    // One schedule per status. With the clock as the reference, the third began 2 hours 5 minutes
    // ago and is delayed, and the fourth starts in 990 seconds, shown as 00:16. The second is
    // completed, the first is near, and the fifth becomes the running visit later on.
    seedSchedules(Json::array({scheduleJson(1, QDateTime(today, QTime(10, 10))),
                               scheduleJson(2, QDateTime(today, QTime(14, 0)), true),
                               scheduleJson(3, m_clock.now().addSecs(-(2 * 3600 + 300))),
                               scheduleJson(4, m_clock.now().addSecs(16 * 60 + 30)),
                               scheduleJson(5, QDateTime(today, QTime(9, 0)))}));
    // Takes the top route off directly, without going through the screen's own way of closing, and
    // drains so the next screen starts on a settled window.
    const auto closeTop = [&] {
        nav().removeRoute(nav().topRoute());
        test::drainEvents();
    };
    openMap();
    shot(QStringLiteral("visit_path_map_clocked_out"));
    closeTop();
    clockIn();
    // Opened afresh after the clock-in, as the earlier map was closed. The pointer is used for the
    // button below and is no longer valid once closeTop() has run.
    VisitPathMap* map = openMap();
    shot(QStringLiteral("visit_path_map_clocked_in"));
    // Held part way: the red rises in real time while the hold runs on the test clock.
    VisitSOSButton* sosButton = map->toolbar()->sosButton();
    // The press needs window coordinates, so the centre of the drawn circle is mapped from the
    // button. The same point serves for press and release.
    const QPoint circle = sosButton->mapTo(&m_window.window, sosButton->circleRect().center());
    QTest::mousePress(m_window.window.windowHandle(), Qt::LeftButton, {}, circle);
    ASSERT_TRUE(test::waitUntil([&] { return sosButton->fill() >= 0.3; }, 5s));
    shot(QStringLiteral("visit_path_map_sos_held"));
    QTest::mouseRelease(m_window.window.windowHandle(), Qt::LeftButton, {}, circle);
    test::drainEvents();
    // The test clock was not advanced during the hold, so the three seconds did not pass, however
    // far the red had risen in real time.
    EXPECT_FALSE(sos().state().distress);
    // The released hold drains away before distress is shown on.
    ASSERT_TRUE(test::waitUntil([&] { return !sosButton->isHolding(); }, 5s));
    distressOn();
    shot(QStringLiteral("visit_path_map_distress_on"));
    test::await(sos().sendSos(false, 52.2297, 21.0122));
    test::drainEvents();
    closeTop();

    // Every status: a fifth schedule is the running visit.
    test::await(visitPath().startVisit(52.2297, 21.0122, 75, 5));
    VisitPathVisitSchedules::show(context());
    ASSERT_TRUE(waitForTop(VisitPathVisitSchedules::kRouteName));
    auto* schedules = top<VisitPathVisitSchedules>();
    // All five seeded schedules fall on the current day, so the full count means the list has
    // finished loading before it is photographed.
    ASSERT_TRUE(test::waitUntil([&] { return schedules->model()->rowCount() == 5; }, 10s));
    click(schedules->headerToggle());
    shot(QStringLiteral("visit_path_schedules"));
    closeTop();
    test::await(visitPath().endVisit(m_clock.now(), 52.2297, 21.0122));
    test::drainEvents();

    // The picker shows the loaded rows at once and then loads afresh: shoot the fresh rows.
    const std::size_t requests = scheduleRequests();
    // The modal's task runs until something is chosen, so it is started and kept instead of
    // awaited; awaiting it here would block the test. Its result is not read, as the route is
    // simply removed after the shot.
    auto picked = test::start(VisitPathScheduledVisitModal::show(context(), test::position(52.2, 21.0)));
    ASSERT_TRUE(waitForTop(VisitPathScheduledVisitModal::kRouteName));
    auto* picker = top<VisitPathScheduledVisitModal>();
    ASSERT_TRUE(test::waitUntil(
        [&] {
            // Success alone could still be the state of the earlier load. The higher request count
            // shows that the new load has begun, and the hidden progress and the filled list show
            // that the picker has taken it in.
            return scheduleRequests() > requests && schedule().state().status == StateStatus::success &&
                   !picker->progress()->isVisible() && !picker->rows().isEmpty();
        },
        10s));
    shot(QStringLiteral("visit_path_picker"));
    // With the vertical scroll bar shown, every row fits beside it: nothing scrolls sideways.
    auto* scroll = picker->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    EXPECT_TRUE(scroll->verticalScrollBar()->isVisible());
    EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
    for (VisitPathVisitItem* row : picker->rows()) {
        // QRect's right() is the last column inside the rectangle, left + width - 1. A row that
        // fills a viewport 300 wide therefore ends at 299, which is why one is taken from the
        // width.
        EXPECT_LE(row->geometry().right(), scroll->viewport()->width() - 1);
    }
    closeTop();

    startAdHoc();
    openMap();
    shot(QStringLiteral("visit_path_map_visiting"));
    closeTop();
    VisitPathVisitLogs::show(nav(), visitPath());
    ASSERT_TRUE(waitForTop(VisitPathVisitLogs::kRouteName));
    shot(QStringLiteral("visit_path_visit_logs"));
    closeTop();
}
// The name function gives the two runs readable endings in place of the index numbers gtest would
// use.
INSTANTIATE_TEST_SUITE_P(Themes, VisitPathScreenshotsTest,
                         ::testing::Values(Brightness::light, Brightness::dark),
                         [](const auto& info) { return info.param == Brightness::dark ? "dark" : "light"; });

// ---- Map, SOS and following

TEST_F(VisitPathScreensTest, AnSosHoldTurnsDistressOnOnlyAfterThreeUnbrokenSeconds) {
    // Distress needs a clock-in here as well: the button is hidden on the map until then.
    clockIn();
    VisitPathMap* map = openMap();
    VisitSOSButton* button = map->toolbar()->sosButton();
    ASSERT_TRUE(button->isVisible());
    const QPoint circle = button->mapTo(&m_window.window, button->circleRect().center());
    QTest::mousePress(m_window.window.windowHandle(), Qt::LeftButton, {}, circle);
    test::drainEvents();
    EXPECT_TRUE(button->isHolding());
    // The red rises in real time while the hold runs on the test clock.
    ASSERT_TRUE(test::waitUntil([&] { return button->fill() >= 0.3; }, 5s));
    // 2.9 seconds is just short of the three the hold needs. The release follows, and another
    // three seconds pass: had the hold kept counting, it would have reached 5.9 seconds and sent
    // the event.
    advance(2900ms);
    QTest::mouseRelease(m_window.window.windowHandle(), Qt::LeftButton, {}, circle);
    advance(3000ms);
    EXPECT_FALSE(sos().state().distress);
    EXPECT_EQ(countEvent("distress-on"), 0);

    // A second press has to start from zero. It gets the full 3000 ms, which would be needed even
    // if the first 2900 ms had been wrongly remembered, so the release check above is what proves
    // the reset.
    QTest::mousePress(m_window.window.windowHandle(), Qt::LeftButton, {}, circle);
    advance(3000ms);
    ASSERT_TRUE(test::waitUntil([&] { return sos().state().distress; }, 10s));
    QTest::mouseRelease(m_window.window.windowHandle(), Qt::LeftButton, {}, circle);
    advance(5000ms);
    // The two samples are the clock-in and the distress-on. The five seconds that passed after the
    // release must not have added another distress-on, hence the exact count.
    ASSERT_TRUE(waitForSamples(2));
    EXPECT_EQ(countEvent("distress-on"), 1);

    // With distress on, one tap asks for it off.
    QTest::mouseClick(m_window.window.windowHandle(), Qt::LeftButton, {}, circle);
    ASSERT_TRUE(test::waitUntil([&] { return !sos().state().distress; }, 10s));
    ASSERT_TRUE(waitForSamples(3));
    EXPECT_EQ(countEvent("distress-off"), 1);
}

// Follows one map through its modes: centred on each streamed position at first, left alone after
// a drag, and centred again by the location button.
TEST_F(VisitPathScreensTest, DraggingStopsFollowingAndCurrentLocationRecentresAndFollowsAgain) {
    VisitPathMap* map = openMap();
    ASSERT_TRUE(test::waitUntil([&] { return m_geo->isStreaming(); }));
    // Not clocked in: no SOS button; the location button alone.
    EXPECT_FALSE(map->toolbar()->sosButton()->isVisible());
    EXPECT_TRUE(map->toolbar()->locationButton()->isVisible());

    // A single streamed position feeds two consumers: the map centres on it at its following zoom,
    // and the SOS state stores the coordinates.
    m_geo->stream(52.2297, 21.0122);
    test::drainEvents();
    EXPECT_DOUBLE_EQ(map->map()->latitude(), 52.2297);
    EXPECT_DOUBLE_EQ(map->map()->zoom(), 13.5);
    EXPECT_EQ(sos().state().latitude, 52.2297);

    TileMapWidget* tiles = map->map();
    // The tiles follow a switch between light and dark while the map is open.
    const Brightness before = currentTheme().isDark() ? Brightness::dark : Brightness::light;
    for (const Brightness brightness : {Brightness::dark, Brightness::light}) {
        AppTheme::instance().setBrightness(brightness);
        EXPECT_EQ(tiles->isDark(), brightness == Brightness::dark);
    }
    // Puts the brightness back to what it was, since the loop ends on light and the theme outlives
    // the test.
    AppTheme::instance().setBrightness(before);
    const QPoint from = tiles->mapTo(&m_window.window, tiles->rect().center());
    // A drag made of press, move and release through the window, as a user would do it. The move
    // by 60 and 40 pixels is what turns the press into a drag and ends the following.
    QTest::mousePress(m_window.window.windowHandle(), Qt::LeftButton, {}, from);
    QTest::mouseMove(m_window.window.windowHandle(), from + QPoint(60, 40));
    QTest::mouseRelease(m_window.window.windowHandle(), Qt::LeftButton, {}, from + QPoint(60, 40));
    test::drainEvents();
    EXPECT_FALSE(map->isFollowing());
    EXPECT_FALSE(map->toolbar()->isFollowing());
    // The latitude after the drag is recorded, not computed, because the point of the check is
    // that the next streamed position leaves it unchanged.
    const double draggedLatitude = tiles->latitude();
    m_geo->stream(52.30, 21.10);
    test::drainEvents();
    // The marker is stored as latitude in x and longitude in y. Swapping the two would still
    // compile, so keep to this order in comparisons.
    EXPECT_EQ(tiles->marker(), QPointF(52.30, 21.10)) << "the marker still moves";
    EXPECT_DOUBLE_EQ(tiles->latitude(), draggedLatitude) << "but the map stays where it was put";

    // While the stream runs, a position request answers the last known fix.
    m_geo->last = test::position(52.40, 21.20);
    // The requested position, 52.40, differs from the last streamed 52.30. The map landing on
    // 52.40 shows that the button centres on the answer to its own request.
    click(map->toolbar()->locationButton());
    ASSERT_TRUE(test::waitUntil([&] { return map->isFollowing(); }));
    EXPECT_DOUBLE_EQ(tiles->latitude(), 52.40);
    EXPECT_DOUBLE_EQ(tiles->zoom(), 13.5);
}

// The three addresses have x + y = 6817, 6818 and 6819, which leave 1, 2 and 0 when divided by
// three and so match b, c and a. As 2724 is itself divisible by three, x alone would give the same
// letters.
TEST(TileMapWidgetTest, TileAddressesUseTheTemplateWithRotatingSubdomains) {
    const QString tmpl = QStringLiteral("https://{s}.tiles.example/{z}/{x}/{y}.png");
    // London at zoom 13 is tile 4093/2724 in the usual slippy-map numbering.
    EXPECT_EQ(TileMapWidget::tileOf(51.5074, -0.1278, 13), QPoint(4093, 2724));
    EXPECT_EQ(TileMapWidget::tileUrl(tmpl, 4093, 2724, 13),
              QStringLiteral("https://b.tiles.example/13/4093/2724.png"));
    EXPECT_EQ(TileMapWidget::tileUrl(tmpl, 4094, 2724, 13),
              QStringLiteral("https://c.tiles.example/13/4094/2724.png"));
    EXPECT_EQ(TileMapWidget::tileUrl(tmpl, 4095, 2724, 13),
              QStringLiteral("https://a.tiles.example/13/4095/2724.png"));
    // Goes to pixels and back at a fractional zoom, which the map uses at 13.5. The result carries
    // latitude in x and longitude in y, as the marker does.
    const QPointF back = TileMapWidget::unproject(TileMapWidget::project(51.5074, -0.1278, 13.5), 13.5);
    EXPECT_NEAR(back.x(), 51.5074, 1e-9);
    EXPECT_NEAR(back.y(), -0.1278, 1e-9);
}

// Starts with an ad-hoc visit, for which the selector stays hidden, then replaces it with a
// scheduled one and chooses from the menu. The end has a new visit begin under the open map, to
// see the choice reset.
TEST_F(VisitPathScreensTest, TheVisitTypeMenuSendsAPeriodicEventWithTheChosenTypeOnlyForScheduledVisits) {
    clockIn();
    startAdHoc();
    VisitPathMap* map = openMap();
    EXPECT_FALSE(map->typeSelector()->isVisible()) << "no selector for an ad-hoc visit";
    // Lets the timers tick with the map open. Each tick updates the state, and the selector must
    // not appear as a side effect of that.
    advance(std::chrono::seconds(3));
    EXPECT_FALSE(map->typeSelector()->isVisible()) << "nor once the timers have ticked";
    nav().removeRoute(nav().topRoute());
    test::await(visitPath().endVisit(m_clock.now(), 52.2, 21.0));
    // Patient 71 with schedule 1 makes this a scheduled visit. The schedule was not seeded; the
    // ids passed here are enough for the selector to show.
    test::await(visitPath().startVisit(52.2297, 21.0122, 71, 1));
    test::drainEvents();
    map = openMap();
    VisitScheduleSelectionWidget* selector = map->typeSelector();
    ASSERT_TRUE(selector->isVisible());
    EXPECT_EQ(selector->currentType(), VisitType::scheduled);
    const std::size_t before = samples().size();
    // The same choice is made twice on purpose: choosing the type already in force still sends an
    // event, so two samples are expected below. The row is copied by name into the timer's
    // capture, since C++17 does not allow a structured binding to be captured directly.
    for (const auto& [row, type] :
         std::vector<std::pair<int, VisitType>>{{1, VisitType::emergency}, {1, VisitType::emergency}}) {
        // The menu runs its own loop: its row is pressed from inside it.
        QTimer::singleShot(300, [row = row] {
            // The menu is a popup of its own and not a child reached through the window, so it is
            // taken from the application. A failed check leaves this callback only, with the menu
            // still open.
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_NE(menu, nullptr);
            // The current type shows by its colour alone: the style draws a check box beside a
            // checkable row.
            for (QAction* action : menu->actions()) {
                EXPECT_FALSE(action->isCheckable()) << action->text().toStdString();
            }
            QTest::mouseClick(menu, Qt::LeftButton, {},
                              menu->actionGeometry(menu->actions().at(row)).center());
        });
        // Returns once the menu has closed, so the timer has to be armed before this line; set up
        // afterwards, nothing would press the row. The type can be checked right away for the same
        // reason.
        click(selector->menuButton());
        EXPECT_EQ(selector->currentType(), type);
    }
    // Samples that existed before the menu was used are skipped by starting from the earlier
    // count, so the clock-in and start events do not disturb the check of the periodic ones.
    ASSERT_TRUE(waitForSamples(before + 2));
    const std::vector<Json> sent = samples();
    for (std::size_t i = before; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i]["event"], "periodic");
        EXPECT_EQ(sent[i]["visit_type"], "emergency");
    }
    EXPECT_TRUE(
        selector->menuButton()->text().startsWith(uiText(QStringLiteral("label.visit_path.type.emergency"))));

    // The next visit, with the map still open, starts as scheduled again, as its start event says.
    test::await(visitPath().endVisit(m_clock.now(), 52.2, 21.0));
    advance(std::chrono::seconds(5));
    test::await(visitPath().startVisit(52.2297, 21.0122, 72, 2));
    test::drainEvents();
    // The selector pointer is still good because the map was not closed between the visits. The
    // last sample is the new visit's start event, so what was sent and what is shown are compared
    // for the same visit.
    ASSERT_TRUE(selector->isVisible());
    EXPECT_EQ(samples().back()["visit_type"], "scheduled");
    EXPECT_EQ(selector->currentType(), VisitType::scheduled);
    EXPECT_TRUE(
        selector->menuButton()->text().startsWith(uiText(QStringLiteral("label.visit_path.type.scheduled"))));
}

// ---- Active-visit bar

TEST_F(VisitPathScreensTest, TheActiveVisitBarFollowsTheClockInTurnsRedInDistressAndEndsVisits) {
    auto* page = new QLabel(QStringLiteral("Chats"));
    // The bar is built directly as a child of the window, not pushed as a route. The navigator's
    // own top therefore stays the home route until a press opens something.
    auto* bar = new ActiveVisitingPopup(context(), true, page, &m_window.window);
    bar->setGeometry(0, 0, 900, 400);
    bar->show();
    test::drainEvents();
    EXPECT_FALSE(bar->bar()->isVisible());
    clockIn();
    EXPECT_TRUE(bar->bar()->isVisible());
    EXPECT_EQ(bar->toolbar()->button()->text(), tr("cta.visit_path.clock_out"));
    EXPECT_EQ(bar->barColor(), currentTheme().scheme.secondary);
    distressOn();
    // In distress the bar uses a fixed red instead of a theme colour, so the expected value is
    // written out here.
    EXPECT_EQ(bar->barColor(), QColor(0xE5, 0x39, 0x35));
    EXPECT_EQ(bar->toolbar()->button()->foreground(), QColor(Qt::red));
    test::await(sos().sendSos(false, 52.2, 21.0));
    test::drainEvents();

    // Ending an ad-hoc visit completes it at once.
    startAdHoc();
    EXPECT_EQ(bar->toolbar()->button()->text(), tr("cta.visit_path.end_visit"));
    click(bar->toolbar()->button());
    // The local state changes before the report has arrived, so the visit's end and the arrival of
    // its event are waited for one after the other.
    ASSERT_TRUE(test::waitUntil([&] { return !timers().state().visitingActive; }, 10s));
    ASSERT_TRUE(test::waitUntil([&] {
        const std::vector<std::string> sent = events();
        return !sent.empty() && sent.back() == "end-visit";
    }));
    // Still on the home route: the ad-hoc visit ended without asking for signatures, unlike the
    // scheduled one that follows.
    EXPECT_EQ(topName(), QStringLiteral("Home"));

    // A scheduled one opens the signature screens.
    test::await(visitPath().startVisit(52.2297, 21.0122, 71, 1));
    test::drainEvents();
    click(bar->toolbar()->button());
    EXPECT_TRUE(waitForTop(VisitPathCompleteVisit::kRouteName));
    // Opening the signature screen leaves the visit running. The route is then removed without
    // completing, so the same visit is still there for the map check and is ended further down.
    EXPECT_TRUE(timers().state().visitingActive);
    nav().removeRoute(nav().topRoute());
    test::drainEvents();

    // A tap beside the button opens the map; the bar's clock-out is refused while visiting only by its label.
    click(bar->toolbar()->timer());
    EXPECT_TRUE(waitForTop(VisitPathMap::kRouteName));
    nav().removeRoute(nav().topRoute());
    test::drainEvents();

    // Clocked out, the bar goes.
    test::await(visitPath().endVisit(m_clock.now(), 52.2297, 21.0122));
    // The visit ends before the clock-out, so the bar is checked after a full close of the day
    // with neither running.
    test::await(visitPath().clockOut(52.2297, 21.0122));
    test::drainEvents();
    ASSERT_FALSE(timers().state().clockedIn);
    EXPECT_FALSE(bar->bar()->isVisible());
    // The window is the parent and would delete the bar too, but later, after the fixture has
    // begun to tear down. Deleting it here ends its following of the holders while they are fully
    // in place.
    delete bar;
}

// ---- Schedules

struct StatusCase {
    // Negative values put the start in the past, so -30 s is a schedule that should have begun
    // half a minute ago.
    std::chrono::seconds fromNow; // start minus now
    bool completed;
    const char* text;
    QRgb color;
};

// Needs neither window nor holders: the status look is worked out from its arguments, with the
// time passed in, so the cases do not depend on the real clock.
class ScheduleStatusTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(ScheduleStatusTest, TextAndColourOfTheStatusNow) {
    // This fixture does not derive from the screen fixture, so the test brings the bundled texts
    // in itself. They have to live until the text has been compared.
    test::TranslatedScope translated;
    const QDateTime now(QDate(2024, 3, 5), QTime(10, 0));
    VisitScheduleEntity schedule;
    schedule.id = 5;
    schedule.completed = GetParam().completed;
    schedule.expectedStartTime = now.addSecs(GetParam().fromNow.count());
    const VisitPathStatusLook look = visitPathStatusLook(schedule, std::nullopt, now, false);
    EXPECT_EQ(look.text, QString::fromUtf8(GetParam().text));
    EXPECT_EQ(look.color.rgb(), GetParam().color);
}

// The cases sit on the edges. Ten minutes ahead still counts as soon; 990 s is 16.5 minutes and
// shows 00:16. Being 30 s late reads as a full minute. 51 hours 7 minutes ahead shows 03:07, as
// whole days are dropped. A completed schedule shows as completed even when its start is five
// hours past.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScheduleStatusTest,
    ::testing::Values(StatusCase{600s, false, "Starts soon", 0xFFE53935},
                      StatusCase{990s, false, "Starts in 00:16", 0xFF2E7D32},
                      StatusCase{-(2h + 5min), false, "Delayed by 2 hours 5 minutes", 0xFFE53935},
                      StatusCase{-30s, false, "Delayed by 1 minute", 0xFFE53935},
                      StatusCase{-(1h), false, "Delayed by 1 hour 0 minutes", 0xFFE53935},
                      StatusCase{48h + 3h + 7min, false, "Starts in 03:07", 0xFF2E7D32},
                      StatusCase{-(5h), true, "Completed", 0xFF212121}));

TEST(VincentyTest, MilesBetweenCitiesEqualGeographiclib) {
    struct Pair {
        double lat1, lon1, lat2, lon2;
    };
    const Pair pairs[] = {{40.7128, -74.0060, 34.0522, -118.2437},
                          {51.5074, -0.1278, 48.8566, 2.3522},
                          {-33.8688, 151.2093, 35.6762, 139.6503},
                          {52.2297, 21.0122, 52.2297, 21.0122}};
    // The last pair is one point twice, where the distance is zero. It must still give a value and
    // not an empty result, which is kept for the case that no distance could be worked out.
    for (const Pair& p : pairs) {
        QProcess python;
        // Takes the reference from the geographiclib package of the system's Python, so both must
        // be installed where the tests run. If Python cannot start, the wait fails; if the import
        // fails, the exit code does, and the error output is shown.
        python.start(
            QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"), QStringLiteral("from geographiclib.geodesic import Geodesic;"
                                                  "print(Geodesic.WGS84.Inverse(%1,%2,%3,%4)['s12'])")
                                       .arg(p.lat1, 0, 'g', 10)
                                       .arg(p.lon1, 0, 'g', 10)
                                       .arg(p.lat2, 0, 'g', 10)
                                       .arg(p.lon2, 0, 'g', 10)});
        ASSERT_TRUE(python.waitForFinished(20000));
        ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
        const double peer = QString::fromUtf8(python.readAllStandardOutput()).trimmed().toDouble();
        const std::optional<double> ours = vincentyDistanceMeters(p.lat1, p.lon1, p.lat2, p.lon2);
        ASSERT_TRUE(ours.has_value());
        // Agreement within a centimetre is asked for in metres. The rounded miles, which are what
        // the screen displays, then have to be equal exactly.
        EXPECT_NEAR(*ours, peer, 0.01) << p.lat1 << "," << p.lon1;
        EXPECT_EQ(metersToRoundedMiles(*ours), metersToRoundedMiles(peer));
    }
}

// A geocoder that knows a table of addresses and counts its calls.
class TableGeocoder : public Geocoder {
public:
    // Counts before it looks at the address, so unknown addresses count as well. An address
    // without the known street gives an empty list, not an error.
    Task<std::vector<GeoPosition>> locationFromAddress(QString address) override {
        ++calls;
        if (address.contains(QLatin1String("Main St"))) {
            co_return std::vector<GeoPosition>{test::position(52.4064, 16.9252)};
        }
        co_return {};
    }
    int calls = 0;
};

// Checks the roles of the model, the calendar and the number of requests together: the data for
// the day is filtered out of one load, and a new request comes from the refresh action alone.
TEST_F(VisitPathScreensTest, SchedulesShowTheDayWithDistancesOneDotPerDayAndFilterWithoutRequests) {
    const QDate today = m_clock.now().date();
    seedSchedules(Json::array({scheduleJson(1, QDateTime(today, QTime(10, 10))),
                               scheduleJson(2, QDateTime(today, QTime(14, 0)), true),
                               scheduleJson(3, QDateTime(today.addDays(1), QTime(9, 0)))}));
    auto geocoder = std::make_shared<TableGeocoder>();
    // The geocoder is put on a copy of the context, and the test keeps its own shared pointer to
    // read the call count later.
    VisitPathScreenContext c = context();
    c.geocoder = geocoder;
    VisitPathVisitSchedules::show(c);
    ASSERT_TRUE(waitForTop(VisitPathVisitSchedules::kRouteName));
    auto* screen = top<VisitPathVisitSchedules>();
    VisitSchedulesModel* model = screen->model();
    // Three schedules were seeded and two rows are expected, because the third is on the next day.
    // The count therefore shows both that the load is done and that the day filter works.
    ASSERT_TRUE(test::waitUntil([&] { return model->rowCount() == 2; }, 10s));
    // Distances need the device's position, which arrives separately from the schedules. Reading
    // the distance text before that would find none.
    ASSERT_TRUE(test::waitUntil([&] { return screen->currentPosition().has_value(); }));
    test::drainEvents();
    // Reads through the model's roles, the same values the list gets for drawing, so the texts can
    // be checked without looking into painted rows.
    const auto shown = [&](int row, VisitSchedulesModel::Role role) { return model->index(row).data(role); };
    EXPECT_EQ(shown(0, VisitSchedulesModel::StatusTextRole).toString(), tr("label.starts_soon"));
    EXPECT_EQ(shown(1, VisitSchedulesModel::StatusTextRole).toString(), tr("label.completed"));
    EXPECT_EQ(shown(0, VisitSchedulesModel::TimelineRole).toString(), timelineText(10, 10));
    // Warsaw to Poznan, geocoded once for the one address however often the rows redraw.
    const double miles = metersToRoundedMiles(*vincentyDistanceMeters(52.2297, 21.0122, 52.4064, 16.9252));
    // Pins the expected distance to a number, so an error in the helper that works it out cannot
    // go unnoticed on both sides of the comparison below.
    EXPECT_EQ(miles, 174.0);
    EXPECT_EQ(
        shown(0, VisitSchedulesModel::DistanceTextRole).toString(),
        uiText(QStringLiteral("label.distance"), {{QStringLiteral("distance"), QStringLiteral("174.0")}}));
    // The schedules share one address, so one lookup has to do for all of them, including the
    // redraws caused by the position arriving.
    EXPECT_EQ(geocoder->calls, 1);
    EXPECT_TRUE(screen->countBadge()->text().contains(QStringLiteral("<b>2</b>")));
    EXPECT_EQ(screen->dateLabel()->text(), QStringLiteral("March 5, 2024"));
    const std::vector<QDateTime> days =
        VisitPathVisitSchedules::getEventList(schedule().state().visitSchedules);
    EXPECT_EQ(days.size(), 2u) << "two schedules of one day make one dot";

    const std::size_t requests = scheduleRequests();
    click(screen->headerToggle());
    ASSERT_TRUE(screen->calendar()->isVisible());
    // The calendar gets the days of all loaded schedules, not of the chosen date, hence two while
    // the list is on the first day.
    EXPECT_EQ(screen->calendar()->events().size(), 2);
    click(screen->calendar()->dayButton(today.addDays(1)));
    ASSERT_TRUE(test::waitUntil([&] { return model->rowCount() == 1; }));
    EXPECT_EQ(screen->dateLabel()->text(), QStringLiteral("March 6, 2024"));
    EXPECT_EQ(scheduleRequests(), requests) << "changing the date sends no request";
    click(screen->refreshAction());
    ASSERT_TRUE(test::waitUntil([&] { return scheduleRequests() == requests + 1; }));
    // The reload rebuilds the calendar's days: press them once it has settled.
    ASSERT_TRUE(test::waitUntil([&] { return schedule().state().status == StateStatus::success; }));
    test::drainEvents();

    // A completed one tells so when pressed.
    click(screen->calendar()->dayButton(today));
    ASSERT_TRUE(test::waitUntil([&] { return model->rowCount() == 2; }));
    test::drainEvents();
    // Rows are painted by the list's delegate and are not widgets, so the press goes to the middle
    // of the row's rectangle in the viewport. Row 1 is the completed schedule at 14:00.
    test::clickAt(screen->list()->viewport(), screen->list()->visualRect(model->index(1)).center());
    AlertDialog* alert = waitForAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->titleLabel()->text(), tr("message.visit_path.visit_is_completed.title"));
}

// Goes through a cancelled question, a confirmed one and then presses while the visit runs. The
// second schedule has an empty patient name, which selects the other wording of the question.
TEST_F(VisitPathScreensTest, APressedScheduleStartsAfterTheQuestionAndARunningVisitBlocksEveryOther) {
    const QDate today = m_clock.now().date();
    seedSchedules(Json::array({scheduleJson(1, QDateTime(today, QTime(12, 0))),
                               scheduleJson(2, QDateTime(today, QTime(13, 0)), false, "")}));
    // As the desktop's position source answers: a visit needs this level.
    m_geo->permission = LocationPermission::always;
    // Makes sure that the clock-in seen later is the work of starting the visit and not left over
    // from the setup.
    ASSERT_FALSE(timers().state().clockedIn);
    // Returns the new screen each time, because a confirmed start or the removal at the end of the
    // loop destroys the old one. Earlier pointers must not be used after that.
    const auto openSchedules = [&] {
        VisitPathVisitSchedules::show(context());
        EXPECT_TRUE(waitForTop(VisitPathVisitSchedules::kRouteName));
        auto* screen = top<VisitPathVisitSchedules>();
        // Each opening loads again: the rows are pressable once the list replaces the spinner.
        EXPECT_TRUE(test::waitUntil(
            [&] {
                return schedule().state().status == StateStatus::success && !screen->isLoading() &&
                       screen->model()->rowCount() == 2;
            },
            10s));
        test::drainEvents();
        return screen;
    };
    // Waits for the alert as part of the press, since a press on a ready row opens one in each
    // case tried here. Null means that nothing opened.
    const auto pressRow = [&](VisitPathVisitSchedules* screen, int row) {
        QListView* list = screen->list();
        test::clickAt(list->viewport(), list->visualRect(screen->model()->index(row)).center());
        return waitForAlert();
    };

    // Without a patient name the question has no name; cancel starts nothing.
    VisitPathVisitSchedules* screen = openSchedules();
    // Row 1 is the nameless schedule at 13:00. Its message has a text of its own, so no gap is
    // left where the name would be.
    AlertDialog* question = pressRow(screen, 1);
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->titleLabel()->text(), tr("message.visit_path.start_scheduled_visit.title"));
    EXPECT_EQ(question->messageLabel()->text(), tr("message.visit_path.start_scheduled_visit.message-0"));
    click(alertButton(question, tr("cta.cancel")));
    ASSERT_TRUE(test::waitUntil([&] { return test::topAlert(nav()) == nullptr; }));
    EXPECT_EQ(topName(), VisitPathVisitSchedules::kRouteName);
    EXPECT_FALSE(timers().state().visitingActive);

    // Confirmed: the screen closes at once and the visit starts, clocking in first.
    question = pressRow(screen, 0);
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->messageLabel()->text(),
              uiText(QStringLiteral("message.visit_path.start_scheduled_visit.message-1"),
                     {{QStringLiteral("value"), QStringLiteral("Pat Doe")}}));
    click(alertButton(question, tr("cta.visit_path.start_visit")));
    ASSERT_TRUE(test::waitUntil([&] { return topName() != VisitPathVisitSchedules::kRouteName; }));
    ASSERT_TRUE(test::waitUntil([&] { return timers().state().visitingActive; }, 10s));
    EXPECT_TRUE(timers().state().clockedIn);
    ASSERT_TRUE(visitPath().state().visiting);
    // Row 0 is the schedule at 12:00 with id 1, so this ties the started visit to the row that was
    // pressed.
    EXPECT_EQ(visitPath().state().visiting->visitId, 1);

    // While it runs, every row says another visit is active, the running one too.
    for (const int row : {0, 1}) {
        screen = openSchedules();
        // The running visit is row 0, and its status is read there in both rounds, whichever row
        // is pressed afterwards.
        EXPECT_EQ(screen->model()->index(0).data(VisitSchedulesModel::StatusTextRole).toString(),
                  tr("label.ongoing"));
        AlertDialog* alert = pressRow(screen, row);
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->titleLabel()->text(), tr("message.visit_path.another_visit_active.title")) << row;
        ASSERT_FALSE(alert->buttons().isEmpty());
        click(alert->buttons().front());
        ASSERT_TRUE(test::waitUntil([&] { return test::topAlert(nav()) == nullptr; }));
        EXPECT_EQ(topName(), VisitPathVisitSchedules::kRouteName) << "the alert leaves the list open";
        // Removes the list so that the next round opens and loads a new one. Without it the lists
        // would pile up on each other.
        nav().removeRoute(nav().topRoute());
        test::drainEvents();
    }
    // Neither press may have replaced the running visit: it is still the one for schedule 1.
    EXPECT_EQ(visitPath().state().visiting->visitId, 1);
}

// ---- Picker

TEST_F(VisitPathScreensTest, ThePickerClearsAnOldChoiceAndStartsOnlyWithOne) {
    const QDate today = m_clock.now().date();
    seedSchedules(Json::array({scheduleJson(1, QDateTime(today, QTime(11, 0)))}));
    // Plants a choice from an earlier use in the shared schedule state. The picker has to drop it
    // on opening, or its start button would be enabled without the user having chosen anything.
    test::await(schedule().updateState(std::int64_t{1}));
    auto picked = test::start(VisitPathScheduledVisitModal::show(context(), test::position(52.2, 21.0)));
    ASSERT_TRUE(waitForTop(VisitPathScheduledVisitModal::kRouteName));
    auto* picker = top<VisitPathScheduledVisitModal>();
    ASSERT_TRUE(test::waitUntil([&] { return picker->rows().size() == 1; }, 10s));
    EXPECT_FALSE(schedule().state().selectedScheduleId.has_value());
    EXPECT_FALSE(picker->startButton()->isEnabled());

    click(picker->adHocOption());
    ASSERT_TRUE(test::waitUntil([&] { return picker->adHocChecked(); }));
    EXPECT_TRUE(picker->startButton()->isEnabled());
    click(picker->adHocOption());
    // A second press on the ad-hoc option takes the choice back, which leaves nothing selected and
    // the start button disabled again.
    ASSERT_TRUE(test::waitUntil([&] { return !schedule().state().selectedScheduleId.has_value(); }));
    EXPECT_FALSE(picker->startButton()->isEnabled());

    click(picker->rows().at(0));
    ASSERT_TRUE(test::waitUntil([&] { return schedule().state().selectedScheduleId == std::int64_t{1}; }));
    click(picker->startButton());
    ASSERT_TRUE(test::waitUntil([&] { return picked->done; }));
    // The value is an optional inside an optional: the outer one says that there is a result, the
    // inner one holds the chosen schedule. Both layers are spelled out so that the comparison is
    // with a result holding 1.
    EXPECT_EQ(picked->value, std::optional<std::optional<std::int64_t>>(std::int64_t{1}));
}

// The day's one schedule is completed, so the picker leaves it out and offers the entry for no
// schedules, although the load itself did return something.
TEST_F(VisitPathScreensTest, APickerDayOfCompletedVisitsOffersNoSchedulesWhichChoosesNothing) {
    const QDate today = m_clock.now().date();
    seedSchedules(Json::array({scheduleJson(1, QDateTime(today, QTime(8, 0)), true)}));
    auto picked = test::start(VisitPathScheduledVisitModal::show(context(), test::position(52.2, 21.0)));
    ASSERT_TRUE(waitForTop(VisitPathScheduledVisitModal::kRouteName));
    auto* picker = top<VisitPathScheduledVisitModal>();
    ASSERT_TRUE(test::waitUntil([&] { return picker->noSchedules()->isVisible(); }, 10s));
    EXPECT_TRUE(picker->rows().isEmpty());
    click(picker->noSchedules());
    ASSERT_TRUE(test::waitUntil([&] { return picked->done; }));
    ASSERT_TRUE(picked->value.has_value());
    // There is a result but it holds no schedule, which is different from having no result at all.
    EXPECT_FALSE(picked->value->has_value());
}

// ---- Complete visit

class CompleteVisitTest : public VisitPathScreensTest {
protected:
    // The order matters: the schedule is seeded and loaded first, so the holder knows it when the
    // visit for patient 71 and schedule 1 starts, and the clock-in comes before the visit. The
    // screen opens last, and its cards may show a little later than the route, hence the second
    // wait.
    VisitPathCompleteVisit* openCompleteVisit(const char* patient = "Pat Doe") {
        const QDate today = m_clock.now().date();
        seedSchedules(Json::array({scheduleJson(1, QDateTime(today, QTime(9, 30)), false, patient)}));
        test::await(schedule().loadVisitSchedules());
        clockIn();
        test::await(visitPath().startVisit(52.2297, 21.0122, 71, 1));
        test::drainEvents();
        VisitPathCompleteVisit::show(context(), m_clock.now());
        EXPECT_TRUE(waitForTop(VisitPathCompleteVisit::kRouteName));
        auto* screen = top<VisitPathCompleteVisit>();
        EXPECT_TRUE(test::waitUntil([&] { return screen->receiverCard()->isVisible(); }, 5s));
        return screen;
    }
    // Opens a card's sign screen, draws a stroke (or not) and presses done.
    void sign(SignatureCard* card, bool draw) {
        // The card is pressed to open the sign screen, and done brings the caller's screen back.
        // With draw false the pad is handed over empty, which clears a signature the card already
        // had.
        click(card);
        ASSERT_TRUE(waitForTop(VisitPathCompleteVisitSign::kRouteName));
        auto* signing = top<VisitPathCompleteVisitSign>();
        test::drainEvents();
        if (draw) {
            SignaturePad* pad = signing->pad();
            // Starts 20 pixels inside the pad, mapped to the window. The release point differs
            // from the last move, so the stroke has more than one segment's worth of movement to
            // pick up.
            const QPoint a = pad->mapTo(&m_window.window, QPoint(20, 20));
            QTest::mousePress(m_window.window.windowHandle(), Qt::LeftButton, {}, a);
            QTest::mouseMove(m_window.window.windowHandle(), a + QPoint(80, 30));
            QTest::mouseRelease(m_window.window.windowHandle(), Qt::LeftButton, {}, a + QPoint(120, 10));
            ASSERT_FALSE(pad->isEmpty());
        }
        click(signing->doneButton());
        ASSERT_TRUE(waitForTop(VisitPathCompleteVisit::kRouteName));
    }
};

// Run in both themes: the screens take their colours when built, and the shots are taken
// as built.
class CompleteVisitInBothThemes : public CompleteVisitTest, public ::testing::WithParamInterface<Brightness> {
protected:
    void SetUp() override {
        CompleteVisitTest::SetUp();
        // Set before the test body builds a screen, so the cards and buttons take the colours of
        // this theme. The window already exists by then, which is why shot() paints its background
        // again.
        AppTheme::instance().setBrightness(GetParam());
    }
    void TearDown() override {
        // Runs after a failed body too, so the brightness does not leak into the next test through
        // the shared theme.
        AppTheme::instance().setBrightness(Brightness::light);
        CompleteVisitTest::TearDown();
    }
};

INSTANTIATE_TEST_SUITE_P(Themes, CompleteVisitInBothThemes,
                         ::testing::Values(Brightness::light, Brightness::dark),
                         [](const ::testing::TestParamInfo<Brightness>& info) {
                             return std::string(info.param == Brightness::dark ? "Dark" : "Light");
                         });

// Choosing that the receiver cannot sign replaces the first signature, so the caregiver's is then
// enough to complete. The request body shows what was really sent.
TEST_P(CompleteVisitInBothThemes, UnableToSignNeedsOnlyTheCaregiverAndSendsNoReceiverSignature) {
    VisitPathCompleteVisit* screen = openCompleteVisit();
    // The opacity tells whether the visit can be completed: 0.5 while something is missing and 0.9
    // once it is ready.
    EXPECT_DOUBLE_EQ(screen->buttonOpacity(), 0.5);
    click(screen->receiverCard());
    ASSERT_TRUE(waitForTop(VisitPathCompleteVisitSign::kRouteName));
    auto* signing = top<VisitPathCompleteVisitSign>();
    shot(QStringLiteral("visit_path_sign_receiver"));
    // The pad takes three quarters of the screen's width and 35 % of its height.
    EXPECT_NEAR(signing->pad()->width(), signing->width() * 0.75, 2);
    EXPECT_NEAR(signing->pad()->height(), signing->height() * 0.35, 2);
    // The signer choice carries a drop-down icon, not an arrow in its text.
    EXPECT_EQ(signing->signerButton()->text(), QStringLiteral("Self"));
    EXPECT_FALSE(signing->signerButton()->icon().isNull());
    click(signing->signerButton());
    ActionSheet* sheet = waitForSheet();
    ASSERT_NE(sheet, nullptr);
    // The last of the eight choices is taken by position as the one for being unable to sign. The
    // relationship checked below confirms that it was.
    ASSERT_EQ(sheet->rows().size(), 8);
    click(sheet->rows().last());
    // Closes the sign screen at once.
    ASSERT_TRUE(waitForTop(VisitPathCompleteVisit::kRouteName));
    EXPECT_EQ(screen->receiverRelationship(), SignatoryRelationship::unableToSign);
    EXPECT_EQ(screen->receiverCard()->captionColor(), QColor(Qt::red));
    EXPECT_TRUE(screen->receiverCard()->overlay().has_value());
    sign(screen->caregiverCard(), true);
    EXPECT_DOUBLE_EQ(screen->buttonOpacity(), 0.9);
    shot(QStringLiteral("visit_path_complete_unable_to_sign"));

    click(screen->completeButton());
    ASSERT_TRUE(waitForTop(QStringLiteral("SuccessAlertDialog")));
    // The title is read from the arguments the route was opened with, so the check does not depend
    // on how the dialog lays out its text.
    EXPECT_EQ(nav().top()->settings.arguments->at("title"),
              tr("message.visit_path.visit_complete.title").toStdString());
    const Json done = completions();
    ASSERT_EQ(done.size(), 1u);
    const Json& body = done[0]["body"];
    EXPECT_EQ(body["signatory_relationship_to_service_recipient"], "unable_to_sign");
    // Null and an empty string both mean that no signature was sent. The message cuts the value to
    // 40 characters, since a real signature would flood the output.
    EXPECT_TRUE(body["signatory_signature"].is_null() || body["signatory_signature"] == "")
        << "no receiver signature goes out: " << body["signatory_signature"].dump().substr(0, 40);
    EXPECT_FALSE(body["care_giver_signature"].get<std::string>().empty());
    EXPECT_FALSE(timers().state().visitingActive);
}

TEST_P(CompleteVisitInBothThemes, AnEmptyPadClearsItsCardAndAFailedCompletionKeepsScreenAndSignatures) {
    VisitPathCompleteVisit* screen = openCompleteVisit();
    sign(screen->receiverCard(), true);
    sign(screen->caregiverCard(), true);
    EXPECT_DOUBLE_EQ(screen->buttonOpacity(), 0.9);
    shot(QStringLiteral("visit_path_complete_signed"));
    // Presses done on an untouched pad, which must remove the caregiver's signature and picture
    // and make the visit incomplete again. The signature is then drawn anew for the failing
    // request.
    sign(screen->caregiverCard(), false);
    EXPECT_FALSE(screen->hasCaregiverSignature());
    EXPECT_FALSE(screen->caregiverCard()->hasImage());
    EXPECT_DOUBLE_EQ(screen->buttonOpacity(), 0.5);
    sign(screen->caregiverCard(), true);

    // Makes the completion request answer 503. The visit must then stay active and both signatures
    // must stay in place, so the user can try again without signing anew.
    failPath("/complete_visit", 503);
    click(screen->completeButton());
    ASSERT_TRUE(test::waitUntil([&] { return !screen->isCompleting(); }, 10s));
    test::drainEvents();
    // Looks through the whole stack and not just its top, so a dialog opened over the screen
    // cannot hide a success route beneath it. The check that the screen is still open works the
    // same way.
    EXPECT_FALSE(nav().routeNames().contains(QStringLiteral("SuccessAlertDialog")))
        << "no success after a failed completion";
    EXPECT_TRUE(timers().state().visitingActive);
    EXPECT_TRUE(screen->hasReceiverSignature());
    EXPECT_TRUE(screen->hasCaregiverSignature());
    EXPECT_EQ(countEvent("end-visit"), 0);
    EXPECT_TRUE(nav().routeNames().contains(VisitPathCompleteVisit::kRouteName));
}

// ---- Visit logs

TEST_F(VisitPathScreensTest, VisitLogsShowTheEmptyTextOrRowsWithTheTimeBetween) {
    VisitPathVisitLogs::show(nav(), visitPath());
    ASSERT_TRUE(waitForTop(VisitPathVisitLogs::kRouteName));
    auto* logs = top<VisitPathVisitLogs>();
    // Before the first clock-in there are no rows, and the text for the empty list takes their
    // place.
    ASSERT_NE(logs->emptyText(), nullptr);
    EXPECT_TRUE(logs->rows().isEmpty());
    nav().removeRoute(nav().topRoute());

    clockIn();
    // 26 hours 5 minutes between clock-in and clock-out appear as 02:05:00 below, since the label
    // shows the time within a day and drops the whole one.
    m_clock.advance(26h + 5min);
    test::await(visitPath().clockOut(52.2297, 21.0122));
    clockIn();
    startAdHoc();
    m_clock.advance(90s);
    // The visit list is read when the visit path loads.
    test::await(visitPath().load());
    test::drainEvents();
    VisitPathVisitLogs::show(nav(), visitPath());
    ASSERT_TRUE(waitForTop(VisitPathVisitLogs::kRouteName));
    logs = top<VisitPathVisitLogs>();
    // There have been two clock-ins, but the second is still open. The single row is the closed
    // one, as its elapsed time confirms.
    ASSERT_EQ(logs->rows().size(), 1);
    EXPECT_EQ(static_cast<VisitLogItem*>(logs->rows().at(0))->elapsedLabel()->text(),
              QStringLiteral("02:05:00"));
    QWidget* visitsSegment = logs->segmentButton(VisitPathVisitLogs::kVisitsSegment);
    const QRectF fromFill = logs->segmentFill();
    // The fill starts exactly on the clock-in segment. This gives the slide that follows a known
    // starting place.
    EXPECT_EQ(fromFill, QRectF(logs->segmentButton(VisitPathVisitLogs::kClockInSegment)->geometry()));
    click(visitsSegment);
    // The selected segment's fill slides over (250 ms), starting from where it was.
    EXPECT_LT(logs->segmentFill().left(), visitsSegment->geometry().left());
    EXPECT_TRUE(
        test::waitUntil([&] { return logs->segmentFill() == QRectF(visitsSegment->geometry()); }, 2s));
    ASSERT_EQ(logs->rows().size(), 1);
    // A running visit: the time to now.
    auto* running = static_cast<VisitLogItem*>(logs->rows().at(0));
    // The clock was advanced by 90 seconds after the visit began, which makes 00:01:30. The end
    // label likewise shows the current time, as there is no end yet.
    EXPECT_EQ(running->elapsedLabel()->text(), QStringLiteral("00:01:30"));
    EXPECT_EQ(running->endLog()->timeLabel()->text(), DateTimeUtil::formatTimeOnly(m_clock.now()));
}

// Run as TextDamping.* so that ctest also runs it with the desktop's text at twice its size
// (orvo_visit_path_text_damping_large_text): the complete-visit screen's texts and trailing
// action, and the signer sheet's rows, grow by a fifth of the desktop's larger text.
class TextDamping : public CompleteVisitTest {};

// Reads fonts off the real screens and checks the size they are drawn at, for whatever text scale
// the run has. The same code thus covers the normal and the enlarged desktop.
TEST_F(TextDamping, TheCompleteVisitScreenAndTheSignerSheetGrowByAFifthOfTheDesktopsText) {
    const double scale = systemTextScale();
    // With the variable set, the scale must follow from it: 192 dots per inch over the usual 96
    // gives 2.0. This catches a run in which the setting did not take effect and the size checks
    // would prove little.
    if (qEnvironmentVariableIsSet("QT_FONT_DPI")) {
        ASSERT_DOUBLE_EQ(scale, qEnvironmentVariableIntValue("QT_FONT_DPI") / 96.0);
    }
    // Turns points into the pixels actually drawn. At scale 1, a 22.5 point font gives 22.5 * 96 /
    // 72 = 30 pixels. The desktop enlarges points itself, so at scale 2 the font must be set to
    // fewer points for the growth to stay damped.
    const auto expectDrawn = [&](const QFont& font, double pixels, const char* view) {
        EXPECT_NEAR(font.pointSizeF() * 96.0 * scale / 72.0, pixels * accessibilityTextScale(scale, 0.2),
                    0.01)
            << view;
    };
    VisitPathCompleteVisit* screen = openCompleteVisit();
    ASSERT_NE(screen, nullptr);
    expectDrawn(screen->patientLabel()->font(), 30, "patient");
    // Found by object name, since the screen has no accessor for it here. Renaming the object
    // makes this lookup return null.
    auto* action = screen->findChild<QPushButton*>(QStringLiteral("visitSchedulesAction"));
    ASSERT_NE(action, nullptr);
    expectDrawn(action->font(), 14, "visit schedules action");

    click(screen->receiverCard());
    ASSERT_TRUE(waitForTop(VisitPathCompleteVisitSign::kRouteName));
    auto* signing = top<VisitPathCompleteVisitSign>();
    click(signing->signerButton());
    ActionSheet* sheet = waitForSheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_FALSE(sheet->rows().isEmpty());
    expectDrawn(sheet->rows().first()->font(), 20, "signer row");
    ASSERT_NE(sheet->cancelButton(), nullptr);
    expectDrawn(sheet->cancelButton()->font(), 20, "signer cancel");
    click(sheet->cancelButton());
}

// The schedule list needs no data for this: the font belongs to the delegate and can be read with
// an empty list.
TEST_F(TextDamping, TheScheduleTimeMarkerGrowsByAFifthOfTheDesktopsText) {
    const double scale = systemTextScale();
    if (qEnvironmentVariableIsSet("QT_FONT_DPI")) {
        ASSERT_DOUBLE_EQ(scale, qEnvironmentVariableIntValue("QT_FONT_DPI") / 96.0);
    }
    VisitPathVisitSchedules::show(context());
    ASSERT_TRUE(waitForTop(VisitPathVisitSchedules::kRouteName));
    auto* screen = top<VisitPathVisitSchedules>();
    // The rows are drawn, not built from labels, so the delegate is where their fonts can be read.
    // The cast gives null if the list is handed a delegate of another type.
    const auto* rows = qobject_cast<const VisitScheduleDelegate*>(screen->list()->itemDelegate());
    ASSERT_NE(rows, nullptr);
    const QFont& time = rows->timeFont();
    // The same conversion to drawn pixels as for the complete-visit screen, with 12 pixels as the
    // undamped size; at scale 1 that is a font of 9 points.
    EXPECT_NEAR(time.pointSizeF() * 96.0 * scale / 72.0, 12 * accessibilityTextScale(scale, 0.2), 0.01);
    EXPECT_EQ(time.weight(), QFont::Medium);
}

} // namespace
} // namespace orvo
