// The settings menu in the running client: opened from the drawer's entry, it starts on
// the general page; its log-out row ends a running clock-in before the sign-out
// question, sends a scheduled visit to its completion screen first, and stops without a
// position. Input goes through the window at the control's position.
#include "app/app_steps.h"
#include "app/app_window.h"
#include "app/window_input.h"
#include "auth/auth_bloc.h"
#include "database/service/database_service.h"
#include "database/store/user_store_manager.h"
#include "domain/device/device_info_service.h"
#include "features/app_services/navigator_utils.h"
#include "features/settings/settings_list.h"
#include "features/settings/settings_rows.h"
#include "features/shell/home.h"
#include "features/shell/shell_widgets.h"
#include "features/visit_path/visit_path_fixture.h"
#include "foundation/auth/authorization_events.h"
#include "foundation/crypto/crypto_util.h"
#include "foundation/errors/argument_error.h"
#include "foundation/i18n/translations.h"
#include "foundation/utils/geo_location_util.h"
#include "ui/dialogs/alert_dialog.h"
#include "ui/widgets/interaction.h"

#include "support/database_test_support.h"
#include "support/engine_test_support.h"
#include "support/local_service.h"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using namespace std::chrono_literals;

// The location service with a set answer: a fix, no fix, or a failing service.
class AnsweringGeoPlatform : public test::FakeGeoLocationPlatform {
public:
    QCoro::Task<std::optional<GeoPosition>>
    currentPosition(std::optional<std::chrono::milliseconds>) override {
        if (fails) {
            throw StateError(QStringLiteral("The location service failed (error 1)"));
        }
        co_return current;
    }
    bool fails = false;
};

class SettingsMenuAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        AuthorizationEventsBlocMixin::resetBusForTesting();
        Translations::setInstance(std::make_shared<const Translations>(Translations::bundled()));
        m_secrets = test::useInMemorySecrets();
        test::trustService(m_service.caCertificatePath(), m_service.fingerprint(), m_service.port());
        m_geo->current = test::position(52.2297, 21.0122);
        GeoLocationUtil::setPlatform(m_geo);
        NavigatorUtils::registerRoute(
            QStringLiteral("VisitPathCompleteVisit"),
            [this](const RouteSettings& settings) {
                m_completeVisitArguments = settings.arguments;
                NamedRoute route;
                route.content = new QLabel(QStringLiteral("complete visit"));
                return route;
            },
            this);
    }
    void TearDown() override {
        NavigatorUtils::unregisterRoute(QStringLiteral("VisitPathCompleteVisit"), this);
        m_window.reset();
        test::await(DatabaseService::closeUserDatabase());
        test::await(DatabaseService::closeAppDatabase());
        DatabaseService::resetForTesting();
        DeviceInfoService::resetForTesting();
        GeoLocationUtil::setPlatform(nullptr);
        test::forgetInMemorySecrets();
        CryptoUtil::reset();
        UserStoreManager::setSignedInUserId(std::nullopt);
        AuthorizationEventsBlocMixin::resetBusForTesting();
        Translations::setInstance(nullptr);
    }

    // The client signed in as Alice, the home showing.
    void startSignedIn() {
        AppWindow::Options options;
        options.steps = &defaultStartupSteps;
        options.holders = [this] {
            AuthBlocOptions auth;
            auth.device = DeviceInfoService::deviceInfo();
            auth.defaultAppHost = m_service.host();
            AppScope::Holders holders = AppScope::realHolders(std::move(auth));
            holders.visitPath = std::make_unique<VisitPathHolders>(
                m_background, std::make_unique<test::RecordingReminderNotifications>());
            return holders;
        };
        options.exit = [](int) {};
        m_window = std::make_unique<AppWindow>(std::move(options));
        m_window->resize(1200, 800);
        m_window->show();
        m_window->start();
        ASSERT_TRUE(test::waitUntil([&] { return m_window->scope() && m_window->scope()->authBloc(); }, 20s));
        m_bloc = m_window->scope()->authBloc();
        ASSERT_TRUE(
            test::waitUntil([&] { return m_bloc->state().status == AuthStateStatus::unauthorized; }, 20s));
        const test::EngineAccount alice = test::alice();
        test::await(m_bloc->authorizeUser(alice.identifier, false, alice.password, alice.id));
        ASSERT_TRUE(test::waitUntil([&] { return m_window->scope()->home() != nullptr; }, 20s));
        m_visit = m_window->scope()->visitPath();
        ASSERT_TRUE(test::waitUntil(
            [&] { return m_visit->visitPath().state().status == StateStatus::success; }, 20s));
        test::drainEvents();
    }

    // The drawer's settings entry, pressed through the window.
    SettingsList* openMenu() {
        Home* home = m_window->scope()->home();
        test::clickAt(home->rail()->button(AppMenuPrimary::more));
        EXPECT_TRUE(home->isDrawerOpen());
        test::clickAt(home->drawer()->findChild<QWidget*>(QStringLiteral("settings")));
        SettingsList* menu = nullptr;
        EXPECT_TRUE(test::waitUntil([&] {
            const Route* top = m_window->navigator().top();
            menu = top != nullptr && top->nameOrEmpty() == QStringLiteral("SettingsList")
                       ? top->content()->findChild<SettingsList*>()
                       : nullptr;
            return menu != nullptr && menu->isVisible();
        }));
        test::drainEvents();
        return menu;
    }

    AlertDialog* waitForAlert() {
        AlertDialog* alert = nullptr;
        EXPECT_TRUE(test::waitUntil(
            [&] {
                const Route* top = m_window->navigator().top();
                alert = top != nullptr ? qobject_cast<AlertDialog*>(top->content()) : nullptr;
                if (alert == nullptr && top != nullptr) {
                    alert = top->content()->findChild<AlertDialog*>();
                }
                return alert != nullptr && alert->isVisible();
            },
            10s));
        test::drainEvents();
        return alert;
    }
    void answer(AlertDialog* alert, const QString& key) {
        ASSERT_NE(alert, nullptr);
        for (QPushButton* button : alert->buttons()) {
            if (button->text() == uiText(key)) {
                test::clickAt(button);
                test::drainEvents();
                return;
            }
        }
        FAIL() << "no button " << key.toStdString();
    }
    QString alertText(AlertDialog* alert) {
        QStringList texts;
        for (QLabel* label : alert->findChildren<QLabel*>()) {
            texts << label->text();
        }
        return texts.join(QLatin1Char('\n'));
    }
    std::vector<std::string> trackerEvents() {
        std::vector<std::string> out;
        const Json answer =
            m_service.control(QStringLiteral("GET"), QStringLiteral("/__test/visit_path/events"));
        for (const Json& event : answer["events"]) {
            out.push_back(event["sample"]["event"].get<std::string>());
        }
        return out;
    }
    bool sawEvent(const std::string& name) {
        const auto events = trackerEvents();
        return std::find(events.begin(), events.end(), name) != events.end();
    }

    test::ScratchSupportDir m_support;
    std::shared_ptr<InMemorySecureStorage> m_secrets;
    test::LocalService m_service;
    std::shared_ptr<test::FakeBackgroundLocationService> m_background =
        std::make_shared<test::FakeBackgroundLocationService>();
    std::shared_ptr<AnsweringGeoPlatform> m_geo = std::make_shared<AnsweringGeoPlatform>();
    std::unique_ptr<AppWindow> m_window;
    AuthBloc* m_bloc = nullptr;
    VisitPathHolders* m_visit = nullptr;
    std::optional<Json> m_completeVisitArguments;
};

TEST_F(SettingsMenuAppTest, TheMenuOpensOnGeneralAndLogOutWithoutAClockInAsksAtOnce) {
    startSignedIn();
    SettingsList* menu = openMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->selected(), SettingsMenuItem::general);
    EXPECT_TRUE(menu->row(SettingsMenuItem::general)->isSelected());
    EXPECT_EQ(menu->currentPage()->objectName(), QStringLiteral("SettingsGeneral"));
    test::clickAt(menu->row(SettingsMenuItem::security));
    EXPECT_EQ(menu->currentPage()->objectName(), QStringLiteral("SettingsSecurity"));
    EXPECT_TRUE(menu->row(SettingsMenuItem::security)->isSelected());
    EXPECT_FALSE(menu->row(SettingsMenuItem::general)->isSelected());

    test::clickAt(menu->logOutRow());
    AlertDialog* question = waitForAlert();
    EXPECT_TRUE(alertText(question).contains(uiText(QStringLiteral("message.logout_warning.message"))));
    answer(question, QStringLiteral("cta.no"));
    EXPECT_EQ(m_bloc->state().status, AuthStateStatus::authorized);
    EXPECT_EQ(m_window->navigator().top()->nameOrEmpty(), QStringLiteral("SettingsList"));

    test::clickAt(menu->logOutRow());
    answer(waitForAlert(), QStringLiteral("cta.yes"));
    ASSERT_TRUE(
        test::waitUntil([&] { return m_bloc->state().status == AuthStateStatus::unauthorized; }, 20s));
    EXPECT_EQ(m_bloc->state().logoutReason, LogoutReason::userAction);
    EXPECT_TRUE(trackerEvents().empty()) << "nothing of the visit path is sent without a clock-in";
}

