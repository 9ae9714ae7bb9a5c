#include "database/database_exceptions.h"
#include "database/repositories/app_sessions_repository.h"
#include "database/repositories/app_sound_preferences_repository.h"
#include "database/repositories/app_users_repository.h"
#include "database/secrets/database_secret.h"
#include "database/service/database_service.h"
#include "support/database_test_support.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

AppUserEntity user(std::int64_t id, std::int64_t lastLogin) {
    AppUserEntity entity;
    entity.orvoId = id;
    entity.email = QStringLiteral("u%1@example.org").arg(id);
    entity.firstName = QStringLiteral("Ann");
    entity.lastName = QStringLiteral("Lee");
    entity.displayName = QStringLiteral("Ann Lee");
    entity.password = QStringLiteral("secret-%1").arg(id);
    entity.presenceStatus = PresenceStatus::dnd;
    entity.lastLoginTime = lastLogin;
    return entity;
}

AppSessionEntity session(std::int64_t userId, const QString& token) {
    AppSessionEntity entity;
    entity.deviceId = QStringLiteral("device");
    entity.deviceOs = QStringLiteral("windows");
    entity.deviceOsVersion = QStringLiteral("11");
    entity.deviceAppVersion = QStringLiteral("1.0 (1)");
    entity.bundleId = QStringLiteral("bundle");
    entity.accessToken = QStringLiteral("access-") + token;
    entity.refreshToken = QStringLiteral("refresh-") + token;
    entity.userOrvoId = userId;
    return entity;
}

TEST(AppUserEntityTest, NamesAndCopies) {
    AppUserEntity ann = user(7, 0);
    ann.lastName.clear();
    EXPECT_EQ(ann.formattedName(), QStringLiteral("Ann"));
    ann.firstName.clear();
    EXPECT_EQ(ann.formattedName(), QStringLiteral("7"));
    EXPECT_EQ(ann.formattedNameReverse(), QStringLiteral("7"));
    const AppUserEntity lee = user(7, 0);
    EXPECT_EQ(lee.formattedNameReverse(), QStringLiteral("Lee, Ann"));
    EXPECT_EQ(lee.formatName(ContactsNameOrder::firstNameLastName), QStringLiteral("Ann Lee"));
    EXPECT_EQ(lee.formatName(ContactsNameOrder::lastNameFirstName), QStringLiteral("Lee, Ann"));

    AppUserEntity middle = user(7, 0);
    middle.middleName = QStringLiteral("M");
    AppUserEntity::Changes keep;
    keep.firstName = QStringLiteral("Bo");
    const AppUserEntity kept = middle.copyWith(keep);
    EXPECT_EQ(kept.middleName, std::optional<QString>(QStringLiteral("M"))) << "absent keeps";
    EXPECT_EQ(kept.email, middle.email);
    EXPECT_EQ(kept.firstName, QStringLiteral("Bo"));
    AppUserEntity::Changes clear;
    clear.middleName = Optional<QString>();
    clear.avatar = toOptional(Avatar{QStringLiteral("https://a"), std::nullopt});
    const AppUserEntity cleared = middle.copyWith(clear);
    EXPECT_EQ(cleared.middleName, std::nullopt) << "an empty Optional clears";
    EXPECT_EQ(cleared.avatar->url, QStringLiteral("https://a"));
}

class AppAccountsTest : public ::testing::Test {
protected:
    std::int64_t count(const QString& sql) {
        auto rows = test::await(DatabaseService::appDatabase()->database()->rawQuery(sql));
        return rows.front().values().front().integer();
    }

    test::ScratchDatabases m_databases;
    std::shared_ptr<InMemorySecureStorage> m_secrets = m_databases.secrets();
};

