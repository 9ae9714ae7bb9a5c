#include "api/apis/auth_api.h"
#include "database/app/orvo_user_conversions.h"
#include "database/app/user_media_directory.h"
#include "database/repositories/app_configs_repository.h"
#include "database/repositories/app_repository.h"
#include "database/repositories/app_sessions_repository.h"
#include "database/repositories/app_sound_preferences_repository.h"
#include "database/repositories/app_used_pins_repository.h"
#include "database/repositories/app_users_repository.h"
#include "database/repositories/security_repository.h"
#include "database/security/pin_hash.h"
#include "database/service/database_service.h"
#include "database/store/user_store_manager.h"
#include "domain/exceptions/typed_exceptions.h"
#include "foundation/crypto/crypto_error.h"
#include "foundation/crypto/crypto_util.h"
#include "foundation/time/clock.h"
#include "support/database_test_support.h"
#include "support/local_service.h"
#include "support/stand_in_users.h"
#include "support/test_keys.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::kAlice;
using test::kAliceId;
using test::kAlicePassword;

QString openssl(const QStringList& arguments, const QByteArray& input = {}) {
    QProcess process;
    process.start(QStringLiteral("openssl"), arguments);
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(30000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// A key pair of the test's own, unknown to the service.
std::pair<QString, QString> otherKeyPair() {
    const QString privateKey = QString::fromLatin1(test::keptOpensslOutput(
        QStringLiteral("app-repository-other"),
        {QStringLiteral("genpkey"), QStringLiteral("-algorithm"), QStringLiteral("RSA"),
         QStringLiteral("-pkeyopt"), QStringLiteral("rsa_keygen_bits:2048")}));
    const QString publicKey =
        openssl({QStringLiteral("pkey"), QStringLiteral("-pubout")}, privateKey.toUtf8());
    return {publicKey, privateKey};
}

// The message bodies of the captured log records (their headers carry time stamps).
QStringList bodies(const test::LogCapture& log) {
    QStringList result;
    for (const QString& record : log.records()) {
        result << record.mid(record.indexOf(QStringLiteral("\n-> ")));
    }
    return result;
}

// The inner lines of a PEM text: the key material itself.
QStringList pemLines(const QString& pem) {
    QStringList lines;
    for (const QString& line : pem.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (!line.startsWith(QLatin1String("-----"))) {
            lines << line;
        }
    }
    return lines;
}

void expectNoSecretIn(const test::LogCapture& log, const QStringList& secrets) {
    for (const QString& body : bodies(log)) {
        for (const QString& secret : secrets) {
            EXPECT_FALSE(body.contains(secret)) << "a secret reached the log: " << body.toStdString();
        }
    }
}

AppUserEntity alice() {
    AppUserEntity entity;
    entity.orvoId = kAliceId;
    entity.email = kAlice;
    entity.firstName = QStringLiteral("Alice");
    entity.lastName = QStringLiteral("Archer");
    entity.displayName = QStringLiteral("Alice Archer");
    entity.title = QStringLiteral("Nurse");
    entity.mobileNumber = QStringLiteral("+15550001001");
    entity.organization = QStringLiteral("Orvo General");
    entity.password = QStringLiteral("stale-password");
    entity.lastLoginTime = 1000;
    return entity;
}

class AppRepositoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_secrets = test::useInMemorySecrets();
        DatabaseService::setAppBuildProvider([] { return QStringLiteral("567"); });
        test::await(DatabaseService::ensureInitialized(true));
    }
    void TearDown() override {
        CryptoUtil::reset();
        Networking::destroy();
        Networking::forgetAcceptedCertificatesForTesting();
        test::await(DatabaseService::closeUserDatabase());
        test::await(DatabaseService::closeAppDatabase());
        DatabaseService::resetForTesting();
        DatabaseService::setAppBuildProvider({});
        test::forgetInMemorySecrets();
    }

    // Starts the stand-in and installs a process-wide client signed in as Alice.
    void signInAlice() {
        m_service = std::make_unique<test::LocalService>();
        Networking::acceptCertificate(m_service->fingerprint(), QStringLiteral("127.0.0.1"),
                                      m_service->port());
        auto anonymous = Networking::fromBaseUrl(m_service->baseUrl(), std::nullopt, DeviceInfo{});
        const SignInResponse signedIn =
            test::await(AuthAPI::signIn(std::nullopt, std::nullopt, QString(), kAlice, std::nullopt,
                                        kAlicePassword, QString(), anonymous));
        Networking::setInstance(Networking::fromBaseUrl(m_service->baseUrl(), signedIn.accessToken,
                                                        DeviceInfo{}, signedIn.refreshToken));
        m_service->resetRequests();
    }

    std::int64_t count(const QString& sql) {
        auto rows = test::await(DatabaseService::appDatabase()->database()->rawQuery(sql));
        return rows.front().values().front().integer();
    }

    test::ScratchSupportDir m_support;
    std::shared_ptr<InMemorySecureStorage> m_secrets;
    std::unique_ptr<test::LocalService> m_service;
};

