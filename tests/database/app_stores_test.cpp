#include "database/database_exceptions.h"
#include "database/database_test_support.h"
#include "database/repositories/app_configs_repository.h"
#include "database/repositories/app_used_pins_repository.h"
#include "database/secrets/database_secret.h"
#include "database/security/pin_hash.h"
#include "database/service/database_service.h"
#include "support/test_support.h"

#include <map>

#include <gtest/gtest.h>

namespace orvo {
namespace {

class AppStoresTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_secrets = test::useInMemorySecrets();
        test::await(DatabaseService::ensureInitialized(true));
    }
    void TearDown() override {
        test::await(DatabaseService::closeAppDatabase());
        DatabaseService::resetForTesting();
        DatabaseSecret::setStorage({});
    }

    static AppConfigEntity config(std::int64_t user, const QString& role) {
        AppConfigEntity entity;
        entity.appRole = role;
        entity.userOrvoId = user;
        entity.appHost = QStringLiteral("https://host.example");
        entity.videoCalls = true;
        return entity;
    }

    test::ScratchSupportDir m_support;
    std::shared_ptr<InMemorySecretStorage> m_secrets;
};

TEST_F(AppStoresTest, AConfigurationUpsertWithoutIdReplacesTheUsersRow) {
    AppConfigEntity first =
        test::await(AppConfigsRepository::upsertAppConfig(config(42, QStringLiteral("staff"))));
    ASSERT_TRUE(first.id.has_value());
    EXPECT_EQ(test::await(AppConfigsRepository::getAppConfig(42)), std::optional<AppConfigEntity>(first));

    AppConfigEntity second =
        test::await(AppConfigsRepository::upsertAppConfig(config(42, QStringLiteral("admin"))));
    ASSERT_TRUE(second.id.has_value());
    EXPECT_NE(second.id, first.id) << "the replaced row has a new id";
    auto stored = test::await(AppConfigsRepository::getAppConfig(42));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->appRole, QStringLiteral("admin"));
    EXPECT_EQ(*stored, second);
    auto rows = test::await(DatabaseService::appDatabase()->database()->rawQuery(
        QStringLiteral("SELECT id FROM app_configs WHERE user_orvo_id = 42")));
    EXPECT_EQ(rows.size(), 1u);

    EXPECT_NE(second, second.copyWith(std::optional<std::int64_t>(999)))
        << "records differing only in id differ";
    test::await(AppConfigsRepository::deleteAppConfig(42));
    EXPECT_FALSE(test::await(AppConfigsRepository::getAppConfig(42)).has_value());
}

TEST_F(AppStoresTest, UsedPinsAreStoredOnceAndOnlyAsSaltedHashes) {
    test::await(AppUsedPinsRepository::upsertUsedPin(QStringLiteral("4711")));
    test::await(AppUsedPinsRepository::upsertUsedPin(QStringLiteral("4711")));
    test::await(AppUsedPinsRepository::upsertUsedPin(QStringLiteral("0815")));
    QStringList stored = test::await(AppUsedPinsRepository::findAllUsedPins());
    ASSERT_EQ(stored.size(), 2) << "a PIN already stored keeps one row";
    for (const QString& hash : stored) {
        EXPECT_FALSE(hash.contains(QStringLiteral("4711")));
        EXPECT_TRUE(hash.startsWith(QStringLiteral("pbkdf2-sha256$120000$")));
    }
    EXPECT_TRUE(PinHash::matches(QStringLiteral("4711"), stored[0]) ||
                PinHash::matches(QStringLiteral("4711"), stored[1]));
    EXPECT_FALSE(PinHash::matches(QStringLiteral("4712"), stored[0]));
    EXPECT_FALSE(PinHash::matches(QStringLiteral("4711"), QStringLiteral("4711")))
        << "a clear text never matches";
    EXPECT_NE(PinHash::hash(QStringLiteral("4711")), PinHash::hash(QStringLiteral("4711")))
        << "each hash has its salt";

    test::await(AppUsedPinsRepository::deleteUsedPin(QStringLiteral("9999")));
    EXPECT_EQ(test::await(AppUsedPinsRepository::findAllUsedPins()).size(), 2);
    test::await(AppUsedPinsRepository::deleteUsedPin(QStringLiteral("4711")));
    stored = test::await(AppUsedPinsRepository::findAllUsedPins());
    ASSERT_EQ(stored.size(), 1);
    EXPECT_TRUE(PinHash::matches(QStringLiteral("0815"), stored.front()));
}

