/*
 * Runs the client's whole window against a local service and drives the visit path through it,
 * from sign-in to clock-in, visits and sign-out. Each test calls start(), waits until the window's
 * scope has an auth bloc that reports unauthorized, and only then signs in. Actions go in as
 * clicks on real widgets or as calls on the holders, and results are read from the holders' state
 * and from the number of tracker requests the service received. The location sources are replaced
 * where a test has to control them, and process-wide state is put back after each test.
 */
#include "api/networking/networking.h"
#include "app/app_scope.h"
#include "app/app_steps.h"
#include "app/app_window.h"
#include "auth/auth_bloc.h"
#include "database/service/database_service.h"
#include "database/store/user_store_manager.h"
#include "domain/device/device_info_service.h"
#include "features/shell/home.h"
#include "features/shell/shell_widgets.h"
#include "features/visit_path/modals/visit_path_scheduled_visit_modal.h"
#include "features/visit_path/visit_path_map.h"
#include "features/visit_path/widgets/visit_status_panels.h"
#include "features/visit_path/widgets/visit_timer_widgets.h"
#include "foundation/auth/authorization_events.h"
#include "foundation/crypto/crypto_util.h"
#include "foundation/log/app_log.h"
#include "platform/geo_location_util.h"
#include "ui/navigation/navigator.h"
#include "ui/widgets/interaction.h"

#include "app/window_input.h"

#include "support/database_test_support.h"
#include "support/engine_test_support.h"
#include "support/local_service.h"
#include "support/window_sign_in.h"
#include "ui/ui_test_support.h"
#include "visit_path_fixture.h"

#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using namespace std::chrono_literals;

// The running client's composition root: the visit path's holders follow the real
// sign-in, and a forced sign-out while clocked in stops all reporting until the same
// user signs in again.
class VisitPathAppTest : public ::testing::Test {
protected:
    // All of this has to be in place before start() makes a window: sign-in talks to the local
    // service, whose certificate must already be trusted, and secrets go to memory instead of the
    // machine's store.
    void SetUp() override {
        AuthorizationEventsBlocMixin::resetBusForTesting();
        m_secrets = test::useInMemorySecrets();
        test::trustService(m_service.caCertificatePath(), m_service.fingerprint(), m_service.port());
    }
    void TearDown() override {
        // As the window's quit does: the holders close, their running work ended, before
        // the window and its scope go.
        if (m_window && scopeOf(*m_window) != nullptr) {
            // The scope belongs to the window, so its close is awaited while the window still
            // exists. Both null checks are needed, as a test can stop before start() or before the
            // window has built its scope.
            test::await(scopeOf(*m_window)->close());
        }
        // From here the order is window, user database, app database, then the reset of the
        // service itself, so nothing in the window still uses a database when it closes. The calls
        // after that clear process-wide state that the next test in the same process would
        // otherwise inherit.
        m_window.reset();
        test::await(DatabaseService::closeUserDatabase());
        test::await(DatabaseService::closeAppDatabase());
        DatabaseService::resetForTesting();
        DeviceInfoService::resetForTesting();
        test::forgetInMemorySecrets();
        CryptoUtil::reset();
        UserStoreManager::setSignedInUserId(std::nullopt);
        AuthorizationEventsBlocMixin::resetBusForTesting();
    }