TEST_F(AppRepositoryTest, FetchKeyPairStoresTheOpenedPairAndThePasswordWithoutInstallingKeys) {
    signInAlice();
    test::LogCapture log;
    const AppUserEntity stored = test::await(AppRepository::fetchKeyPair(alice(), kAlicePassword));

    ASSERT_TRUE(stored.publicKey && stored.privateKey && stored.xHash);
    EXPECT_TRUE(stored.privateKey->startsWith(QLatin1String("-----BEGIN PRIVATE KEY-----")))
        << "the private key is stored opened";
    EXPECT_EQ(*stored.xHash, CryptoUtil::generateMd5(*stored.publicKey));
    EXPECT_EQ(stored.password, kAlicePassword);
    EXPECT_EQ(test::await(AppUsersRepository::getAppUser(kAliceId)), std::optional(stored));
    EXPECT_EQ(stored.firstName, QStringLiteral("Alice")) << "the rest of the record is kept";

    // The pair works: what the public key encrypts, the private key opens.
    const CryptoUtil pair(*stored.publicKey, *stored.privateKey);
    EXPECT_EQ(pair.decryptFromBase64(pair.encryptToBase64(QStringLiteral("hello"))), QStringLiteral("hello"));
    EXPECT_FALSE(CryptoUtil::isInitialized()) << "no instance is made when none exists";

    const Json requests = m_service->requestsTo(QStringLiteral("/get_key_pair"));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests.at(0)["method"], "POST");

    EXPECT_TRUE(log.contains(QStringLiteral("Private key decrypted successfully")));
    expectNoSecretIn(log, pemLines(*stored.privateKey) + QStringList{kAlicePassword});
}

TEST_F(AppRepositoryTest, FetchKeyPairReplacesOnlyAnInstalledPairThatDiffers) {
    signInAlice();
    const AppUserEntity first = test::await(AppRepository::fetchKeyPair(alice(), kAlicePassword));

    // The same pair installed: the instance stays as it is, the row is still written.
    CryptoUtil::initialize(*first.publicKey, *first.privateKey);
    const auto installed = CryptoUtil::instance();
    test::await(AppUsersRepository::upsertAppUser(first.copyWith({.password = QStringLiteral("stale")})));
    {
        test::LogCapture log;
        const AppUserEntity again = test::await(AppRepository::fetchKeyPair(first, kAlicePassword));
        EXPECT_FALSE(log.contains(QStringLiteral("Updating crypto util instance with new keys")));
        EXPECT_EQ(CryptoUtil::instance(), installed);
        EXPECT_EQ(CryptoUtil::instance()->privateKeyPem(), *first.privateKey);
        EXPECT_EQ(test::await(AppUsersRepository::getAppUser(kAliceId))->password, kAlicePassword);
        EXPECT_EQ(again.publicKey, first.publicKey);
    }

    // Another pair installed: it is replaced by the fetched one.
    const auto [otherPublic, otherPrivate] = otherKeyPair();
    CryptoUtil::initialize(otherPublic, otherPrivate);
    test::LogCapture log;
    test::await(AppRepository::fetchKeyPair(first, kAlicePassword));
    EXPECT_TRUE(log.contains(QStringLiteral("Updating crypto util instance with new keys")));
    EXPECT_EQ(CryptoUtil::instance()->publicKeyPem(), *first.publicKey);
    EXPECT_EQ(CryptoUtil::instance()->privateKeyPem(), *first.privateKey);
}

