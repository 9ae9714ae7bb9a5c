// The settings menu in the running client: opened from the drawer's entry, it starts on
// the general page; its log-out row ends a running clock-in before the sign-out
// question, sends a scheduled visit to its completion screen first, and stops without a
// position. Input goes through the window at the control's position.
#include "features/settings/settings_app_fixture.h"
#include "features/settings/settings_list.h"
#include "features/visit_path/visit_path_complete_visit.h"
#include "ui/widgets/buttons.h"

#include <QApplication>
#include <QLabel>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using namespace std::chrono_literals;

class SettingsMenuAppTest : public test::SettingsAppTest {};

// Presses the log-out row twice in one session: "no" must leave the user signed in on the settings
// list, and "yes" must then end the session with userAction as its reason.
TEST_F(SettingsMenuAppTest, TheMenuOpensOnGeneralAndLogOutWithoutAClockInAsksAtOnce) {
    startSignedIn();
    SettingsList* menu = openMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->selected(), SettingsMenuItem::general);
    EXPECT_TRUE(menu->row(SettingsMenuItem::general)->isSelected());
    EXPECT_EQ(menu->currentPage()->objectName(), QStringLiteral("SettingsGeneral"));
    // Selection is exclusive: picking security must also take the mark off general.
    test::clickAt(menu->row(SettingsMenuItem::security));
    EXPECT_EQ(menu->currentPage()->objectName(), QStringLiteral("SettingsSecurity"));
    EXPECT_TRUE(menu->row(SettingsMenuItem::security)->isSelected());
    EXPECT_FALSE(menu->row(SettingsMenuItem::general)->isSelected());

    test::clickAt(menu->logOutRow());
    AlertDialog* question = waitForAlert();
    EXPECT_TRUE(alertText(question).contains(uiText(QStringLiteral("message.logout_warning.message"))));
    answer(question, QStringLiteral("cta.no"));
    EXPECT_EQ(m_bloc->state().status, AuthStateStatus::authorized);
    EXPECT_EQ(topName(), SettingsList::kRoute.name());

    test::clickAt(menu->logOutRow());
    answer(waitForAlert(), QStringLiteral("cta.yes"));
    // The sign-out goes on after the click returns, so the state is polled.
    ASSERT_TRUE(
        test::waitUntil([&] { return m_bloc->state().status == AuthStateStatus::unauthorized; }, 20s));
    EXPECT_EQ(m_bloc->state().logoutReason, LogoutReason::userAction);
    EXPECT_TRUE(trackerEvents().empty()) << "nothing of the visit path is sent without a clock-in";
}

// Follows the button's text through one sync: contacts, syncing, contacts again. The spinner must
// exist in the middle phase and be absent before it.
TEST_F(SettingsMenuAppTest, ASyncShowsItsSpinnerWhileItRunsAndSaysOnceWhenDone) {
    startSignedIn();
    SettingsList* menu = openMenu();
    ASSERT_NE(menu, nullptr);
    const auto syncText = [&] { return menu->syncButton()->text(); };
    // A sync begun by the sign-in may still be running; pressing the button before it ends would
    // mix the two.
    ASSERT_TRUE(
        test::waitUntil([&] { return syncText() == uiText(QStringLiteral("cta.sync_contacts")); }, 20s))
        << "the sign-in's own sync ended";
    EXPECT_EQ(menu->syncButton()->findChild<QWidget*>(QStringLiteral("settingsSyncSpinner")), nullptr);
    // Adds 1 for a visible toast with this exact text and 0 for other widgets, so two toasts at
    // the same time would give 2 and not pass as one.
    const auto syncedToasts = [] {
        int shown = 0;
        for (QWidget* widget : QApplication::allWidgets()) {
            const auto* label = qobject_cast<QLabel*>(widget);
            shown += label != nullptr && label->objectName() == QStringLiteral("ToastMessage") &&
                     label->isVisible() && label->text() == uiText(QStringLiteral("cta.contacts_synced"));
        }
        return shown;
    };
    // Holds the contacts answer back for 1.5 seconds, long enough for the polling to catch the
    // syncing text and the spinner.
    m_service.configure(Json{{"delay_ms", {{"/profile/paginated_contacts", 1500}}}});
    test::clickAt(menu->syncButton());
    ASSERT_TRUE(test::waitUntil([&] { return syncText() == uiText(QStringLiteral("cta.syncing")); }));
    test::drainEvents();
    QWidget* spinner = menu->syncButton()->findChild<QWidget*>(QStringLiteral("settingsSyncSpinner"));
    ASSERT_NE(spinner, nullptr) << "a small spinner goes before the text";
    EXPECT_TRUE(spinner->isVisible());
    ASSERT_TRUE(
        test::waitUntil([&] { return syncText() == uiText(QStringLiteral("cta.sync_contacts")); }, 20s));
    EXPECT_TRUE(test::waitUntil([&] { return syncedToasts() == 1; })) << "a finished sync says so once";
    m_service.configure(Json{{"delay_ms", Json::object()}});
}

