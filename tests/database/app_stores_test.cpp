/*
 * Checks the app-wide stores: one configuration row per user, the list of used PINs, the security
 * records kept as JSON secrets, and the merge of a server answer into a stored configuration. The
 * fixture tests drive static repositories over scratch databases, with coroutine results unwrapped
 * by test::await, and look behind the repositories through raw SQL or the in-memory secret
 * storage. Used PINs and local security records meet in one path, where a user id leads to the
 * record and from there to the PIN to remove. Store state is static, so a test without the fixture
 * installs its own storage and resets it afterwards.
 */
#include "database/database_exceptions.h"
#include "database/repositories/app_configs_repository.h"
#include "database/repositories/app_used_pins_repository.h"
#include "database/repositories/security_repository.h"
#include "database/secrets/database_secret.h"
#include "database/security/pin_hash.h"
#include "database/service/database_service.h"
#include "database/store/store_test_support.h"
#include "database/store/user_store_manager.h"
#include "domain/exceptions/typed_exceptions.h"
#include "support/database_test_support.h"
#include "support/test_support.h"

#include <map>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Members are initialised in declaration order, and m_secrets is obtained from m_databases, so the
// databases must stay declared first. GoogleTest builds a new fixture object for each test, which
// gives each test its own pair.
class AppStoresTest : public ::testing::Test {
protected:
    // The id is left unset, which makes an upsert choose the row by user. Everything but the user
    // and the role is constant, so two configurations for user 42 can differ only in role and in
    // the id they are given.
    static AppConfigEntity config(std::int64_t user, const QString& role) {
        AppConfigEntity entity;
        entity.appRole = role;
        entity.userOrvoId = user;
        entity.appHost = QStringLiteral("https://host.example");
        entity.videoCalls = true;
        return entity;
    }

    test::ScratchDatabases m_databases;
    std::shared_ptr<InMemorySecureStorage> m_secrets = m_databases.secrets();
};

TEST_F(AppStoresTest, AConfigurationUpsertWithoutIdReplacesTheUsersRow) {
    AppConfigEntity first =
        test::await(AppConfigsRepository::upsertAppConfig(config(42, QStringLiteral("staff"))));
    ASSERT_TRUE(first.id.has_value());
    // Equality covers the id, so this also shows that the upsert returned the entity as stored,
    // with the id the database assigned.
    EXPECT_EQ(test::await(AppConfigsRepository::getAppConfig(42)), std::optional<AppConfigEntity>(first));

    // User 42 already has a row and the new entity has no id, so the user decides which row is
    // replaced. An id read before such an upsert is stale after it.
    AppConfigEntity second =
        test::await(AppConfigsRepository::upsertAppConfig(config(42, QStringLiteral("admin"))));
    ASSERT_TRUE(second.id.has_value());
    EXPECT_NE(second.id, first.id) << "the replaced row has a new id";
    auto stored = test::await(AppConfigsRepository::getAppConfig(42));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->appRole, QStringLiteral("admin"));
    EXPECT_EQ(*stored, second);
    // Rows are counted with raw SQL because getAppConfig returns at most one entity and would hide
    // a second row left for the same user.
    auto rows = test::await(DatabaseService::appDatabase()->database()->rawQuery(
        QStringLiteral("SELECT id FROM app_configs WHERE user_orvo_id = 42")));
    EXPECT_EQ(rows.size(), 1u);

    // Guards the comparisons above: if equality ignored the id, they would say nothing about which
    // row was read.
    EXPECT_NE(second, second.copyWith(std::optional<std::int64_t>(999)))
        << "records differing only in id differ";
    test::await(AppConfigsRepository::deleteAppConfig(42));
    EXPECT_FALSE(test::await(AppConfigsRepository::getAppConfig(42)).has_value());
}