TEST_F(AppRepositoryTest, FetchKeyPairFailuresStoreAndInstallNothing) {
    // No client at all.
    EXPECT_THROW(test::await(AppRepository::fetchKeyPair(alice(), kAlicePassword)), NetworkingException);

    signInAlice();
    const auto [otherPublic, otherPrivate] = otherKeyPair();
    CryptoUtil::initialize(otherPublic, otherPrivate);
    test::LogCapture log;
    EXPECT_THROW(test::await(AppRepository::fetchKeyPair(alice(), QStringLiteral("not-her-password"))),
                 CryptoError);
    EXPECT_FALSE(test::await(AppUsersRepository::getAppUser(kAliceId)).has_value());
    EXPECT_EQ(CryptoUtil::instance()->publicKeyPem(), otherPublic);
    expectNoSecretIn(log, {QStringLiteral("not-her-password")});
}

TEST_F(AppRepositoryTest, UpdateProfileStoresTheServersAnswer) {
    signInAlice();
    AppUserEntity start = alice();
    start.displayName = QStringLiteral("Old display");
    start.status = QStringLiteral("kept");
    test::await(AppUsersRepository::upsertAppUser(start));
    const QString picture = m_support.file(QStringLiteral("me.png"));
    test::writeFile(picture, QByteArray("\x89PNG picture"));

    const AppUserEntity updated = test::await(AppRepository::updateProfile(
        start, picture, false, QStringLiteral("Ali A"), QStringLiteral("Ali"), QStringLiteral("Archer"),
        QString(), QStringLiteral("Orvo East"), QStringLiteral("Head nurse")));
    EXPECT_EQ(test::await(AppUsersRepository::getAppUser(kAliceId)), std::optional(updated));
    EXPECT_EQ(updated.firstName, QStringLiteral("Ali"));
    EXPECT_EQ(updated.displayName, QStringLiteral("Ali A")) << "the display name the server kept";
    EXPECT_EQ(updated.title, std::optional<QString>(QStringLiteral("Head nurse")));
    EXPECT_EQ(updated.mobileNumber, std::nullopt) << "cleared: the answer has none";
    EXPECT_EQ(updated.organization, std::optional<QString>(QStringLiteral("Orvo East")));
    ASSERT_TRUE(updated.avatar.has_value());
    EXPECT_EQ(updated.avatar->url, m_service->origin() + QStringLiteral("/avatars/me.png"));
    EXPECT_EQ(updated.status, start.status) << "fields the answer does not carry are kept";
    EXPECT_EQ(updated.password, start.password);

    const Json profile = m_service->requestsTo(QStringLiteral("/profile")).at(0);
    EXPECT_EQ(profile["method"], "PUT");
    EXPECT_EQ(profile["body"]["orvo_id"], kAliceId);
    EXPECT_EQ(m_service->requestsTo(QStringLiteral("/avatar")).at(0)["method"], "PUT");

    // Deleting the avatar clears it; a path wins over the delete flag, so none is given.
    m_service->resetRequests();
    const AppUserEntity without =
        test::await(AppRepository::updateProfile(updated, std::nullopt, true, std::nullopt, std::nullopt,
                                                 std::nullopt, std::nullopt, std::nullopt, std::nullopt));
    EXPECT_EQ(without.avatar, std::nullopt);
    EXPECT_EQ(m_service->requestsTo(QStringLiteral("/avatar")).at(0)["method"], "DELETE");

    // A failing request stores nothing.
    Networking::destroy();
    EXPECT_THROW(test::await(AppRepository::updateProfile(without, std::nullopt, false, QStringLiteral("X"),
                                                          std::nullopt, std::nullopt, std::nullopt,
                                                          std::nullopt, std::nullopt)),
                 NetworkingException);
    EXPECT_EQ(test::await(AppUsersRepository::getAppUser(kAliceId)), std::optional(without));
}