TEST_F(AppAccountsTest, UsersRoundTripEveryColumnAndListLatestSignInFirst) {
    AppUserEntity full = user(1, 1000);
    full.chatUserId = 501;
    full.middleName = QStringLiteral("M");
    full.title = QStringLiteral("Dr");
    full.mobileNumber = QStringLiteral("+1 555");
    full.status = QStringLiteral("busy");
    full.organization = QStringLiteral("Clinic");
    full.isSetupCompleted = false;
    full.avatar = Avatar{QStringLiteral("https://a/1.png"), QStringLiteral("https://a/1t.png")};
    full.publicKey = QStringLiteral("-----BEGIN PUBLIC KEY-----");
    full.privateKey = QStringLiteral("-----BEGIN PRIVATE KEY-----");
    full.xHash = QStringLiteral("hash");
    full.presenceMessage = QStringLiteral("away today");
    full.forwardingOrvoId = 2;
    full.isRemoteAuthentication = true;
    EXPECT_EQ(test::await(AppUsersRepository::upsertAppUser(full)), full);
    EXPECT_EQ(test::await(AppUsersRepository::getAppUser(1)), std::optional(full));

    const AppUserEntity later = user(2, 3000);
    test::await(AppUsersRepository::upsertAppUser(later));
    test::await(AppUsersRepository::upsertAppUser(user(3, 2000)));
    std::vector<std::int64_t> order;
    for (const AppUserEntity& entity : test::await(AppUsersRepository::getAppUsers())) {
        order.push_back(entity.orvoId);
    }
    EXPECT_EQ(order, (std::vector<std::int64_t>{2, 3, 1}));
    const auto plain = test::await(AppUsersRepository::getAppUser(2));
    EXPECT_EQ(plain->isSetupCompleted, std::nullopt) << "NULL stays absent";
    EXPECT_EQ(plain->avatar, std::nullopt);

    // Upsert replaces; update of a user without a row changes nothing.
    AppUserEntity::Changes renamed;
    renamed.displayName = QStringLiteral("Dr Ann");
    test::await(AppUsersRepository::upsertAppUser(full.copyWith(renamed)));
    EXPECT_EQ(test::await(AppUsersRepository::getAppUser(1))->displayName, QStringLiteral("Dr Ann"));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM app_users")), 3);
    test::await(AppUsersRepository::updateAppUser(user(99, 1)));
    EXPECT_FALSE(test::await(AppUsersRepository::getAppUser(99)).has_value());
    renamed.displayName = QStringLiteral("Ann again");
    test::await(AppUsersRepository::updateAppUser(full.copyWith(renamed)));
    EXPECT_EQ(test::await(AppUsersRepository::getAppUser(1))->displayName, QStringLiteral("Ann again"));

    test::await(AppUsersRepository::deleteAppUser(1));
    EXPECT_FALSE(test::await(AppUsersRepository::getAppUser(1)).has_value());
}

TEST_F(AppAccountsTest, SessionsAccumulateAndOnlyTheNewestKeepsItsTokens) {
    const AppSessionEntity first = test::await(AppSessionsRepository::upsertAppSession(session(5, "a")));
    ASSERT_TRUE(first.id.has_value());
    EXPECT_EQ(test::await(AppSessionsRepository::findLastSessionByOrvoId(5)), std::optional(first));

    const AppSessionEntity other = test::await(AppSessionsRepository::upsertAppSession(session(6, "x")));
    const AppSessionEntity renewed = test::await(AppSessionsRepository::upsertAppSession(session(5, "b")));
    EXPECT_GT(*renewed.id, *other.id);
    EXPECT_EQ(test::await(AppSessionsRepository::findLastSessionByOrvoId(5)), std::optional(renewed));
    EXPECT_EQ(test::await(AppSessionsRepository::getLastAppSession()), std::optional(renewed));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM app_sessions WHERE user_orvo_id = 5")), 2)
        << "rows are kept";
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM app_sessions WHERE access_token <> '' OR "
                                   "refresh_token <> ''")),
              2)
        << "the older row of user 5 lost its tokens; user 6's newest kept its own";
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM app_sessions WHERE id = %1 AND access_token = ''")
                        .arg(*first.id)),
              1);

    // The chat engine stores the server settings; sign-out marks the row.
    const SipInfo sip{5061, QStringLiteral("tls"), QStringLiteral("sip.example")};
    test::await(AppSessionsRepository::updateAppSession(renewed.copyWith(std::nullopt, true, sip)));
    const auto stored = test::await(AppSessionsRepository::findLastSessionByOrvoId(5));
    EXPECT_TRUE(stored->loggedOut);
    EXPECT_EQ(stored->sipInfo, std::optional(sip));
    EXPECT_EQ(stored->accessToken, QStringLiteral("access-b"));

    // The sip info and the sign-out mark each change their column alone: neither undoes the
    // other, and the tokens stay, whichever copy the writer read first.
    const AppSessionEntity third = test::await(AppSessionsRepository::upsertAppSession(session(5, "c")));
    test::await(AppSessionsRepository::markSessionLoggedOut(*third.id));
    test::await(AppSessionsRepository::setSessionSipInfo(*third.id, sip));
    const auto both = test::await(AppSessionsRepository::findLastSessionByOrvoId(5));
    EXPECT_TRUE(both->loggedOut);
    EXPECT_EQ(both->sipInfo, std::optional(sip));
    EXPECT_EQ(both->accessToken, third.accessToken);
    EXPECT_EQ(both->refreshToken, third.refreshToken);

    test::await(AppSessionsRepository::deleteAppSessionsByOrvoId(5));
    EXPECT_FALSE(test::await(AppSessionsRepository::findLastSessionByOrvoId(5)).has_value());
    EXPECT_EQ(test::await(AppSessionsRepository::getLastAppSession()), std::optional(other));
}