    // Returns a window that has been started but may not be ready: the scope is built by the
    // callback given to appScopeRoot, so callers poll scopeOf() for null before using it. The
    // callbacks capture the fixture, which therefore has to outlive the window.
    AppWindow& start() {
        AppWindow::Options options;
        options.steps = &defaultStartupSteps;
        options.root = appScopeRoot([this] {
            AuthBlocOptions auth;
            auth.device = DeviceInfoService::deviceInfo();
            auth.defaultAppHost = m_service.host();
            // The real holders are made first, and their visit path is checked before it is
            // replaced below. Without that check, the substitute would hide a composition root
            // that had stopped making one.
            AppScope::Holders holders = AppScope::realHolders(std::move(auth));
            EXPECT_TRUE(holders.visitPath) << "the composition root made no visit path";
            // The platform edges: background fixes by hand, notifications recorded.
            holders.visitPath = std::make_unique<VisitPathHolders>(
                m_background, std::make_unique<test::RecordingReminderNotifications>());
            return holders;
        });
        options.exit = [this](int code) { m_exitCode = code; };
        m_window = std::make_unique<AppWindow>(std::move(options));
        m_window->resize(1000, 700);
        m_window->show();
        m_window->start();
        return *m_window;
    }
    // Counts the requests since the fixture's service was created, not since the last call. Tests
    // therefore compare running totals: 1 after clocking in, 3 once a visit has also started and
    // ended, 4 after clocking out.
    std::size_t trackerRequests() { return m_service.requestsTo(QStringLiteral("/update_tracker")).size(); }

    // Members are destroyed in reverse order, so the support directory and the service, declared
    // before the window, outlast it even if TearDown has not released it.
    test::ScratchSupportDir m_support;
    std::shared_ptr<InMemorySecureStorage> m_secrets;
    test::LocalService m_service;
    // Shared with the holders that start() makes, so a test can still deliver fixes and read
    // whether the service is running after handing it over.
    std::shared_ptr<test::FakeBackgroundLocationService> m_background =
        std::make_shared<test::FakeBackgroundLocationService>();
    std::unique_ptr<AppWindow> m_window;
    std::optional<int> m_exitCode;
};

// Clocks in directly on the holder, since the subject here is the session and not the buttons. The
// tracker count then stays at 1 through the sign-out, a late position fix and the second sign-in.
TEST_F(VisitPathAppTest, AForcedSignOutWhileClockedInStopsReportingAndTheNextSignInResumes) {
    AppWindow& window = start();
    ASSERT_TRUE(test::waitUntil([&] { return scopeOf(window) && scopeOf(window)->authBloc(); }, 20s));
    AuthBloc* bloc = scopeOf(window)->authBloc();
    ASSERT_TRUE(test::waitUntil([&] { return bloc->state().status == AuthStateStatus::unauthorized; }, 20s));
    // This pointer is taken before the first sign-in and used until after the second, so the test
    // also relies on the holders staying the same objects across sessions.
    VisitPathHolders* visit = scopeOf(window)->visitPath();
    ASSERT_NE(visit, nullptr);

    const test::EngineAccount alice = test::alice();
    ASSERT_TRUE(test::signInAsPerson(window, alice));
    ASSERT_TRUE(
        test::waitUntil([&] { return visit->visitPath().state().status == StateStatus::success; }, 20s))
        << "the sign-in did not load the visit path";
    test::await(visit->visitPath().clockIn(52.1, 21.1));
    ASSERT_EQ(trackerRequests(), 1u);
    ASSERT_TRUE(visit->clockIn().isTicking());

    bloc->add(AuthEventSignOut{LogoutReason::remoteLogOut, std::nullopt, std::nullopt});
    ASSERT_TRUE(test::waitUntil([&] { return bloc->state().status == AuthStateStatus::unauthorized; }, 20s));
    // The bloc can report unauthorized before the holders have reacted, so the end of ticking and
    // of background location is waited for and not checked at once.
    ASSERT_TRUE(test::waitUntil([&] { return !visit->clockIn().isTicking() && !m_background->running; }));
    EXPECT_EQ(visit->visitPath().state().status, StateStatus::initial);
    // The fix is delivered by hand although the background service has stopped, as one already
    // under way might arrive. It must not become a report.
    m_background->deliver(51.0, 17.0);
    test::drainEvents();
    // Here the wait is meant to run out: it gives a wrongly sent request half a second to reach
    // the service, where an immediate check of the count could pass too early.
    EXPECT_FALSE(test::waitUntil([&] { return trackerRequests() > 1; }, 500ms))
        << "a tracker event went out without a session";

    // The notice of the remote sign-out stands over the sign-in screen until it is pressed away.
    AlertDialog* notice = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (notice = test::topAlert(window.navigator())) != nullptr; }));
    ASSERT_FALSE(notice->buttons().isEmpty());
    test::clickAt(notice->buttons().front());
    ASSERT_TRUE(test::signInAsPerson(window, alice));
    ASSERT_TRUE(test::waitUntil([&] { return visit->clockIn().isTicking(); }, 20s));
    // Ticking and the restored clock-in belong to two different holders, so each gets its own
    // wait.
    ASSERT_TRUE(test::waitUntil([&] { return visit->visitPath().state().clockIn.has_value(); }))
        << "the stored clock-in was not resumed";
    EXPECT_TRUE(visit->clockIn().state().clockedIn);
    EXPECT_EQ(trackerRequests(), 1u) << "resuming sends nothing";
}