// The profile is applied to the stored row, not to the caller's copy: a password, key pair or
// presence stored after that copy was taken stays.
TEST_F(AppRepositoryTest, UpdateProfileFromAnOlderCopyKeepsWhatWasStoredMeanwhile) {
    signInAlice();
    const AppUserEntity older = test::await(AppUsersRepository::upsertAppUser(alice()));
    AppUserEntity newer = older;
    newer.password = QStringLiteral("renewed-password");
    newer.privateKey = QStringLiteral("renewed-private-key");
    newer.presenceStatus = PresenceStatus::dnd;
    newer.lastLoginTime = 2000;
    test::await(AppUsersRepository::upsertAppUser(newer));

    const AppUserEntity updated = test::await(AppRepository::updateProfile(
        older, std::nullopt, false, QStringLiteral("Ali A"), QStringLiteral("Ali"), QStringLiteral("Archer"),
        QString(), QStringLiteral("Orvo East"), QStringLiteral("Head nurse")));
    const std::optional<AppUserEntity> stored = test::await(AppUsersRepository::getAppUser(kAliceId));
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, updated);
    EXPECT_EQ(stored->firstName, QStringLiteral("Ali"));
    EXPECT_EQ(stored->password, newer.password);
    EXPECT_EQ(stored->privateKey, newer.privateKey);
    EXPECT_EQ(stored->presenceStatus, PresenceStatus::dnd);
    EXPECT_EQ(stored->lastLoginTime, 2000);

    // A user without a row gets no row.
    AppUserEntity stranger = alice();
    stranger.orvoId = kAliceId + 1;
    EXPECT_FALSE(
        test::await(AppUsersRepository::changeAppUser(stranger.orvoId, {.firstName = QStringLiteral("X")})));
    EXPECT_FALSE(test::await(AppUsersRepository::getAppUser(stranger.orvoId)));
}

// Everything one user leaves on the device, and a neighbour's data that must stay.
class AppUserRemovalTest : public AppRepositoryTest {
protected:
    static constexpr std::int64_t kUser = 42;
    static constexpr std::int64_t kNeighbour = 4;

    void seed(std::int64_t id, const QString& pin) {
        // As a sign-in does: a user removed in an earlier round writes its entries again.
        UserStoreManager::unsealUser(id);
        AppUserEntity user = alice();
        user.orvoId = id;
        test::await(AppUsersRepository::upsertAppUser(user));
        test::await(AppSoundPreferencesRepository::upsertSoundPreferences(
            SoundPreferencesEntity::initial().copyWith(std::nullopt, std::optional<std::int64_t>(id))));
        AppSessionEntity session;
        session.userOrvoId = id;
        session.accessToken = QStringLiteral("access");
        test::await(AppSessionsRepository::upsertAppSession(session));
        AppConfigEntity config;
        config.userOrvoId = id;
        config.appRole = QStringLiteral("staff");
        test::await(AppConfigsRepository::upsertAppConfig(config));
        LocalSecurityBean security;
        security.pinSettings.pin = pin;
        test::await(SecurityRepository::upsertLocalSecurity(security, id));
        test::await(AppUsedPinsRepository::upsertUsedPin(pin));
        test::await(AppRepository::setDeviceLockState(id, QStringLiteral("locked")));
        test::writeFile(UserMediaDirectory::path(id) + QStringLiteral("/media/a.bin"), "media");
    }

    void openUserDatabase(std::int64_t id) {
        test::await(DatabaseService::startOpeningUserDatabase(
            id, []() -> QCoro::Task<std::optional<bool>> { co_return false; }));
    }

    bool userLeftNothing() {
        bool clean = true;
        for (const auto& [key, value] : m_secrets->entries()) {
            if (key.startsWith(QStringLiteral("%1_").arg(kUser)) &&
                key != QStringLiteral("%1_previouslyDeleted").arg(kUser)) {
                ADD_FAILURE() << "secure-store entry left: " << key.toStdString();
                clean = false;
            }
        }
        const std::pair<const char*, const char*> rows[] = {{"app_users", "orvo_id"},
                                                            {"sound_settings", "orvo_id"},
                                                            {"app_sessions", "user_orvo_id"},
                                                            {"app_configs", "user_orvo_id"}};
        for (const auto& [table, column] : rows) {
            if (count(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2 = %3")
                          .arg(QLatin1String(table), QLatin1String(column))
                          .arg(kUser)) != 0) {
                ADD_FAILURE() << "rows left in " << table;
                clean = false;
            }
        }
        return clean;
    }
};

