// The chat engine's supervision of its connection against the stand-in over TLS: the
// watchdog on a connection stuck in connecting, and the session stopped and started
// again on desktop sleep and wake and on application pause and resume. The waits are
// the application's (7 s watchdog, 10 s wait for a connect under way, 5 s registration
// wait, 3 s reconnect delay) scaled down, in the same order.
#include "database/store/user_store_manager.h"
#include "foundation/async/detached.h"
#include "foundation/lifecycle/app_lifecycle_events.h"
#include "messaging/log/sip_log.h"
#include "support/database_test_support.h"
#include "support/engine_test_support.h"
#include "support/local_service.h"
#include "support/stand_in_engine_test.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <chrono>

namespace orvo {
namespace {

using namespace std::chrono_literals;
using test::await;
using Clock = std::chrono::steady_clock;

constexpr char kWatchdogWarning[] = "SIP connection has been in connecting state for too long";

constexpr std::chrono::milliseconds kWatchdog = 2000ms;
constexpr std::chrono::milliseconds kConnectTimeout = 4000ms;
constexpr std::chrono::milliseconds kPendingConnectWait = 2000ms;
constexpr std::chrono::milliseconds kRegisterTimeout = 500ms;
constexpr std::chrono::milliseconds kReconnectDelay = 500ms;

SipClientEnvironment shortEnvironment() {
    SipClientEnvironment environment = test::engineEnvironment();
    environment.timings = SipTimings{kConnectTimeout, kPendingConnectWait, kRegisterTimeout, kReconnectDelay};
    return environment;
}

// The change-notification queue is another part's; here only its start and stop count.
class CountingChangeNotifications : public ChatEngineChangeNotifications {
public:
    Task<> onMessage(SipJsonMessage) override { co_return; }
    void processCNQueue() override { ++started; }
    void stopProcessingCNQueue() override { ++stopped; }
    int started = 0;
    int stopped = 0;
};

// Starts the engine; the start waits for the connection, so it runs beside the test.
QCoro::Task<> startBeside(ChatManagerSettings settings, ChatEngineDependencies dependencies,
                          std::shared_ptr<bool> ended) {
    try {
        co_await ChatManager::initialize(std::move(settings), std::move(dependencies));
    } catch (...) {
        // A start that never connects may fail; the watchdog is what is looked at.
    }
    *ended = true;
}

class ChatEngineSupervisionTest : public test::StandInEngineTest {
protected:
    ChatManagerSettings shortSettings(int sipsPort) const {
        ChatManagerSettings settings = test::engineSettings(test::alice(), aliceHash, sipsPort);
        settings.connectingWatchdog = kWatchdog;
        return settings;
    }

    void TearDown() override {
        states.cancel();
        StandInEngineTest::TearDown();
    }

    void startEngine() {
        ChatEngineDependencies dependencies;
        dependencies.contacts = std::make_shared<test::EngineContacts>();
        dependencies.keys = std::make_shared<test::EngineKeys>();
        dependencies.changeNotifications = notifications;
        dependencies.environment = shortEnvironment();
        await(ChatManager::initialize(shortSettings(service->sipsPort()), dependencies));
        ASSERT_TRUE(test::waitUntil([] { return ChatManager::isConnected(); }, 15s));
        states = ChatManager::connectionStateStream().listen(
            [this](const SipConnectionState& state) { seen.emplace_back(Clock::now(), state.status); });
    }

    bool registered() {
        const Json registrations = service->sipRegistrations();
        const std::string text = registrations.dump();
        return text.find("1001") != std::string::npos;
    }

    int statesSeen(SipConnectionStatus status) const {
        return static_cast<int>(std::count_if(
            seen.begin(), seen.end(), [status](const auto& entry) { return entry.second == status; }));
    }

    std::shared_ptr<CountingChangeNotifications> notifications =
        std::make_shared<CountingChangeNotifications>();
    Subscription states;
    std::vector<std::pair<Clock::time_point, SipConnectionStatus>> seen;
};

TEST_F(ChatEngineSupervisionTest, AConnectionStuckInConnectingIsResumedOnceWhenItsWatchdogExpires) {
    // A server that accepts the connection and never speaks: the TLS handshake stalls
    // until the resume's wait for the connect under way gives up.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    std::vector<QTcpSocket*> held;
    QObject::connect(&silent, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* socket = silent.nextPendingConnection()) {
            held.push_back(socket);
        }
    });
    test::LogCapture log;
    const auto warnings = [&] { return log.count(QString::fromLatin1(kWatchdogWarning), AppLogLevel::warn); };
    states = ChatManager::connectionStateStream().listen(
        [this](const SipConnectionState& state) { seen.emplace_back(Clock::now(), state.status); });
    ChatEngineDependencies dependencies;
    dependencies.contacts = std::make_shared<test::EngineContacts>();
    dependencies.keys = std::make_shared<test::EngineKeys>();
    dependencies.changeNotifications = notifications;
    dependencies.environment = shortEnvironment();
    // The start waits for the connection, so it runs beside the test.
    auto startEnded = std::make_shared<bool>(false);
    runDetached(startBeside(shortSettings(silent.serverPort()), dependencies, startEnded),
                QStringLiteral("Starting the engine"));

