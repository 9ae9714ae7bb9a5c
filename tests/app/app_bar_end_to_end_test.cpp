#include "api/networking/networking.h"
#include "app/engine_catch_up_feed.h"
#include "app/window_input.h"
#include "database/store/user_store_manager.h"
#include "domain/json/json.h"
#include "engine/chat_manager.h"
#include "features/shell/home.h"
#include "features/shell/lazy_indexed_stack.h"
#include "foundation/connectivity/connectivity_service.h"
#include "foundation/crypto/crypto_util.h"
#include "foundation/i18n/translations.h"
#include "messaging/catchup/catch_up_coordinator.h"
#include "messaging/log/sip_log.h"
#include "support/database_test_support.h"
#include "support/engine_test_support.h"
#include "support/local_service.h"
#include "support/stand_in_engine_test.h"
#include "support/test_support.h"
#include "ui/frames/screen_frames.h"
#include "ui/navigation/navigator.h"
#include "ui/status/app_bar_status.h"
#include "ui/ui_test_support.h"

#include <QDir>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::await;
using namespace std::chrono_literals;

// The home's app bars over the real feed: the engine against the stand-in's REST
// side and its SIP registrar, the catch-up of messages the stand-in kept.
class AppBarEndToEndTest : public test::StandInEngineTest {
protected:
    void SetUp() override {
        // The screenshots show the English texts, not their keys.
        StandInEngineTest::SetUp();
    }

    void TearDown() override {
        window.navigator->popUntilIsFirst();
        test::drainEvents();
        delete home.data();
        feed.reset();
        StandInEngineTest::TearDown();
    }

    void showHome() {
        Home::Options options;
        options.userName = QStringLiteral("Alice Adams");
        options.catchUp = feed.get();
        options.navigator = window.navigator;
        home = new Home(options);
        window.navigator->push(RouteSettings{QStringLiteral("home"), std::nullopt}, home.get());
        test::drainEvents();
    }

    void startEngine() {
        ChatManagerSettings settings = test::engineSettings(test::alice(), aliceHash, service->sipsPort());
        ChatEngineDependencies dependencies;
        dependencies.contacts = contacts;
        dependencies.keys = keys;
        dependencies.catchUp = catchUp;
        dependencies.environment = test::engineEnvironment();
        await(ChatManager::initialize(settings, dependencies));
    }

    PrimaryScaffold* chatTab() const { return qobject_cast<PrimaryScaffold*>(home->tabs()->currentWidget()); }
    AppUserAvatarWithCatchUpState* avatar() const {
        return qobject_cast<AppUserAvatarWithCatchUpState*>(home->rail()->avatar());
    }
    ConnectionButton* cloud() const { return chatTab()->findChild<ConnectionButton*>(); }

    void screenshot(const QString& file) {
        QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
        test::drainEvents();
        ASSERT_TRUE(
            window.window.grab().toImage().save(QDir(QStringLiteral(ORVO_SCREENSHOT_DIR)).filePath(file)));
    }

    std::shared_ptr<test::EngineKeys> keys = std::make_shared<test::EngineKeys>();
    std::shared_ptr<test::EngineContacts> contacts = std::make_shared<test::EngineContacts>();
    std::shared_ptr<CatchUpCoordinator> catchUp = std::make_shared<CatchUpCoordinator>();
    test::NavigatorWindow window{QSize(1100, 700)};
    std::unique_ptr<EngineCatchUpFeed> feed = std::make_unique<EngineCatchUpFeed>();
    QPointer<Home> home;
};