TEST_F(AppStoresTest, UsedPinsAreStoredOnceAndOnlyAsSaltedHashes) {
    // Three upserts with two different PINs must give two rows. Because each hash has its own
    // salt, the second hash of 4711 differs from the first, so the repeat can be found only by
    // matching the PIN against stored hashes, not by comparing hash texts.
    test::await(AppUsedPinsRepository::upsertUsedPin(QStringLiteral("4711")));
    test::await(AppUsedPinsRepository::upsertUsedPin(QStringLiteral("4711")));
    test::await(AppUsedPinsRepository::upsertUsedPin(QStringLiteral("0815")));
    QStringList stored = test::await(AppUsedPinsRepository::findAllUsedPins());
    ASSERT_EQ(stored.size(), 2) << "a PIN already stored keeps one row";
    for (const QString& hash : stored) {
        EXPECT_FALSE(hash.contains(QStringLiteral("4711")));
        // The prefix is part of the stored format. Changing it affects rows already written as
        // well as new ones, since matching works from the stored text.
        EXPECT_TRUE(hash.startsWith(QStringLiteral("pbkdf2-sha256$120000$")));
    }
    // Row order is not assumed, so 4711 may match either entry. The negative check with 4712 can
    // use the first entry alone, because that PIN was not stored in either one.
    EXPECT_TRUE(PinHash::matches(QStringLiteral("4711"), stored[0]) ||
                PinHash::matches(QStringLiteral("4711"), stored[1]));
    EXPECT_FALSE(PinHash::matches(QStringLiteral("4712"), stored[0]));
    EXPECT_FALSE(PinHash::matches(QStringLiteral("4711"), QStringLiteral("4711")))
        << "a clear text never matches";
    EXPECT_NE(PinHash::hash(QStringLiteral("4711")), PinHash::hash(QStringLiteral("4711")))
        << "each hash has its salt";

    // Deleting a PIN that is not stored is no error and leaves both rows. Deleting 4711 then has
    // to find its row by matching, and 0815 must be the one that stays.
    test::await(AppUsedPinsRepository::deleteUsedPin(QStringLiteral("9999")));
    EXPECT_EQ(test::await(AppUsedPinsRepository::findAllUsedPins()).size(), 2);
    test::await(AppUsedPinsRepository::deleteUsedPin(QStringLiteral("4711")));
    stored = test::await(AppUsedPinsRepository::findAllUsedPins());
    ASSERT_EQ(stored.size(), 1);
    EXPECT_TRUE(PinHash::matches(QStringLiteral("0815"), stored.front()));
}

// Two accounts setting the same PIN at the same moment: the check and the insert are
// one unit, so the PIN is stored once.
TEST_F(AppStoresTest, AUsedPinSetTwiceAtOnceIsStoredOnceAndFoundByIsPinUsed) {
    // Both tasks are created before either is awaited, so the second call does not wait for the
    // first to finish. Awaiting each in turn would test only the plain repeat.
    auto first = AppUsedPinsRepository::upsertUsedPin(QStringLiteral("2580"));
    auto second = AppUsedPinsRepository::upsertUsedPin(QStringLiteral("2580"));
    test::await(std::move(first));
    test::await(std::move(second));
    EXPECT_EQ(test::await(AppUsedPinsRepository::findAllUsedPins()).size(), 1);
    EXPECT_TRUE(test::await(AppUsedPinsRepository::isPinUsed(QStringLiteral("2580"))));
    EXPECT_FALSE(test::await(AppUsedPinsRepository::isPinUsed(QStringLiteral("2581"))));
}