TEST_F(AppUserRemovalTest, RemovesEveryTraceOfTheUserAndNothingOfOthers) {
    for (const bool setDeletedIndicator : {false, true}) {
        SCOPED_TRACE(setDeletedIndicator);
        seed(kUser, QStringLiteral("2468"));
        seed(kNeighbour, QStringLiteral("1357"));
        openUserDatabase(kUser);
        test::writeFile(m_support.file(QStringLiteral("42-567.db")), "backup");
        test::writeFile(m_support.file(QStringLiteral("142-567.db")), "someone else's backup");

        test::LogCapture log;
        test::await(AppRepository::completelyDeleteAppUserByOrvoId(kUser, setDeletedIndicator));

        EXPECT_TRUE(userLeftNothing());
        EXPECT_EQ(m_secrets->entries().count(QStringLiteral("42_previouslyDeleted")),
                  setDeletedIndicator ? 1u : 0u);
        const QStringList pins = test::await(AppUsedPinsRepository::findAllUsedPins());
        ASSERT_EQ(pins.size(), 1);
        EXPECT_TRUE(PinHash::matches(QStringLiteral("1357"), pins.front())) << "only the user's PIN goes";
        EXPECT_EQ(DatabaseService::userDatabaseOrvoId(), std::nullopt) << "the open database was closed";
        for (const char* gone : {"42.db", "42.db-wal", "42.db-shm", "42-567.db", "42"}) {
            EXPECT_FALSE(QFileInfo::exists(m_support.file(QLatin1String(gone)))) << gone;
        }
        EXPECT_TRUE(QFile::exists(m_support.file(QStringLiteral("142-567.db"))));
        EXPECT_TRUE(QFile::exists(UserMediaDirectory::path(kNeighbour) + QStringLiteral("/media/a.bin")));
        EXPECT_TRUE(test::await(SecurityRepository::getLocalSecurity(kNeighbour)).has_value());
        EXPECT_EQ(test::await(AppRepository::getDeviceLockState(kNeighbour)), DeviceLockState::locked);
        EXPECT_TRUE(test::await(AppUsersRepository::getAppUser(kNeighbour)).has_value());

        const QStringList steps{
            QStringLiteral("Delete user PIN"),      QStringLiteral("Delete user store"),
            QStringLiteral("Cleanup app database"), QStringLiteral("Delete user database"),
            QStringLiteral("Delete media files"),   QStringLiteral("Delete app user successfully")};
        qsizetype at = -1;
        const QStringList logged = bodies(log);
        for (const QString& step : steps) {
            const auto found = std::find_if(logged.begin(), logged.end(),
                                            [&](const QString& body) { return body.contains(step); });
            ASSERT_NE(found, logged.end()) << step.toStdString();
            EXPECT_GT(found - logged.begin(), at) << "steps in order: " << step.toStdString();
            at = found - logged.begin();
        }
        expectNoSecretIn(log, {QStringLiteral("2468")});

        test::await(AppRepository::completelyDeleteAppUserByOrvoId(kNeighbour));
        QFile::remove(m_support.file(QStringLiteral("142-567.db")));
    }
}

TEST_F(AppUserRemovalTest, AUserWithoutDatabaseFileStillLosesTheMediaFolder) {
    seed(kUser, QStringLiteral("2468"));
    ASSERT_FALSE(QFile::exists(DatabaseService::getUserDatabasePath(kUser)));
    test::await(AppRepository::completelyDeleteAppUserByOrvoId(kUser));
    EXPECT_FALSE(QFileInfo::exists(UserMediaDirectory::path(kUser)));
    EXPECT_TRUE(userLeftNothing());
}