TEST_F(AppBarEndToEndTest, TheAppBarFollowsTheEngineFromStartThroughCatchUpToPauseAndLoss) {
    showHome();
    ASSERT_NE(chatTab(), nullptr) << "the chat tab is framed with the app bar";
    ASSERT_NE(avatar(), nullptr);
    ASSERT_NE(cloud(), nullptr);
    // Before the engine exists: red cloud, red sync-problem badge, no ring arcs.
    EXPECT_FALSE(feed->hasEngine());
    EXPECT_EQ(cloud()->status(), KitConnectionStatus::disconnected);
    EXPECT_EQ(cloud()->color(), QColor(0xED4B44));
    EXPECT_FALSE(avatar()->badge()->isHidden());
    EXPECT_EQ(avatar()->badge()->status(), SyncStatus::interrupted);
    EXPECT_EQ(avatar()->rings()->messagesFraction(), 0);
    screenshot(QStringLiteral("app_bar_no_engine.png"));

    // Signed in and registered: the engine's own connection state turns the cloud green.
    startEngine();
    EXPECT_TRUE(feed->hasEngine());
    ASSERT_TRUE(test::waitUntil([&] { return cloud()->status() == KitConnectionStatus::connected; }, 15s));
    EXPECT_EQ(cloud()->color(), QColor(0x29B100));
    ASSERT_TRUE(test::waitUntil([&] { return !catchUp->isInProgress(); }, 20s));
    screenshot(QStringLiteral("app_bar_connected.png"));
    // The status row lies over the bar's title area: a press on the cloud reaches it,
    // and the pointer resting there shows its state.
    EXPECT_EQ(test::widgetUnder(cloud()), cloud());
    test::hoverAt(cloud());
    ASSERT_TRUE(test::waitUntil([] { return QToolTip::isVisible(); }, 5s));
    EXPECT_EQ(QToolTip::text(), QStringLiteral("Connected"));

    // Away: the stand-in keeps 450 messages; back: the rings fill while they are fetched,
    // then the badge syncs, then nothing is shown.
    await(ChatManager::instance().pauseSip());
    ASSERT_TRUE(test::waitUntil([&] { return cloud()->status() == KitConnectionStatus::disconnected; }, 15s));
    const qint64 base = QDateTime::currentMSecsSinceEpoch() - 600000;
    Json messages = Json::array();
    for (int i = 0; i < 450; ++i) {
        messages.push_back(messagePacket(QStringLiteral("ab-%1").arg(i, 4, 10, QLatin1Char('0')), base + i));
    }
    service->control(QStringLiteral("POST"), QStringLiteral("/__test/catchup/queue"),
                     Json{{"user_id", 1001}, {"messages", messages}, {"statuses", Json::array()}});
    double maxMessages = 0;
    bool sawFetching = false;
    bool sawSyncing = false;
    bool shotFetching = false;
    QMetaObject::Connection watching = QObject::connect(feed.get(), &CatchUpFeed::changed, [&] {
        // The views follow the same signal; read them after they have refreshed.
        QTimer::singleShot(0, [&] {
            if (!home || !avatar()->badge() || avatar()->badge()->isHidden()) {
                return;
            }
            if (avatar()->badge()->status() == SyncStatus::fetching && !avatar()->rings()->isHidden()) {
                sawFetching = true;
                maxMessages = std::max(maxMessages, avatar()->rings()->messagesFraction());
                if (!shotFetching && maxMessages > 0) {
                    shotFetching = true;
                    screenshot(QStringLiteral("app_bar_catch_up_fetching.png"));
                }
            }
            if (avatar()->badge()->status() == SyncStatus::syncing) {
                sawSyncing = true;
            }
        });
    });
    test::clickAt(cloud());
    ASSERT_TRUE(test::waitUntil([&] { return catchUp->isInProgress(); }, 15s))
        << "the cloud resumed the session";
    ASSERT_TRUE(
        test::waitUntil([&] { return !catchUp->isInProgress() && catchUp->progress().isFinished(); }, 60s));
    test::drainEvents();
    QObject::disconnect(watching);
    EXPECT_TRUE(sawFetching);
    EXPECT_GT(maxMessages, 0) << "the messages ring filled";
    EXPECT_TRUE(sawSyncing) << "the badge synced after the fetches";
    EXPECT_EQ(catchUp->progress().processedMessagesCount, 450);
    EXPECT_TRUE(avatar()->badge()->isHidden()) << "a finished catch-up shows no badge";
    EXPECT_TRUE(avatar()->rings()->isHidden());
    EXPECT_EQ(cloud()->status(), KitConnectionStatus::connected);

    // Pressing the green cloud stops the session; the button turns red when the engine says so.
    test::clickAt(cloud());
    ASSERT_TRUE(test::waitUntil([&] { return cloud()->status() == KitConnectionStatus::disconnected; }, 15s));
    EXPECT_EQ(cloud()->color(), QColor(0xED4B44));
    EXPECT_TRUE(ChatManager::hasCurrent()) << "a pause keeps the engine";
    test::clickAt(cloud());
    ASSERT_TRUE(test::waitUntil([&] { return cloud()->status() == KitConnectionStatus::connected; }, 15s));

    // The service goes away: not connected, red.
    service.reset();
    ASSERT_TRUE(test::waitUntil([&] { return cloud()->status() != KitConnectionStatus::connected; }, 30s));
    EXPECT_NE(cloud()->color(), QColor(0x29B100));
    screenshot(QStringLiteral("app_bar_service_lost.png"));

    // The auth layer's teardown: no engine, the empty progress.
    await(ChatManager::destroy());
    test::drainEvents();
    EXPECT_FALSE(feed->hasEngine());
    EXPECT_EQ(feed->progress(), CatchUpProgressView{});
    EXPECT_EQ(cloud()->status(), KitConnectionStatus::disconnected);
}

} // namespace
} // namespace orvo