TEST(SoundPreferencesEntityTest, InitialRowUpdatesAndPushJson) {
    const SoundPreferencesEntity initial = SoundPreferencesEntity::initial();
    const ColumnValues row = initial.toDbMap();
    ASSERT_EQ(row.size(), 12u);
    EXPECT_EQ(row[0].first, QStringLiteral("id"));
    EXPECT_TRUE(row[0].second.isNull());
    EXPECT_EQ(row[1].first, QStringLiteral("orvo_id"));
    EXPECT_TRUE(row[1].second.isNull());
    EXPECT_EQ(row[2].first, QStringLiteral("incoming_message_normal"));
    EXPECT_EQ(row[2].second.text(),
              SoundPreference::initial(SoundPreferenceKey::incomingMessagesNormal).toJson());
    EXPECT_EQ(row[11].first, QStringLiteral("acknowledged"));
    EXPECT_EQ(initial.careChannelMessageFyi,
              SoundPreference::initial(SoundPreferenceKey::careChannelMessagesFyi));

    SoundPreference loud = SoundPreference::initial(SoundPreferenceKey::otherAcknowledged);
    loud.volume = SoundPreferenceVolumeLevel::high;
    const SoundPreferencesEntity updated = initial.updateWith(loud);
    EXPECT_EQ(updated.acknowledged, loud);
    EXPECT_EQ(updated.copyWith(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                               std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                               std::nullopt, initial.acknowledged),
              initial)
        << "only acknowledged changed";

    EXPECT_EQ(initial.toNSEJson(),
              QStringLiteral(
                  "{\"normal\":{\"sound\":\"ruvidevir\",\"volume\":0.45,\"remind\":5,\"vibration\":false},"
                  "\"fyi\":{\"sound\":\"ruvidevir\",\"volume\":0.0,\"remind\":5,\"vibration\":false},"
                  "\"asap\":{\"sound\":\"ruvidevir\",\"volume\":0.45,\"remind\":1,\"vibration\":true},"
                  "\"urgent\":{\"sound\":\"urgent\",\"volume\":0.45,\"remind\":1,\"vibration\":true}}"));
}