TEST_F(AppUserRemovalTest, AFailingStepDoesNotStopTheOthersButIsReported) {
    seed(kUser, QStringLiteral("2468"));
    openUserDatabase(kUser);
    // With the app database closed, the PIN and every app-database step fail.
    test::await(DatabaseService::closeAppDatabase());

    test::LogCapture log;
    try {
        test::await(AppRepository::completelyDeleteAppUserByOrvoId(kUser, true));
        FAIL() << "a partial removal must not pass for a complete one";
    } catch (const AppUserDeletionException& error) {
        EXPECT_EQ(error.orvoId(), kUser);
        EXPECT_EQ(error.failedSteps(),
                  (QStringList{QStringLiteral("used PIN"), QStringLiteral("sound settings"),
                               QStringLiteral("sessions"), QStringLiteral("app configuration"),
                               QStringLiteral("user row"), QStringLiteral("app database checkpoint")}));
        EXPECT_TRUE(error.toString().contains(QStringLiteral("sound settings")));
    }
    EXPECT_EQ(log.records().filter(QStringLiteral("Error while deleting app user 42")).size(), 6);
    EXPECT_FALSE(log.contains(QStringLiteral("Delete app user successfully")));
    // The steps that could run did.
    EXPECT_FALSE(QFile::exists(DatabaseService::getUserDatabasePath(kUser)));
    EXPECT_FALSE(QFileInfo::exists(UserMediaDirectory::path(kUser)));
    EXPECT_EQ(m_secrets->entries().count(QStringLiteral("42_local_security")), 0u);
    EXPECT_EQ(m_secrets->entries().count(QStringLiteral("42_previouslyDeleted")), 1u);
}

TEST_F(AppRepositoryTest, DeviceLockStateReadsItsStoredName) {
    EXPECT_EQ(test::await(AppRepository::getDeviceLockState(7)), DeviceLockState::unlocked) << "no entry";
    const std::vector<std::pair<QString, DeviceLockState>> cases = {
        {QStringLiteral("locked"), DeviceLockState::locked},
        {QStringLiteral("unlocked"), DeviceLockState::unlocked},
        {QStringLiteral("locking"), DeviceLockState::locking},
        {QStringLiteral("unlocking"), DeviceLockState::unlocking},
        {QStringLiteral("Locked"), DeviceLockState::unlocking},
        {QStringLiteral(""), DeviceLockState::unlocking},
    };
    for (const auto& [text, expected] : cases) {
        test::await(AppRepository::setDeviceLockState(7, text));
        EXPECT_EQ(test::readSecret(*m_secrets, QStringLiteral("7_device_lock_state")), std::optional(text));
        EXPECT_EQ(test::await(AppRepository::getDeviceLockState(7)), expected) << text.toStdString();
    }
    EXPECT_EQ(test::await(AppRepository::getDeviceLockState(8)), DeviceLockState::unlocked) << "per user";
    test::writeSecret(*m_secrets, QStringLiteral("7_device_lock_state"), QStringLiteral("<FSSWE>unreadable"));
    EXPECT_THROW(test::await(AppRepository::getDeviceLockState(7)), UserStoreManagerException);
}

TEST(OrvoUserConversionsTest, AppUserRowsAndServerRecordsConvertBothWays) {
    AppUserEntity row = alice();
    row.title.reset();
    row.publicKey = QStringLiteral("pub");
    row.privateKey = QStringLiteral("priv");
    row.xHash = QStringLiteral("hash");
    row.forwardingOrvoId = 9;
    const OrvoUser user = fromAppUser(row);
    EXPECT_EQ(user.title, QString()) << "an absent title becomes empty";
    EXPECT_EQ(user.displayName, std::optional(row.displayName));
    EXPECT_EQ(user.password, std::optional(row.password));
    EXPECT_EQ(user.privateKey, row.privateKey);
    EXPECT_EQ(user.xhash, row.xHash);
    EXPECT_EQ(user.forwardingOrvoId, row.forwardingOrvoId);

    OrvoUser fromServer = user;
    fromServer.displayName.reset();
    const qint64 before = Clock::nowMs();
    const AppUserEntity entity = toEntity(fromServer, true, QStringLiteral("typed"));
    EXPECT_EQ(entity.displayName, QStringLiteral("Alice Archer")) << "first name, blank, last name";
    EXPECT_EQ(entity.password, QStringLiteral("typed"));
    EXPECT_TRUE(entity.isRemoteAuthentication);
    EXPECT_GE(entity.lastLoginTime, before);
    EXPECT_LE(entity.lastLoginTime, Clock::nowMs());
    EXPECT_EQ(entity.title, std::optional<QString>(QString()));
    AppUserEntity back = entity;
    back.displayName = row.displayName;
    back.title = QString();
    back.isRemoteAuthentication = false;
    back.lastLoginTime = row.lastLoginTime;
    back.password = row.password;
    row.title = QString();
    EXPECT_EQ(back, row) << "every other field survives the round trip";
}

} // namespace
} // namespace orvo
