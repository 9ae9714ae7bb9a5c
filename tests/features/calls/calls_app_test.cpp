// The running client signed in against the stand-in: the rail's Calls destination opens
// the Calls page over the server's history.
#include "app/app_scope.h"
#include "app/app_steps.h"
#include "app/app_window.h"
#include "app/window_input.h"
#include "auth/auth_bloc.h"
#include "database/service/database_service.h"
#include "database/store/user_store_manager.h"
#include "domain/device/device_info_service.h"
#include "features/calls/voice_calls_list.h"
#include "features/shell/home.h"
#include "features/shell/shell_widgets.h"
#include "foundation/auth/authorization_events.h"
#include "foundation/crypto/crypto_util.h"
#include "foundation/i18n/translations.h"
#include "foundation/log/app_log.h"
#include "ui/theme/app_theme.h"

#include "support/app_window_fixture.h"
#include "support/database_test_support.h"
#include "support/engine_test_support.h"
#include "support/local_service.h"
#include "support/test_support.h"

#include <QAbstractScrollArea>
#include <QDir>
#include <QStackedWidget>
#include <QWindow>

#include <gtest/gtest.h>

namespace orvo::test {
namespace {

using namespace std::chrono_literals;

// Drives the running client window against a local service and checks that its call history page
// shows what the service holds. Set-up makes the window trust the service, then a test signs in,
// presses the rail's calls button and polls until the page has settled. One test seeds the service
// before signing in, so the first load brings the call; the other waits for the empty view first,
// so that a later row can come from a pull. Both read the page's rows, which hold the status as
// the signed-in user sees it.
class CallsAppTest : public AppWindowTest {
protected:
    void SetUp() override {
        AppWindowTest::SetUp();
        // The service is trusted before startWindow lets the client connect to it; the base set-up
        // has to run first.
        trustService(m_service.caCertificatePath(), m_service.fingerprint(), m_service.port());
    }
    void TearDown() override {
        AppWindowTest::TearDown();
        // The bus is static and outlives the fixture, so it is reset once the base tear-down is
        // through; otherwise the next test would start with this one's sign-in state.
        AuthorizationEventsBlocMixin::resetBusForTesting();
    }

    void startSignedIn() {
        startWindow(m_service, Holders::client, QSize(1200, 800));
        // An ASSERT in a helper returns from the helper alone: a failed sign-in marks the test as
        // failed, and the drain below is skipped.
        ASSERT_TRUE(signIn(test::alice()));
        drainEvents();
    }

    // Builds one closed video call per id, started by Bob (1002) and not answered by Alice (1001).
    // Callers pass the whole history each time, as in {"c-1"} followed by {"c-1", "c-2"}.
    void seedCalls(const std::vector<const char*>& ids) {
        Json data = Json::array();
        for (const char* id : ids) {
            const Json participants = Json::array({Json{{"orvo_id", 1002},
                                                        {"initiator", true},
                                                        {"status", "left"},
                                                        {"full_name", "Bob"},
                                                        {"created_at", "2026-12-01T09:00:00Z"}},
                                                   Json{{"orvo_id", 1001},
                                                        {"initiator", false},
                                                        {"status", "noanswer"},
                                                        {"full_name", "Alice"}}});
            data.push_back(Json{{"id", id},
                                {"type", "rtc_session"},
                                {"attributes",
                                 {{"type", "video"},
                                  {"status", "closed"},
                                  {"initiated_at", "2026-12-01T09:00:00Z"},
                                  {"participants", participants}}}});
        }
        m_service.control(QStringLiteral("POST"), QStringLiteral("/__test/calls/seed"),
                          Json{{"user", 1001}, {"data", data}});
    }
    // A downward drag from the top of the pane's shown page, as a person pulls a list.
    static void pullDown(VoiceCallsList* page) {
        // The empty view and the list are both scroll areas inside the same pane, so one cast
        // serves either; a page of another kind stops the helper here.
        auto* area = qobject_cast<QAbstractScrollArea*>(page->listPane()->currentWidget());
        ASSERT_NE(area, nullptr);
        QWidget* viewport = area->viewport();
        // The events go to the native window in its own coordinates, so they take the same route
        // as real input instead of being handed to the viewport directly.
        QWindow* window = viewport->window()->windowHandle();
        const QPoint from = windowPoint(viewport, QPoint(viewport->width() / 2, 10));
        QTest::mousePress(window, Qt::LeftButton, {}, from);
        // The move in between turns press and release into a drag: 40 pixels down first, then a
        // release 90 pixels below the press.
        QTest::mouseMove(window, from + QPoint(0, 40));
        QTest::mouseRelease(window, Qt::LeftButton, {}, from + QPoint(0, 90));
    }