// Three kinds of user are covered: user 1 has a record with a PIN, user 2 has a record without
// one, and user 3 has no record. Removal goes from the user id to the record's PIN and then to the
// used PIN that matches it.
TEST_F(AppStoresTest, AUsersPinIsRemovedThroughTheirLocalSecurityRecord) {
    LocalSecurityBean withPin;
    withPin.pinSettings.pin = QStringLiteral("2468");
    test::await(SecurityRepository::upsertLocalSecurity(withPin, 1));
    test::await(SecurityRepository::upsertLocalSecurity(LocalSecurityBean{}, 2));
    test::await(AppUsedPinsRepository::upsertUsedPin(QStringLiteral("2468")));
    test::await(AppUsedPinsRepository::upsertUsedPin(QStringLiteral("1357")));

    // The capture starts before the first removal and stays alive through the successful one, so
    // the check for 2468 also covers what is logged when a PIN really is removed.
    test::LogCapture log;
    // An empty record and an absent one end the same way: a log line, no exception and no row
    // removed.
    for (std::int64_t id : {2, 3}) {
        test::await(AppUsedPinsRepository::deletePinByUserOrvoId(id));
        EXPECT_TRUE(log.contains(QStringLiteral("User %1 has no PIN ").arg(id)));
    }
    EXPECT_EQ(test::await(AppUsedPinsRepository::findAllUsedPins()).size(), 2) << "nothing removed";

    test::await(AppUsedPinsRepository::deletePinByUserOrvoId(1));
    const QStringList left = test::await(AppUsedPinsRepository::findAllUsedPins());
    ASSERT_EQ(left.size(), 1);
    EXPECT_TRUE(PinHash::matches(QStringLiteral("1357"), left.front()));
    // If a record has no such marker, indexOf gives -1 and mid(-1) returns the whole text, so that
    // record is searched in full rather than skipped.
    for (const QString& record : log.records()) {
        // The body only: the header's time stamp may hold any run of digits.
        const QString body = record.mid(record.indexOf(QStringLiteral("\n-> ")));
        EXPECT_FALSE(body.contains(QStringLiteral("2468"))) << "no PIN in the log";
    }

    // An unreadable record is the caller's failure, not a user without a PIN.
    test::writeSecret(*m_secrets, QStringLiteral("1_local_security"), QStringLiteral("{not json"));
    EXPECT_THROW(test::await(AppUsedPinsRepository::deletePinByUserOrvoId(1)), JsonReadError);
}

TEST_F(AppStoresTest, SecurityRecordsAreJsonEntriesOfEachUser) {
    EXPECT_FALSE(test::await(SecurityRepository::getSecuritySettings(42)).has_value()) << "never received";
    EXPECT_FALSE(test::await(SecurityRepository::getLocalSecurity(42)).has_value());

    SecuritySettingsBean policy;
    policy.desktopMaxInactivityTime = 12;
    policy.personalContacts = true;
    test::await(SecurityRepository::upsertSecuritySettings(policy, 42));
    EXPECT_EQ(test::await(SecurityRepository::getSecuritySettings(42)), std::optional(policy));
    // Reads the raw entry to fix both the key, which is the user id followed by the kind of
    // record, and the value, which is exactly the bean's JSON. Changing either makes entries
    // already stored unreadable under the new scheme.
    EXPECT_EQ(test::readSecret(*m_secrets, QStringLiteral("42_security_settings")),
              std::optional(policy.toJson()));
    EXPECT_FALSE(test::await(SecurityRepository::getSecuritySettings(7)).has_value()) << "per user";

    // Without an id, the signed-in user's entry.
    UserStoreManager::setSignedInUserId(42);
    // No id is passed to the upsert below, so the record must land under the signed-in user 42.
    // The raw key 42_local_security and the read with an explicit 42 both confirm it.
    LocalSecurityBean record;
    record.isFirstRun = true;
    record.pinSettings.pinEnabled = true;
    record.pinSettings.pinSetDate = QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::LocalTime);
    EXPECT_EQ(test::await(SecurityRepository::upsertLocalSecurity(record)), record);
    EXPECT_EQ(test::readSecret(*m_secrets, QStringLiteral("42_local_security")),
              std::optional(record.toJson()));
    EXPECT_EQ(test::await(SecurityRepository::getLocalSecurity(42)), std::optional(record));

    // Unreadable entries raise different exceptions, and callers can tell them apart: this value
    // ends in UserStoreManagerException, while [] is valid JSON but an array instead of an object
    // and ends in JsonReadError. Neither is reported as an empty result, which would look like a
    // record never received.
    test::writeSecret(*m_secrets, QStringLiteral("42_security_settings"), QStringLiteral("<FSSWE>broken"));
    EXPECT_THROW(test::await(SecurityRepository::getSecuritySettings(42)), UserStoreManagerException);
    test::writeSecret(*m_secrets, QStringLiteral("42_local_security"), QStringLiteral("[]"));
    EXPECT_THROW(test::await(SecurityRepository::getLocalSecurity(42)), JsonReadError);
}