// The way into the visit path in the running client, as a caregiver takes it: the
// drawer's entry opens the map before any clock-in; the map clocks in and starts an
// ad-hoc visit through the picker; the bar over the chat tab then appears, leads back
// to the map, whose panel ends the visit at once.
TEST_F(VisitPathAppTest, TheDrawerLeadsToTheMapWhereTheCaregiverClocksInAndRunsAVisit) {
    // The test keeps its own reference to the fake after installing it, because it later holds
    // back a position look-up in the middle of a sign-out. It is installed before start(), so the
    // client finds it from the beginning.
    auto geo = std::make_shared<test::FakeGeoLocationPlatform>();
    // As the desktop's position source answers: clock-in and visits need this level.
    geo->permission = LocationPermission::always;
    geo->current = test::position(52.2297, 21.0122);
    geo->last = geo->current;
    GeoLocationUtil::setPlatform(geo);
    AppWindow& window = start();
    ASSERT_TRUE(test::waitUntil([&] { return scopeOf(window) && scopeOf(window)->authBloc(); }, 20s));
    AuthBloc* bloc = scopeOf(window)->authBloc();
    ASSERT_TRUE(test::waitUntil([&] { return bloc->state().status == AuthStateStatus::unauthorized; }, 20s));
    const test::EngineAccount alice = test::alice();
    ASSERT_TRUE(test::signInAsPerson(window, alice));
    ASSERT_TRUE(test::waitUntil([&] { return scopeOf(window)->home() != nullptr; }, 20s));
    VisitPathHolders* visit = scopeOf(window)->visitPath();
    ASSERT_TRUE(
        test::waitUntil([&] { return visit->visitPath().state().status == StateStatus::success; }, 20s));

    ActiveVisitingPopup* bar = nullptr;
    // The popup counts as visible even while the bar inside it is hidden. Waiting for the popup
    // first means the check below is made on a widget that is in place, not on one that has yet to
    // be shown.
    ASSERT_TRUE(test::waitUntil([&] {
        bar = scopeOf(window)->home()->findChild<ActiveVisitingPopup*>();
        return bar != nullptr && bar->isVisible();
    }));
    EXPECT_FALSE(bar->bar()->isVisible()) << "no bar before clock-in";
    Navigator& navigator = window.navigator();
    const auto topMap = [&]() -> VisitPathMap* {
        // Gives null unless the map is the topmost route, so it serves both to find the map and to
        // prove that it is covered or gone. The waits below call it afresh each time and do not
        // rely on an earlier pointer.
        const Route* top = navigator.top();
        return top != nullptr && top->nameOrEmpty() == VisitPathMap::kRouteName
                   ? qobject_cast<VisitPathMap*>(top->content())
                   : nullptr;
    };

    Home* home = scopeOf(window)->home();
    test::clickAt(home->rail()->button(AppMenuPrimary::more));
    ASSERT_TRUE(test::waitUntil([&] { return home->isDrawerOpen(); }));
    auto* entry = home->drawer()->findChild<QPushButton*>(QStringLiteral("visitPath"));
    ASSERT_NE(entry, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return entry->isVisible(); })) << "the visit path is on at the service";
    EXPECT_EQ(entry->text(), uiText(QStringLiteral("label.title.visit_path")));
    test::clickAt(entry);
    VisitPathMap* map = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        map = topMap();
        return map != nullptr && map->clockInStatus()->clockButton()->isVisible();
    }));
    test::clickAt(map->clockInStatus()->clockButton());
    ASSERT_TRUE(test::waitUntil([&] { return visit->clockIn().state().clockedIn; }, 10s));

    ASSERT_TRUE(test::waitUntil([&] {
        map = topMap();
        return map != nullptr && map->visitingStatus()->visitButton()->isVisible();
    }));
    test::clickAt(map->visitingStatus()->visitButton());
    VisitPathScheduledVisitModal* picker = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const Route* top = navigator.top();
            // findChild looks only at descendants, so it misses a picker that is itself the
            // route's content. The cast below covers that case.
            picker = top != nullptr && top->nameOrEmpty() == VisitPathScheduledVisitModal::kRouteName
                         ? top->content()->findChild<VisitPathScheduledVisitModal*>()
                         : nullptr;
            if (picker == nullptr && top != nullptr) {
                picker = qobject_cast<VisitPathScheduledVisitModal*>(top->content());
            }
            return picker != nullptr && picker->adHocOption()->isVisible();
        },
        10s));
    test::clickAt(picker->adHocOption());
    // Start is pressed only once the ad-hoc choice has registered, so the visit begins with that
    // option selected.
    ASSERT_TRUE(test::waitUntil([&] { return picker->adHocChecked(); }));
    test::clickAt(picker->startButton());
    ASSERT_TRUE(test::waitUntil([&] { return visit->clockIn().state().visitingActive; }, 10s));

    // Back on the chat tab, the bar leads to the map again.
    ASSERT_TRUE(test::waitUntil([&] { return topMap() != nullptr; }));
    // Takes the map off the navigator so that the bar's timer is the only thing that can bring it
    // back in the next steps.
    navigator.removeRoute(navigator.topRoute());
    ASSERT_TRUE(test::waitUntil([&] { return bar->bar()->isVisible() && topMap() == nullptr; }));
    test::clickAt(bar->toolbar()->timer());
    ASSERT_TRUE(test::waitUntil([&] {
        map = topMap();
        return map != nullptr && map->visitingStatus()->visitButton()->isVisible();
    }));
    // The same button that opened the picker now ends the visit, because one is active; no dialog
    // is expected in between.
    test::clickAt(map->visitingStatus()->visitButton());
    ASSERT_TRUE(test::waitUntil([&] { return !visit->clockIn().state().visitingActive; }, 10s));
    // The reports follow the local change.
    ASSERT_TRUE(test::waitUntil([&] { return trackerRequests() >= 3; }, 10s));
    // The wait above accepts three or more, so this exact check is what catches a surplus report.
    EXPECT_EQ(trackerRequests(), 3u) << "clock-in, start-visit and end-visit";
    navigator.removeRoute(navigator.topRoute());
    ASSERT_TRUE(test::waitUntil([&] { return topMap() == nullptr; }));

    // The drawer's sign-out clocks out first; declining the sign-out keeps the session.
    const auto pressInTopAlert = [&](const QString& key) {
        QPushButton* found = nullptr;
        EXPECT_TRUE(test::waitUntil([&] {
            // Cleared on each poll, so a button found in an alert that has since closed is never
            // clicked. Buttons are matched by their translated text without regard to case, and
            // hidden ones are skipped.
            found = nullptr;
            if (AlertDialog* alert = test::topAlert(navigator)) {
                for (QPushButton* button : alert->buttons()) {
                    if (button->text().compare(uiText(key), Qt::CaseInsensitive) == 0 &&
                        button->isVisible()) {
                        found = button;
                    }
                }
            }
            return found != nullptr;
        })) << key.toStdString();
        // A failed EXPECT does not leave the lambda, so the guard keeps a missing button from
        // being clicked through a null pointer.
        if (found != nullptr) {
            test::clickAt(found);
        }
    };
    // Closed while the position is looked up, the drawer gives up the clock-out with the
    // sign-out: the person stays clocked in and signed in, and nothing else is asked.
    geo->holdPosition = std::make_shared<Completion<>>();
    test::clickAt(home->rail()->button(AppMenuPrimary::more));
    ASSERT_TRUE(test::waitUntil([&] { return home->isDrawerOpen(); }));
    test::clickAt(home->drawer()->findChild<QWidget*>(QStringLiteral("logout")));
    pressInTopAlert(QStringLiteral("cta.visit_path.clock_out"));
    // One held look-up shows that the clock-out is waiting for its position. Closing the drawer
    // before this point would test a different moment.
    ASSERT_TRUE(test::waitUntil([&] { return geo->heldLookUps == 1; }));
    ASSERT_TRUE(test::waitUntil([&] { return test::topAlert(navigator) == nullptr; }));
    test::clickAt(home->findChild<QWidget*>(QStringLiteral("drawerScrim")));
    ASSERT_FALSE(home->isDrawerOpen());
    // The position is released only after the drawer has closed, so the clock-out continues with
    // its sign-out already given up. Dropping the hold afterwards lets the next attempt look up a
    // position without waiting, and draining events gives any wrong follow-up the chance to show
    // itself.
    geo->holdPosition->complete();
    geo->holdPosition.reset();
    test::drainEvents();
    EXPECT_TRUE(visit->clockIn().state().clockedIn);
    EXPECT_EQ(trackerRequests(), 3u) << "no clock-out went out";
    EXPECT_EQ(bloc->state().status, AuthStateStatus::authorized);

    // The given-up sign-out has ended, and the next one asks to clock out again.
    test::clickAt(home->rail()->button(AppMenuPrimary::more));
    ASSERT_TRUE(test::waitUntil([&] { return home->isDrawerOpen(); }));
    test::clickAt(home->drawer()->findChild<QWidget*>(QStringLiteral("logout")));
    pressInTopAlert(QStringLiteral("cta.visit_path.clock_out"));
    ASSERT_TRUE(test::waitUntil([&] { return !visit->clockIn().state().clockedIn; }, 10s));
    // The fourth report is the clock-out, sent before the sign-out question is answered. Declining
    // it next must leave the session authorized although the clock-out stands.
    ASSERT_TRUE(test::waitUntil([&] { return trackerRequests() >= 4; }, 10s));
    pressInTopAlert(QStringLiteral("cta.no"));
    ASSERT_TRUE(test::waitUntil([&] { return test::topAlert(navigator) == nullptr; }));
    EXPECT_EQ(bloc->state().status, AuthStateStatus::authorized);
    test::drainEvents();
    // The platform is process-wide, so the fake is removed before the next test.
    GeoLocationUtil::setPlatform(nullptr);
}