    ASSERT_TRUE(test::waitUntil([&] { return warnings() > 0; }, kWatchdog + 10s));
    const Clock::time_point fired = Clock::now();
    Clock::time_point enteredConnecting{};
    for (const auto& [at, status] : seen) {
        if (status == SipConnectionStatus::connecting && enteredConnecting == Clock::time_point{}) {
            enteredConnecting = at;
        }
    }
    ASSERT_NE(enteredConnecting, Clock::time_point{});
    EXPECT_GE(fired - enteredConnecting, kWatchdog - 100ms) << "not before the watchdog's time of connecting";
    EXPECT_LT(fired - enteredConnecting, kWatchdog + 2500ms);
    // One expiry, one resume: the watchdog is one-shot.
    test::waitUntil([] { return false; }, kPendingConnectWait / 2);
    EXPECT_EQ(warnings(), 1);
    test::waitUntil([&] { return *startEnded; }, 30s);
    for (QTcpSocket* socket : held) {
        socket->abort();
    }
}

TEST_F(ChatEngineSupervisionTest, ConnectingThatEndsBeforeTheWatchdogCancelsIt) {
    test::LogCapture log;
    startEngine();
    // The registrar stops answering and drops the connection: the session reconnects,
    // waits for its registration, gives up and tries again, over and over.
    service->configureSip(Json{{"silent", true}, {"drop_connections", true}});
    ASSERT_TRUE(test::waitUntil([this] { return statesSeen(SipConnectionStatus::connecting) >= 3; }, 40s));
    EXPECT_EQ(log.count(QString::fromLatin1(kWatchdogWarning), AppLogLevel::warn), 0)
        << "each connecting period re-arms the full watchdog and ends before it";

    // Answering again: the engine ends connected and no watchdog fires any more.
    service->configureSip(Json{{"silent", false}});
    ASSERT_TRUE(test::waitUntil([] { return ChatManager::isConnected(); }, 45s));
    test::waitUntil([] { return false; }, kWatchdog + 1s);
    EXPECT_EQ(log.count(QString::fromLatin1(kWatchdogWarning), AppLogLevel::warn), 0);
    EXPECT_TRUE(ChatManager::isConnected());
}

TEST_F(ChatEngineSupervisionTest, SleepStopsTheSessionAndWakeStartsItAgain) {
    startEngine();
    ASSERT_TRUE(registered());
    const int startedBefore = notifications->started; // the start drains the queue once

    AppLifecycleEvents::addDesktopEvent(QStringLiteral("sleep"));
    ASSERT_TRUE(test::waitUntil([] { return !ChatManager::isConnected(); }, 15s));
    EXPECT_EQ(notifications->stopped, 1);
    EXPECT_TRUE(test::waitUntil([this] { return !registered(); }, 15s)) << "the registration ended";
    // Asleep, nothing reconnects by itself.
    test::waitUntil([] { return false; }, 3 * kReconnectDelay);
    EXPECT_FALSE(ChatManager::isConnected());

    AppLifecycleEvents::addDesktopEvent(QStringLiteral("woke_up"));
    ASSERT_TRUE(test::waitUntil([] { return ChatManager::isConnected(); }, 30s));
    EXPECT_EQ(notifications->started, startedBefore + 1);
    EXPECT_TRUE(test::waitUntil([this] { return registered(); }, 15s));

    // A connection that survived sleep is restarted on wake: a new registration.
    const Json before = service->sipRegistrations();
    const int disconnectsBefore = statesSeen(SipConnectionStatus::disconnected);
    AppLifecycleEvents::addDesktopEvent(QStringLiteral("woke_up"));
    ASSERT_TRUE(test::waitUntil([&] { return registered() && service->sipRegistrations() != before; }, 30s))
        << before.dump();
    ASSERT_TRUE(test::waitUntil([] { return ChatManager::isConnected(); }, 30s));
    EXPECT_EQ(notifications->started, startedBefore + 2);
    EXPECT_GT(statesSeen(SipConnectionStatus::disconnected), disconnectsBefore)
        << "the restart's stop is published to the interface";
}

TEST_F(ChatEngineSupervisionTest, AppPauseAndResumeStopAndStartTheSessionAndTheQueue) {
    startEngine();
    const int startedBefore = notifications->started;
    AppLifecycleEvents::lifecycleEventsStream().add(AppLifecycleState::paused);
    ASSERT_TRUE(test::waitUntil([] { return !ChatManager::isConnected(); }, 15s));
    EXPECT_EQ(notifications->stopped, 1);

    AppLifecycleEvents::lifecycleEventsStream().add(AppLifecycleState::resumed);
    ASSERT_TRUE(test::waitUntil([] { return ChatManager::isConnected(); }, 30s));
    EXPECT_EQ(notifications->started, startedBefore + 1);

    // Resumed while connected: nothing is restarted.
    const int disconnectsBefore = statesSeen(SipConnectionStatus::disconnected);
    AppLifecycleEvents::lifecycleEventsStream().add(AppLifecycleState::resumed);
    test::waitUntil([] { return false; }, 3 * kReconnectDelay);
    EXPECT_EQ(statesSeen(SipConnectionStatus::disconnected), disconnectsBefore);
    EXPECT_EQ(notifications->started, startedBefore + 1);
}

} // namespace
} // namespace orvo
