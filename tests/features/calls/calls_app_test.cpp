// The running client signed in against the stand-in: the rail's Calls destination opens
// the Calls page over the server's history.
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

#include <QDir>

#include <gtest/gtest.h>

namespace orvo::test {
namespace {

using namespace std::chrono_literals;

class CallsAppTest : public AppWindowTest {
protected:
    void SetUp() override {
        AppWindowTest::SetUp();
        trustService(m_service.caCertificatePath(), m_service.fingerprint(), m_service.port());
    }
    void TearDown() override {
        AppWindowTest::TearDown();
        AuthorizationEventsBlocMixin::resetBusForTesting();
    }

    void startSignedIn() {
        startWindow(m_service, Holders::client, QSize(1200, 800));
        ASSERT_TRUE(signIn(test::alice()));
        drainEvents();
    }

    LocalService m_service;
};

TEST_F(CallsAppTest, TheRailsCallsDestinationShowsTheServersHistory) {
    const Json participants = Json::array(
        {Json{{"orvo_id", 1002},
              {"initiator", true},
              {"status", "left"},
              {"full_name", "Bob"},
              {"created_at", "2026-12-01T09:00:00Z"}},
         Json{{"orvo_id", 1001}, {"initiator", false}, {"status", "noanswer"}, {"full_name", "Alice"}}});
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
    Home* home = m_window->scope()->home();
    clickAt(home->rail()->button(AppMenuPrimary::calls));
    VoiceCallsList* page = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
            page = m_window->findChild<VoiceCallsList*>();
            return page != nullptr && page->isVisible() && page->rows().size() == 1;
        },
        20s));
    EXPECT_EQ(page->rows().front()->call().status, CallStatus::missed);
    for (Brightness b : {Brightness::light, Brightness::dark}) {
        AppTheme::instance().setBrightness(b);
        drainEvents();
        QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
        EXPECT_TRUE(m_window->grab().toImage().save(
            QDir(QStringLiteral(ORVO_SCREENSHOT_DIR))
                .filePath(b == Brightness::light ? "calls_app_light.png" : "calls_app_dark.png")));
    }
    AppTheme::instance().setBrightness(Brightness::light);
}

} // namespace
} // namespace orvo::test