// Two dialogs come in turn: the clock-in warning, then the ordinary sign-out question. Answering
// "no" to the second keeps the session, yet the clock-out already made stands.
TEST_F(SettingsMenuAppTest, LogOutWhileClockedInClocksOutBeforeTheQuestion) {
    startSignedIn();
    // Clocks in through the visit path directly, with given coordinates, so the test does not
    // depend on the clock-in screens.
    test::await(m_visit->visitPath().clockIn(52.1, 21.1));
    ASSERT_TRUE(m_visit->clockIn().state().clockedIn);
    SettingsList* menu = openMenu();
    test::clickAt(menu->logOutRow());
    AlertDialog* warning = waitForAlert();
    EXPECT_TRUE(
        alertText(warning).contains(uiText(QStringLiteral("message.visit_path.logout_warning.message"))));
    answer(warning, QStringLiteral("cta.visit_path.clock_out"));
    // waitForAlert passes over the progress dialog, so this is the question that follows the
    // clock-out.
    AlertDialog* question = waitForAlert();
    ASSERT_TRUE(alertText(question).contains(uiText(QStringLiteral("message.logout_warning.message"))));
    EXPECT_TRUE(sawEvent("clock-out")) << "the clock-out reached the server before the question";
    EXPECT_FALSE(m_visit->clockIn().state().clockedIn);
    answer(question, QStringLiteral("cta.no"));
    EXPECT_EQ(m_bloc->state().status, AuthStateStatus::authorized);
}

TEST_F(SettingsMenuAppTest, LogOutDuringAnAdHocVisitEndsTheVisitThenClocksOut) {
    startSignedIn();
    // The two -1 arguments make this visit the ad hoc one; the scheduled test passes 77 and 9 in
    // their place.
    test::await(m_visit->visitPath().startVisit(52.1, 21.1, -1, -1));
    // The clock-in state learns of the visit separately from the awaited call, so it is polled
    // before the menu opens.
    ASSERT_TRUE(test::waitUntil([&] { return m_visit->clockIn().state().visitingActive; }));
    SettingsList* menu = openMenu();
    test::clickAt(menu->logOutRow());
    answer(waitForAlert(), QStringLiteral("cta.visit_path.clock_out"));
    AlertDialog* question = waitForAlert();
    ASSERT_TRUE(alertText(question).contains(uiText(QStringLiteral("message.logout_warning.message"))));
    // Kept in one local vector: each call to trackerEvents returns a new one, and iterators from
    // different vectors cannot be compared.
    const auto events = trackerEvents();
    const auto end = std::find(events.begin(), events.end(), "end-visit");
    const auto out = std::find(events.begin(), events.end(), "clock-out");
    ASSERT_NE(end, events.end());
    ASSERT_NE(out, events.end());
    EXPECT_LT(end, out) << "the visit ends before the clock-out";
    EXPECT_FALSE(m_visit->visitPath().state().visiting.has_value());
    answer(question, QStringLiteral("cta.no"));
}

TEST_F(SettingsMenuAppTest, LogOutDuringAScheduledVisitOpensItsCompletionAndStaysSignedIn) {
    startSignedIn();
    test::await(m_visit->visitPath().startVisit(52.1, 21.1, 77, 9));
    ASSERT_TRUE(test::waitUntil([&] { return m_visit->clockIn().state().visitingActive; }));
    // Starting the visit may itself send events, so the count is taken afterwards and compared for
    // equality at the end.
    const std::size_t before = trackerEvents().size();
    SettingsList* menu = openMenu();
    test::clickAt(menu->logOutRow());
    // The same answer as in the ad hoc case leads elsewhere here: an alert about the active visit,
    // then its completion screen, with the clock-in left running.
    answer(waitForAlert(), QStringLiteral("cta.visit_path.clock_out"));
    AlertDialog* alert = waitForAlert();
    EXPECT_TRUE(alertText(alert).contains(uiText(QStringLiteral("message.visit_path.visit_active.message"))));
    answer(alert, QStringLiteral("cta.ok"));
    // The shipped signature screens, not a stand-in route.
    ASSERT_TRUE(test::waitUntil([&] { return topName() == VisitPathCompleteVisit::kRouteName; }));
    EXPECT_NE(qobject_cast<VisitPathCompleteVisit*>(topRoute()->content()), nullptr);
    EXPECT_EQ(trackerEvents().size(), before) << "no clock-out is sent";
    EXPECT_TRUE(m_visit->clockIn().state().clockedIn);
    EXPECT_EQ(m_bloc->state().status, AuthStateStatus::authorized);
}

// Without a fix only the location alert comes, and nothing is clocked out.
TEST_F(SettingsMenuAppTest, LogOutWhileClockedInWithoutAPositionShowsOnlyTheLocationAlert) {
    startSignedIn();
    // The coordinates are passed in, so the clock-in works without the geo platform; the log-out
    // is what needs a position from it.
    test::await(m_visit->visitPath().clockIn(52.1, 21.1));
    // Both the current and the last known position are cleared, so no older fix can stand in.
    m_geo->current.reset();
    m_geo->last.reset();
    SettingsList* menu = openMenu();
    test::clickAt(menu->logOutRow());
    answer(waitForAlert(), QStringLiteral("cta.visit_path.clock_out"));
    AlertDialog* alert = waitForAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(
        alertText(alert).contains(uiText(QStringLiteral("message.visit_path.location_error.message"))))
        << alertText(alert).toStdString();
    answer(alert, QStringLiteral("cta.ok"));
    test::drainEvents();
    EXPECT_FALSE(sawEvent("clock-out"));
    EXPECT_TRUE(m_visit->clockIn().state().clockedIn);
    // The settings list must be on top again, which also shows that no sign-out question followed.
    // On failure the message lists the route names.
    EXPECT_EQ(topName(), SettingsList::kRoute.name())
        << m_window->navigator().routeNames().join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(m_bloc->state().status, AuthStateStatus::authorized);
}

} // namespace
} // namespace orvo
