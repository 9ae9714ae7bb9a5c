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

#include "support/database_test_support.h"
#include "support/engine_test_support.h"
#include "support/local_service.h"
#include "support/test_support.h"

#include <QDir>

#include <gtest/gtest.h>

namespace orvo::test {
namespace {

using namespace std::chrono_literals;

class CallsAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        AuthorizationEventsBlocMixin::resetBusForTesting();
        Translations::setInstance(std::make_shared<const Translations>(Translations::bundled()));
        m_secrets = useInMemorySecrets();
        trustService(m_service.caCertificatePath(), m_service.fingerprint(), m_service.port());
    }
    void TearDown() override {
        // As the window's quit does: the holders close, their running work ended, before
        // the window and its scope go.
        if (m_window && m_window->scope() != nullptr) {
            await(m_window->scope()->close());
        }
        m_window.reset();
        await(DatabaseService::closeUserDatabase());
        await(DatabaseService::closeAppDatabase());
        DatabaseService::resetForTesting();
        DeviceInfoService::resetForTesting();
        forgetInMemorySecrets();
        CryptoUtil::reset();
        UserStoreManager::setSignedInUserId(std::nullopt);
        AuthorizationEventsBlocMixin::resetBusForTesting();
        Translations::setInstance(nullptr);
        AppLog::resetForTesting();
    }

    void startSignedIn() {
        AppWindow::Options options;
        options.steps = &defaultStartupSteps;
        options.holders = [this] { return AppScope::clientHolders(m_service.host()); };
        options.exit = [](int) {};
        m_window = std::make_unique<AppWindow>(std::move(options));
        m_window->resize(1200, 800);
        m_window->show();
        m_window->start();
        ASSERT_TRUE(waitUntil([&] { return m_window->scope() && m_window->scope()->authBloc(); }, 20s));
        AuthBloc* bloc = m_window->scope()->authBloc();
        ASSERT_TRUE(waitUntil([&] { return bloc->state().status == AuthStateStatus::unauthorized; }, 20s));
        const EngineAccount alice = test::alice();
        await(bloc->authorizeUser(alice.identifier, false, alice.password, alice.id));
        ASSERT_TRUE(waitUntil([&] { return m_window->scope()->home() != nullptr; }, 20s));
        drainEvents();
    }

    // Each run its own support folder: databases, logs and keys of no other test.
    ScratchSupportDir m_support;
    LocalService m_service;
    std::shared_ptr<InMemorySecureStorage> m_secrets;
    std::unique_ptr<AppWindow> m_window;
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
