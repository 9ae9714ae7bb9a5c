#include "foundation/connectivity/connectivity_service.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

class ConnectivityServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        reader = std::make_shared<ManualConnectivityReader>(ConnectivityResult::wifi);
        subscription = ConnectivityService::connectionStatusChangesStream().listen(
            [this](bool up) { changes.push_back(up); });
    }
    void TearDown() override {
        subscription.cancel();
        ConnectivityService::resetForTesting();
    }
    std::shared_ptr<ManualConnectivityReader> reader;
    std::vector<bool> changes;
    Subscription subscription;
};

TEST_F(ConnectivityServiceTest, BroadcastsChangesOnlyAndReadsTheFirstKindQuietly) {
    EXPECT_FALSE(ConnectivityService::isConnected()); // before initialize
    test::LogCapture logs;
    test::await(ConnectivityService::initialize(reader));
    test::drainEvents();
    EXPECT_TRUE(ConnectivityService::isConnected());
    EXPECT_TRUE(changes.empty());
    EXPECT_TRUE(logs.records().isEmpty());

    reader->notify(ConnectivityResult::wifi); // unchanged: ignored
    reader->notify(ConnectivityResult::none);
    reader->notify(ConnectivityResult::ethernet);
    reader->notify(ConnectivityResult::mobile); // between two connected kinds: true again
    test::drainEvents();
    EXPECT_EQ(changes, (std::vector<bool>{false, true, true}));
    EXPECT_EQ(logs.count(QStringLiteral("Device connection changed: wifi -> none"), AppLogLevel::info), 1);
    EXPECT_EQ(logs.count(QStringLiteral("Device connection changed: "), AppLogLevel::info), 3);
}

TEST_F(ConnectivityServiceTest, CheckConnectionCatchesAChangeThePlatformDidNotNotify) {
    test::await(ConnectivityService::initialize(reader));
    reader->setSilently(ConnectivityResult::none);
    test::LogCapture logs;
    EXPECT_FALSE(test::await(ConnectivityService::checkConnection()));
    EXPECT_FALSE(test::await(ConnectivityService::checkConnection()));
    test::drainEvents();
    EXPECT_EQ(changes, (std::vector<bool>{false}));
    EXPECT_EQ(logs.count(QStringLiteral("Device connection changed: wifi -> none"), AppLogLevel::info), 1);
}

TEST_F(ConnectivityServiceTest, ServerProbe) {
    test::await(ConnectivityService::initialize(reader));
    int probes = 0;
    bool answer = true;
    bool fails = false;
    ConnectivityService::setServerProbe([&](QString) -> QCoro::Task<bool> {
        ++probes;
        if (fails) {
            throw std::runtime_error("refused");
        }
        co_return answer;
    });
    test::LogCapture logs;
    EXPECT_TRUE(test::await(ConnectivityService::isServerAvailable(QStringLiteral("https://127.0.0.1:1"))));
    EXPECT_EQ(
        logs.count(QStringLiteral("Checking server connection to https://127.0.0.1:1"), AppLogLevel::info),
        1);
    fails = true;
    EXPECT_FALSE(test::await(ConnectivityService::isServerAvailable(QStringLiteral("https://127.0.0.1:1"))));
    EXPECT_EQ(
        logs.count(QStringLiteral("Tried to check server connection and received error"), AppLogLevel::warn),
        1);

    // Without a network: false at once, no request, no log line.
    reader->notify(ConnectivityResult::none);
    logs.clear();
    EXPECT_FALSE(test::await(ConnectivityService::isServerAvailable(QStringLiteral("https://127.0.0.1:1"))));
    EXPECT_EQ(probes, 2);
    EXPECT_TRUE(logs.records().isEmpty());
}

} // namespace
} // namespace orvo