    LocalService m_service;
};

// The history follows no server notice: pulling the empty view, then the list, down
// brings the calls made since.
TEST_F(CallsAppTest, PullingTheEmptyViewOrTheListDownReloadsTheHistory) {
    startSignedIn();
    Home* home = scopeOf(*m_window)->home();
    clickAt(home->rail()->button(AppMenuPrimary::calls));
    VoiceCallsList* page = nullptr;
    // Waiting for "noCalls" proves that the first load has ended with nothing. Seeding earlier
    // could let that load bring the call, and the pull would prove nothing.
    ASSERT_TRUE(waitUntil(
        [&] {
            page = m_window->findChild<VoiceCallsList*>();
            return page != nullptr && page->isVisible() &&
                   page->listPane()->currentWidget()->objectName() == QStringLiteral("noCalls");
        },
        20s));
    seedCalls({"c-1"});
    pullDown(page);
    ASSERT_TRUE(waitUntil([&] { return page->rows().size() == 1; }, 20s)) << "the empty view reloads";
    // The known call is seeded again beside the new one, so two rows also show that the reload
    // does not list c-1 twice.
    seedCalls({"c-1", "c-2"});
    pullDown(page);
    EXPECT_TRUE(waitUntil([&] { return page->rows().size() == 2; }, 20s)) << "the list reloads";
}

TEST_F(CallsAppTest, TheRailsCallsDestinationShowsTheServersHistory) {
    const Json participants = Json::array(
        {Json{{"orvo_id", 1002},
              {"initiator", true},
              {"status", "left"},
              {"full_name", "Bob"},
              {"created_at", "2026-12-01T09:00:00Z"}},
         Json{{"orvo_id", 1001}, {"initiator", false}, {"status", "noanswer"}, {"full_name", "Alice"}}});
    // Seeded before the sign-in, so the page needs no pull to find the call.
    m_service.control(QStringLiteral("POST"), QStringLiteral("/__test/calls/seed"),
                      Json{{"user", 1001},
                           {"data", Json::array({Json{{"id", "c-1"},
                                                      {"type", "rtc_session"},
                                                      {"attributes",
                                                       {{"type", "video"},
                                                        {"status", "closed"},
                                                        {"initiated_at", "2026-12-01T09:00:00Z"},
                                                        {"participants", participants}}}}})}});
    startSignedIn();
    Home* home = scopeOf(*m_window)->home();
    clickAt(home->rail()->button(AppMenuPrimary::calls));
    VoiceCallsList* page = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
            page = m_window->findChild<VoiceCallsList*>();
            return page != nullptr && page->isVisible() && page->rows().size() == 1;
        },
        20s));
    // The server says "closed", but the row reads the call from Alice's side: she did not start it
    // and her own status is "noanswer", which makes it missed.
    EXPECT_EQ(page->rows().front()->call().status, CallStatus::missed);
    for (Brightness b : {Brightness::light, Brightness::dark}) {
        AppTheme::instance().setBrightness(b);
        // The theme change is let through the event queue before the window is grabbed, so the
        // picture shows the new colours.
        drainEvents();
        QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
        EXPECT_TRUE(m_window->grab().toImage().save(
            QDir(QStringLiteral(ORVO_SCREENSHOT_DIR))
                .filePath(b == Brightness::light ? "calls_app_light.png" : "calls_app_dark.png")));
    }
    // The theme is one instance for the whole process, so light is put back for the tests that
    // follow.
    AppTheme::instance().setBrightness(Brightness::light);
}

} // namespace
} // namespace orvo::test