TEST_F(SettingsMenuAppTest, LogOutWhileClockedInClocksOutBeforeTheQuestion) {
    startSignedIn();
    test::await(m_visit->visitPath().clockIn(52.1, 21.1));
    ASSERT_TRUE(m_visit->clockIn().state().clockedIn);
    SettingsList* menu = openMenu();
    test::clickAt(menu->logOutRow());
    AlertDialog* warning = waitForAlert();
    EXPECT_TRUE(
        alertText(warning).contains(uiText(QStringLiteral("message.visit_path.logout_warning.message"))));
    answer(warning, QStringLiteral("cta.visit_path.clock_out"));
    AlertDialog* question = waitForAlert();
    ASSERT_TRUE(alertText(question).contains(uiText(QStringLiteral("message.logout_warning.message"))));
    EXPECT_TRUE(sawEvent("clock-out")) << "the clock-out reached the server before the question";
    EXPECT_FALSE(m_visit->clockIn().state().clockedIn);
    answer(question, QStringLiteral("cta.no"));
    EXPECT_EQ(m_bloc->state().status, AuthStateStatus::authorized);
}

TEST_F(SettingsMenuAppTest, LogOutDuringAnAdHocVisitEndsTheVisitThenClocksOut) {
    startSignedIn();
    test::await(m_visit->visitPath().startVisit(52.1, 21.1, -1, -1));
    ASSERT_TRUE(test::waitUntil([&] { return m_visit->clockIn().state().visitingActive; }));
    SettingsList* menu = openMenu();
    test::clickAt(menu->logOutRow());
    answer(waitForAlert(), QStringLiteral("cta.visit_path.clock_out"));
    AlertDialog* question = waitForAlert();
    ASSERT_TRUE(alertText(question).contains(uiText(QStringLiteral("message.logout_warning.message"))));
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
    const std::size_t before = trackerEvents().size();
    SettingsList* menu = openMenu();
    test::clickAt(menu->logOutRow());
    answer(waitForAlert(), QStringLiteral("cta.visit_path.clock_out"));
    AlertDialog* alert = waitForAlert();
    EXPECT_TRUE(alertText(alert).contains(uiText(QStringLiteral("message.visit_path.visit_active.message"))));
    answer(alert, QStringLiteral("cta.ok"));
    ASSERT_TRUE(test::waitUntil([&] {
        return m_window->navigator().top()->nameOrEmpty() == QStringLiteral("VisitPathCompleteVisit");
    }));
    ASSERT_TRUE(m_completeVisitArguments.has_value());
    EXPECT_TRUE(m_completeVisitArguments->contains("endTime"));
    EXPECT_EQ(trackerEvents().size(), before) << "no clock-out is sent";
    EXPECT_TRUE(m_visit->clockIn().state().clockedIn);
    EXPECT_EQ(m_bloc->state().status, AuthStateStatus::authorized);
}

// Without a fix only the location alert comes, and nothing is clocked out.
TEST_F(SettingsMenuAppTest, LogOutWhileClockedInWithoutAPositionShowsOnlyTheLocationAlert) {
    startSignedIn();
    test::await(m_visit->visitPath().clockIn(52.1, 21.1));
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
    EXPECT_EQ(m_window->navigator().top()->nameOrEmpty(), QStringLiteral("SettingsList"))
        << m_window->navigator().routeNames().join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(m_bloc->state().status, AuthStateStatus::authorized);
}

} // namespace
} // namespace orvo