// A machine whose location service is missing (no position daemon on the system bus, and no
// fixed position given): opening the map and pressing Clock in both show the dialog that asks
// for location access, and nothing is clocked in or reported; the button can be pressed again.
TEST_F(VisitPathAppTest, WithoutALocationServiceClockInAsksForLocationAccessAndClocksNothingIn) {
    const QTemporaryDir nowhere;
    // The address names a socket in an empty temporary directory, so connecting to the system bus
    // fails. It is set before start(), together with the removal of the fixed position and of any
    // installed platform.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + nowhere.filePath(QStringLiteral("no-bus"))).toUtf8());
    qunsetenv(GeoLocationPlatform::kFixedPositionVariable);
    GeoLocationUtil::setPlatform(nullptr);
    AppWindow& window = start();
    ASSERT_TRUE(test::waitUntil([&] { return scopeOf(window) && scopeOf(window)->authBloc(); }, 20s));
    AuthBloc* bloc = scopeOf(window)->authBloc();
    ASSERT_TRUE(test::waitUntil([&] { return bloc->state().status == AuthStateStatus::unauthorized; }, 20s));
    ASSERT_TRUE(test::signInAsPerson(window, test::alice()));
    ASSERT_TRUE(test::waitUntil([&] { return scopeOf(window)->home() != nullptr; }, 20s));
    VisitPathHolders* visit = scopeOf(window)->visitPath();
    ASSERT_TRUE(
        test::waitUntil([&] { return visit->visitPath().state().status == StateStatus::success; }, 20s));
    Navigator& navigator = window.navigator();
    const auto pressCancelInAccessDialog = [&] {
        QPushButton* cancel = nullptr;
        EXPECT_TRUE(test::waitUntil(
            [&] {
                AlertDialog* alert = test::topAlert(navigator);
                // The title is compared before Cancel is looked up, so some other alert on top
                // cannot be dismissed in place of the location one.
                cancel =
                    alert != nullptr && alert->titleLabel() != nullptr &&
                            alert->titleLabel()->text() ==
                                uiText(QStringLiteral("message.permission.location_always_required.title"))
                        ? test::topAlertButton(navigator, QStringLiteral("cta.cancel"))
                        : nullptr;
                return cancel != nullptr;
            },
            10s))
            << "no dialog asked for location access";
        if (cancel != nullptr) {
            // An ASSERT here ends only the lambda, not the test; the steps after the call still
            // run.
            ASSERT_TRUE(test::waitPressable(cancel));
            test::clickAt(cancel);
            ASSERT_TRUE(test::waitUntil([&] { return test::topAlert(navigator) == nullptr; }));
        }
    };

    Home* home = scopeOf(window)->home();
    test::clickAt(home->rail()->button(AppMenuPrimary::more));
    ASSERT_TRUE(test::waitUntil([&] { return home->isDrawerOpen(); }));
    auto* entry = home->drawer()->findChild<QPushButton*>(QStringLiteral("visitPath"));
    ASSERT_NE(entry, nullptr);
    ASSERT_TRUE(test::waitPressable(entry));
    test::clickAt(entry);
    // Opening the map raises the dialog by itself, before any press of the clock button, and it
    // has to be dismissed before the map can be used.
    pressCancelInAccessDialog();
    VisitPathMap* map = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        const Route* top = navigator.top();
        map = top != nullptr && top->nameOrEmpty() == VisitPathMap::kRouteName
                  ? qobject_cast<VisitPathMap*>(top->content())
                  : nullptr;
        return map != nullptr;
    }));
    // Two rounds are needed: the second shows that a refused clock-in leaves the button usable.
    // Waiting for the busy state to end keeps the second press from landing while the first is
    // still being handled.
    for (int press = 0; press < 2; ++press) {
        SCOPED_TRACE(press + 1);
        QWidget* clock = map->clockInStatus()->clockButton();
        ASSERT_TRUE(test::waitPressable(clock));
        test::clickAt(clock);
        pressCancelInAccessDialog();
        EXPECT_TRUE(test::waitUntil([&] { return !map->clockInStatus()->isBusy(); }));
    }
    // Pending events run first, so a clock-in or report still queued would be seen by the checks
    // below.
    test::drainEvents();
    EXPECT_FALSE(visit->clockIn().state().clockedIn);
    EXPECT_EQ(trackerRequests(), 0u);
    // Environment variables last for the whole process, so the false bus address is removed for
    // later tests.
    qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

} // namespace
} // namespace orvo