// Two sign-ins of one user loading their sounds at the same moment, or two sounds saved
// at the same moment: each read and its write are one unit, so one row holds every change.
TEST_F(AppAccountsTest, SoundSettingsLoadedOrChangedTwiceAtOnceKeepOneRowAndBothChanges) {
    test::await(AppUsersRepository::upsertAppUser(user(8, 1)));
    auto first = AppSoundPreferencesRepository::getOrCreateSoundPreferences(8);
    auto second = AppSoundPreferencesRepository::getOrCreateSoundPreferences(8);
    const SoundPreferencesEntity a = test::await(std::move(first));
    const SoundPreferencesEntity b = test::await(std::move(second));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM sound_settings")), 1);
    ASSERT_TRUE(a.id.has_value());
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.orvoId, std::optional<std::int64_t>(8));

    // A stored change is what the next load reads, without writing.
    SoundPreference urgent = a.incomingMessageUrgent;
    urgent.soundName = QStringLiteral("siren");
    test::await(AppSoundPreferencesRepository::upsertSoundPreferences(a.updateWith(urgent)));
    const SoundPreferencesEntity again =
        test::await(AppSoundPreferencesRepository::getOrCreateSoundPreferences(8));
    EXPECT_EQ(again.id, a.id);
    EXPECT_EQ(again.incomingMessageUrgent.soundName, QStringLiteral("siren"));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM sound_settings")), 1);

    // Two sounds changed at once, each on the stored row: both stay.
    SoundPreference fyi = a.incomingMessageFyi;
    fyi.soundName = QStringLiteral("chime");
    SoundPreference sent = a.sendMessage;
    sent.soundName = QStringLiteral("whoosh");
    auto firstChange = AppSoundPreferencesRepository::updateSoundPreference(8, fyi);
    auto secondChange = AppSoundPreferencesRepository::updateSoundPreference(8, sent);
    test::await(std::move(firstChange));
    EXPECT_EQ(test::await(std::move(secondChange)).id, a.id);
    const auto both = test::await(AppSoundPreferencesRepository::getSoundPreferences(8));
    ASSERT_TRUE(both.has_value());
    EXPECT_EQ(both->incomingMessageFyi.soundName, QStringLiteral("chime"));
    EXPECT_EQ(both->sendMessage.soundName, QStringLiteral("whoosh"));
    EXPECT_EQ(both->incomingMessageUrgent.soundName, QStringLiteral("siren"));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM sound_settings")), 1);
}

TEST_F(AppAccountsTest, SoundSettingsLoadOnceThenReplaceTheirRow) {
    test::await(AppUsersRepository::upsertAppUser(user(8, 1)));
    // The first load of a user without a row stores the defaults; the second reads them back.
    auto loaded = test::await(AppSoundPreferencesRepository::getSoundPreferences(8));
    ASSERT_FALSE(loaded.has_value());
    const SoundPreferencesEntity created = test::await(AppSoundPreferencesRepository::upsertSoundPreferences(
        SoundPreferencesEntity::initial().copyWith(std::nullopt, std::optional<std::int64_t>(8))));
    ASSERT_TRUE(created.id.has_value());
    EXPECT_EQ(test::await(AppSoundPreferencesRepository::getSoundPreferences(8)), std::optional(created));

    SoundPreference urgent = created.incomingMessageUrgent;
    urgent.soundName = QStringLiteral("siren");
    const SoundPreferencesEntity changed =
        test::await(AppSoundPreferencesRepository::upsertSoundPreferences(created.updateWith(urgent)));
    EXPECT_EQ(changed.id, created.id) << "the same row is replaced";
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM sound_settings")), 1);
    EXPECT_EQ(
        test::await(AppSoundPreferencesRepository::getSoundPreferences(8))->incomingMessageUrgent.soundName,
        QStringLiteral("siren"));

    // The foreign key holds once the database is open.
    EXPECT_ANY_THROW(test::await(AppSoundPreferencesRepository::upsertSoundPreferences(
        SoundPreferencesEntity::initial().copyWith(std::nullopt, std::optional<std::int64_t>(404)))));

    // An unreadable preference fails the read as a whole.
    test::await(DatabaseService::appDatabase()->database()->execute(
        QStringLiteral("UPDATE sound_settings SET send_message = '{\"key\":\"other.send_message\"}'")));
    EXPECT_ANY_THROW(test::await(AppSoundPreferencesRepository::getSoundPreferences(8)));

    test::await(AppSoundPreferencesRepository::deleteSoundPreferences(8));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM sound_settings")), 0);
}

TEST_F(AppAccountsTest, StoresRefuseWorkWhileTheAppDatabaseIsClosed) {
    test::await(DatabaseService::closeAppDatabase());
    EXPECT_THROW(test::await(AppUsersRepository::getAppUsers()), AppDatabaseClosedException);
    EXPECT_THROW(test::await(AppSessionsRepository::getLastAppSession()), AppDatabaseClosedException);
    EXPECT_THROW(test::await(AppSoundPreferencesRepository::deleteSoundPreferences(1)),
                 AppDatabaseClosedException);
}

} // namespace
} // namespace orvo