TEST_F(AppStoresTest, AUsersPinIsRemovedThroughTheirLocalSecurityRecord) {
    std::map<std::int64_t, LocalSecurityBean> records;
    LocalSecurityBean withPin;
    withPin.pinSettings.pin = QStringLiteral("2468");
    records[1] = withPin;
    records[2] = LocalSecurityBean{};
    AppUsedPinsRepository::setLocalSecurityReader(
        [&records](std::int64_t id) -> QCoro::Task<std::optional<LocalSecurityBean>> {
            const auto found = records.find(id);
            co_return found == records.end() ? std::nullopt : std::optional(found->second);
        });
    test::await(AppUsedPinsRepository::upsertUsedPin(QStringLiteral("2468")));
    test::await(AppUsedPinsRepository::upsertUsedPin(QStringLiteral("1357")));

    test::LogCapture log;
    for (std::int64_t id : {2, 3}) {
        test::await(AppUsedPinsRepository::deletePinByUserOrvoId(id));
        EXPECT_TRUE(log.contains(QStringLiteral("User %1 has no PIN ").arg(id)));
    }
    EXPECT_EQ(test::await(AppUsedPinsRepository::findAllUsedPins()).size(), 2) << "nothing removed";

    test::await(AppUsedPinsRepository::deletePinByUserOrvoId(1));
    const QStringList left = test::await(AppUsedPinsRepository::findAllUsedPins());
    ASSERT_EQ(left.size(), 1);
    EXPECT_TRUE(PinHash::matches(QStringLiteral("1357"), left.front()));
    for (const QString& record : log.records()) {
        // The body only: the header's time stamp may hold any run of digits.
        const QString body = record.mid(record.indexOf(QStringLiteral("\n-> ")));
        EXPECT_FALSE(body.contains(QStringLiteral("2468"))) << "no PIN in the log";
    }

    AppUsedPinsRepository::setLocalSecurityReader({});
    EXPECT_THROW(test::await(AppUsedPinsRepository::deletePinByUserOrvoId(1)), StateError);
}

TEST(AppConfigEntityTest, MergesAServerAnswer) {
    AppConfigEntity stored;
    stored.id = 3;
    stored.userOrvoId = 42;
    stored.appRole = QStringLiteral("staff");
    stored.appHost = QStringLiteral("https://old.example");
    stored.brandLogoUrl = QStringLiteral("https://logo");
    stored.videoCalls = true;
    stored.faxIntegration = true;

    const ConfigData bare =
        ConfigData::fromMap(Json::parse(R"({"app_role":"admin","primary_color":"#fff"})"));
    const AppConfigEntity kept = stored.copyWithConfigData(bare);
    EXPECT_EQ(kept.id, stored.id);
    EXPECT_EQ(kept.userOrvoId, 42);
    EXPECT_EQ(kept.appRole, QStringLiteral("admin"));
    EXPECT_EQ(kept.appHost, std::nullopt) << "a missing host clears the stored one";
    EXPECT_EQ(kept.brandLogoUrl, stored.brandLogoUrl) << "a missing logo keeps the stored one";
    EXPECT_EQ(kept.primaryColor, std::optional<QString>(QStringLiteral("#fff")));
    EXPECT_TRUE(kept.videoCalls && kept.faxIntegration) << "no features_info keeps every switch";

    const ConfigData withFeatures = ConfigData::fromMap(Json::parse(
        R"({"app_role":"staff","app_host":"https://new","features_info":{"fax_integration":true,"pellary_archive":true,"oncall_groups":true}})"));
    const AppConfigEntity merged = stored.copyWithConfigData(withFeatures);
    EXPECT_EQ(merged.appHost, std::optional<QString>(QStringLiteral("https://new")));
    EXPECT_FALSE(merged.videoCalls) << "a missing key is false";
    EXPECT_TRUE(merged.faxIntegration && merged.pellaryMessageArchiving && merged.onCallGroups);
    EXPECT_FALSE(merged.emrIntegration || merged.ombrixChat);
    EXPECT_THROW(ConfigData::fromMap(Json::parse(R"({"app_host":"x"})")), JsonReadError);
}

TEST_F(AppStoresTest, StoresRefuseWorkWhileTheAppDatabaseIsClosed) {
    test::await(DatabaseService::closeAppDatabase());
    EXPECT_THROW(test::await(AppConfigsRepository::getAppConfig(1)), AppDatabaseClosedException);
    EXPECT_THROW(test::await(AppUsedPinsRepository::upsertUsedPin(QStringLiteral("1234"))),
                 AppDatabaseClosedException);
    EXPECT_EQ(AppDatabaseClosedException().toString(),
              QStringLiteral(
                  "AppDatabaseClosedException: AppDatabase should be initialized before accessing it. Use "
                  "DatabaseService.initialize() to initialize AppDatabase instance."));
}

} // namespace
} // namespace orvo