TEST(SecurityRepositoryTest, TheLocalRecordIsOverwrittenInOneWriteThatKeepsTheOldOneOnFailure) {
    auto storage = std::make_shared<test::RecordingStorage>();
    // There is no fixture here, so the static store is reset before the recording storage is
    // installed, and again at the end so that later tests do not inherit it.
    UserStoreManager::resetForTesting();
    UserStoreManager::setStorage(storage);
    LocalSecurityBean first;
    // The hash is computed once and copied into the later records. Hashing 1111 again would give
    // another salt and make otherwise equal records differ.
    first.pinSettings.pin = PinHash::hash(QStringLiteral("1111"));
    first.pinSettings.pinSetDate = QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::LocalTime);
    test::await(SecurityRepository::upsertLocalSecurity(first, 5));
    LocalSecurityBean second = first;
    second.mediaRetention = false;
    test::await(SecurityRepository::upsertLocalSecurity(second, 5));
    // The recorded calls must be exactly two writes. A delete before the second write would leave
    // the user without a record if that write then failed.
    EXPECT_EQ(storage->calls, (QStringList{QStringLiteral("write 5_local_security"),
                                           QStringLiteral("write 5_local_security")}))
        << "no delete before the write";

    // The third record differs from the second in isPasswordReset, so the final read tells whether
    // the failed write left the second one untouched.
    storage->failWrites = true;
    LocalSecurityBean third = second;
    third.isPasswordReset = true;
    EXPECT_THROW(test::await(SecurityRepository::upsertLocalSecurity(third, 5)), SecureStorageError);
    storage->failWrites = false;
    EXPECT_EQ(test::await(SecurityRepository::getLocalSecurity(5)), std::optional(second))
        << "a failed write leaves the previous record";
    UserStoreManager::resetForTesting();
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

    // Only the role and a colour are present. The host follows the answer even when absent, while
    // the logo and the feature switches fall back to the stored values; the id and the user come
    // from the stored entity.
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

    // Once features_info is present it replaces the whole set of switches. Stored videoCalls was
    // true, its key is not in the object, so it becomes false; compare the answer above, which has
    // no such object and keeps it true.
    const ConfigData withFeatures = ConfigData::fromMap(Json::parse(
        R"({"app_role":"staff","app_host":"https://new","features_info":{"fax_integration":true,"pellary_archive":true,"oncall_groups":true}})"));
    const AppConfigEntity merged = stored.copyWithConfigData(withFeatures);
    EXPECT_EQ(merged.appHost, std::optional<QString>(QStringLiteral("https://new")));
    EXPECT_FALSE(merged.videoCalls) << "a missing key is false";
    EXPECT_TRUE(merged.faxIntegration && merged.pellaryMessageArchiving && merged.onCallGroups);
    EXPECT_FALSE(merged.emrIntegration || merged.ombrixChat);
    // app_role is required: it is the one key that both answers parsed above have in common, and
    // an answer without it is rejected instead of merged.
    EXPECT_THROW(ConfigData::fromMap(Json::parse(R"({"app_host":"x"})")), JsonReadError);
}

TEST_F(AppStoresTest, StoresRefuseWorkWhileTheAppDatabaseIsClosed) {
    // Closing must come first and be awaited. After it a read and a write both fail with the same
    // typed exception, rather than returning an empty result that would look like a user without a
    // configuration.
    test::await(DatabaseService::closeAppDatabase());
    EXPECT_THROW(test::await(AppConfigsRepository::getAppConfig(1)), AppDatabaseClosedException);
    EXPECT_THROW(test::await(AppUsedPinsRepository::upsertUsedPin(QStringLiteral("1234"))),
                 AppDatabaseClosedException);
    // Pins the complete text; the adjacent literals join into one line without a break.
    EXPECT_EQ(AppDatabaseClosedException().toString(),
              QStringLiteral(
                  "AppDatabaseClosedException: AppDatabase should be initialized before accessing it. Use "
                  "DatabaseService.initialize() to initialize AppDatabase instance."));
}

} // namespace
} // namespace orvo
