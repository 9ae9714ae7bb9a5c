/*
 * Runs DatabaseService through the life of the app database and the per-user databases: creation,
 * reopening, lost or wrong keys, damaged files, backup, deletion and overlapping requests. The
 * service is static, so its state outlives a test; the fixture gives it in-memory secrets and a
 * fixed build number, and closes and resets it afterwards. Tests set up a state by writing files
 * or secrets directly, then call the service and look at the files, the secrets and the current
 * database. Consent to a reset comes from an Answer, whose counter shows whether the service asked
 * at all.
 */
#include "database/database_exceptions.h"
#include "database/secrets/database_secret.h"
#include "database/service/app_database_key.h"
#include "database/service/database_service.h"
#include "domain/device/device_info_service.h"
#include "domain/exceptions/typed_exceptions.h"
#include "foundation/env/app_env.h"
#include "foundation/errors/error_text.h"
#include "foundation/log/app_log.h"
#include "support/database_test_support.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// A file that cannot be opened reads as an empty array, so a comparison with non-empty bytes also
// fails when the file is gone.
QByteArray readBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Answers a reset question, counting how often it was asked.
struct Answer {
    // True is consent, false a refusal, and an empty value means the question was closed without
    // an answer.
    std::optional<bool> value;
    int asked = 0;
    // The action keeps a pointer to this Answer, so the Answer must outlive the open it is passed
    // to.
    DatabaseService::ConfirmAction action() {
        return [this]() -> QCoro::Task<std::optional<bool>> {
            ++asked;
            co_return value;
        };
    }
};

class DatabaseServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_secrets = test::useInMemorySecrets();
        // This build number ends up in backup names: a backup of 12.db becomes 12-567.db.
        DatabaseService::setAppBuildProvider([] { return QStringLiteral("567"); });
    }
    void TearDown() override {
        // Both databases are closed while the service still knows them; only then are its state,
        // the provider and the secrets dropped.
        test::await(DatabaseService::closeUserDatabase());
        test::await(DatabaseService::closeAppDatabase());
        DatabaseService::resetForTesting();
        DatabaseService::setAppBuildProvider({});
        test::forgetInMemorySecrets();
    }

    QString file(const QString& name) const { return m_support.file(name); }
    QString appFile() const { return file(QStringLiteral("app_data.db")); }

    // Leaves a marker row, by which a later appRows tells the old database (1) from a newly
    // created one (0).
    void addAppRow() {
        test::await(DatabaseService::appDatabase()->database()->execute(
            QStringLiteral("INSERT INTO used_pins (pincode) VALUES ('kept')")));
    }
    std::size_t appRows() {
        return test::await(DatabaseService::appDatabase()->database()->rawQuery(
                               QStringLiteral("SELECT * FROM used_pins")))
            .size();
    }

    test::ScratchSupportDir m_support;
    std::shared_ptr<InMemorySecureStorage> m_secrets;
};

TEST_F(DatabaseServiceTest, AFirstLaunchMakesTheKeyAndTheAppDatabaseOnce) {
    EXPECT_THROW(DatabaseService::appDatabase(), AppDatabaseClosedException);
    // The first argument says whether this is a first launch, where a missing key is expected and
    // a new one is made without a question.
    test::await(DatabaseService::ensureInitialized(true));
    auto first = DatabaseService::appDatabase();
    test::await(DatabaseService::ensureInitialized(true));
    EXPECT_EQ(DatabaseService::appDatabase(), first) << "a second call does nothing";

    const QString key = test::await(DatabaseSecret::getAppDbSecret(false));
    // Opening the file from outside with the stored key proves that this key really encrypts it;
    // 11 is the app schema version.
    test::ToolResult shell = test::runCipherShell(appFile(), key, {QStringLiteral("PRAGMA user_version")});
    EXPECT_EQ(shell.out, QStringLiteral("11\n")) << shell.err.toStdString();
}

TEST_F(DatabaseServiceTest, TheStartDerivesTheAppDatabasesPageKeyAndKeepsItForTheOpen) {
    test::await(DatabaseService::ensureInitialized(true));
    addAppRow();
    test::await(DatabaseService::closeAppDatabase());
    const QString pageKey = QString::fromLatin1(DatabaseSecret::kAppDbPageKeyKey);
    // With the stored page key removed, its return below can only come from the derivation started
    // next.
    test::await(m_secrets->remove(pageKey));

    startAppDatabaseKeyDerivation();
    // The derivation is not awaited but runs on its own, so the test polls the secrets for up to
    // 20 seconds.
    ASSERT_TRUE(
        test::waitUntil([&] { return m_secrets->entries().count(pageKey) == 1; }, std::chrono::seconds(20)));
    const QString kept = m_secrets->entries().at(pageKey);
    // On failure only the length is printed, so the key itself stays out of the test output.
    EXPECT_TRUE(kept.startsWith(QStringLiteral("x'")) && kept.endsWith(QLatin1Char('\''))) << kept.size();
    // Opened as a later launch: the marker row is readable only if the derived key fits the
    // existing file.
    test::await(DatabaseService::ensureInitialized(false));
    EXPECT_EQ(appRows(), 1u) << "the derived key opens the same database";
}

TEST_F(DatabaseServiceTest, AMissingKeyOnALaterLaunchAsksBeforeMakingANewDatabase) {
    test::await(DatabaseService::ensureInitialized(true));
    addAppRow();
    test::await(DatabaseService::closeAppDatabase());
    m_secrets = test::useInMemorySecrets(); // the key is gone
    const QByteArray before = readBytes(appFile());

    // An explicit no and a missing answer have to end alike: one question, an error, the file
    // unchanged byte for byte and no new key stored.
    for (std::optional<bool> refusal : {std::optional<bool>(false), std::optional<bool>()}) {
        Answer answer{refusal};
        try {
            test::await(DatabaseService::ensureInitialized(false, answer.action()));
            FAIL() << "no consent, no new database";
        } catch (const DatabaseServiceException& error) {
            // The service wraps the failure, so the reason for the question is found in the cause.
            EXPECT_EQ(errorTypeName(error.cause()), QStringLiteral("MissingSecretException"));
        }
        EXPECT_EQ(answer.asked, 1);
        EXPECT_EQ(readBytes(appFile()), before) << "nothing is deleted without consent";
        EXPECT_FALSE(test::hasSecret(*m_secrets, QStringLiteral("app_db_secret")));
    }

    Answer yes{true};
    test::await(DatabaseService::ensureInitialized(false, yes.action()));
    EXPECT_EQ(yes.asked, 1);
    EXPECT_EQ(appRows(), 0u) << "a new, empty database";
    EXPECT_TRUE(test::hasSecret(*m_secrets, QStringLiteral("app_db_secret")));
}

TEST_F(DatabaseServiceTest, AResetOnErrorRecreatesADamagedAppDatabaseWithoutAsking) {
    // Neither the main file nor its leftover -wal holds valid SQLite data. A key is stored, so the
    // failure comes from the files and not from a missing secret.
    test::writeFile(appFile(), QByteArray(8192, '\x42'));
    test::writeFile(appFile() + QStringLiteral("-wal"), QByteArray(100, '\x43'));
    test::writeSecret(*m_secrets, QStringLiteral("app_db_secret"), QStringLiteral("some-key"));
    Answer never{false};
    // The last argument permits the reset in advance. The Answer would refuse, so success with no
    // question asked shows that it was not consulted.
    test::await(DatabaseService::ensureInitialized(false, never.action(), true));
    EXPECT_EQ(never.asked, 0);
    EXPECT_EQ(appRows(), 0u);
    EXPECT_NE(readBytes(appFile()).left(16), QByteArray(16, '\x42'));
}

TEST_F(DatabaseServiceTest, AWronglyKeyedAppDatabaseLeadsToTheQuestion) {
    test::await(DatabaseService::ensureInitialized(true));
    test::await(DatabaseService::closeAppDatabase());
    // A key is present but does not fit, so the cause is an SQLite error here and not a missing
    // secret.
    test::writeSecret(*m_secrets, QStringLiteral("app_db_secret"), QStringLiteral("not-the-key"));
    Answer no{false};
    try {
        test::await(DatabaseService::ensureInitialized(false, no.action()));
        FAIL();
    } catch (const DatabaseServiceException& error) {
        EXPECT_EQ(errorTypeName(error.cause()), QStringLiteral("SqliteException"));
    }
    EXPECT_EQ(no.asked, 1);
}

TEST_F(DatabaseServiceTest, ADatabasesFolderThatCannotBeMadeFailsStartUp) {
    // No folder can be created below a plain file, so the support path has no way to come into
    // being.
    test::writeFile(file(QStringLiteral("blocker")), "a file where the folder should be");
    AppEnv::setSupportDirForTesting(file(QStringLiteral("blocker/support")));
    EXPECT_THROW(test::await(DatabaseService::ensureInitialized(true)), DatabaseServiceException);
    EXPECT_THROW(DatabaseService::appDatabase(), AppDatabaseClosedException);
}

TEST_F(DatabaseServiceTest, OpeningAUserDatabaseKeepsTheOpenOneAndSwitchesUsers) {
    EXPECT_THROW(DatabaseService::userDatabase(), UserDatabaseClosedException);
    EXPECT_THROW(DatabaseService::userQueryAdapter(), QueryAdapterUnavailableError);
    Answer never{false};
    // Two requests at once share one open.
    auto first = DatabaseService::startOpeningUserDatabase(12, never.action());
    auto second = DatabaseService::startOpeningUserDatabase(12, never.action());
    test::await(std::move(first));
    test::await(std::move(second));
    // Holding this pointer keeps user 12's object alive after the switch to user 13, so that its
    // closed state can be examined below.
    auto database = DatabaseService::userDatabase();
    EXPECT_EQ(DatabaseService::userDbStatus(), DatabaseStatus::openedPermanently);
    EXPECT_EQ(toString(DatabaseService::userDbStatus()), QStringLiteral("DatabaseStatus.openedPermanently"));
    EXPECT_EQ(DatabaseService::userDatabaseOrvoId(), 12);
    // 38 is the schema version of a user database, counted apart from the app database's 11.
    EXPECT_EQ(test::await(database->database()->userVersion()), 38);

    test::await(DatabaseService::startOpeningUserDatabase(12, never.action()));
    EXPECT_EQ(DatabaseService::userDatabase(), database) << "nothing is reopened";

    test::await(DatabaseService::startOpeningUserDatabase(13, never.action()));
    EXPECT_TRUE(database->changeListener()->isClosed()) << "user 12's database was closed first";
    EXPECT_FALSE(database->database()->isOpen());
    EXPECT_EQ(DatabaseService::userDatabaseOrvoId(), 13);
    EXPECT_TRUE(QFile::exists(file(QStringLiteral("13.db"))));
    EXPECT_EQ(never.asked, 0);

    test::await(DatabaseService::closeUserDatabase());
    EXPECT_EQ(DatabaseService::userDbStatus(), DatabaseStatus::closed);
    EXPECT_THROW(DatabaseService::userQueryAdapter(), QueryAdapterUnavailableError);
}

// Supplies fixed device data; the test below depends on its build number, 890.
class FixedPlatformReader : public DevicePlatformReader {
public:
    QString operatingSystemVersion() override { return QStringLiteral("Linux 6"); }
    Json hardwareSummary() override { return Json::object(); }
    PackageInfo packageInfo() override {
        return {QStringLiteral("app"),
                QStringLiteral("pkg"),
                QStringLiteral("2.1.0"),
                QStringLiteral("890"),
                QString(),
                std::nullopt};
    }
    Json deviceDetails() override { return Json{{"computerName", "pc"}}; }
};

TEST_F(DatabaseServiceTest, BackupNamesTakeTheDeviceBuildNumberWithoutAProvider) {
    // Without the provider the build number has to come from DeviceInfoService, which is therefore
    // initialized before the open that makes the backup.
    DatabaseService::setAppBuildProvider({});
    DeviceInfoService::setPlatformReaderForTesting(std::make_unique<FixedPlatformReader>());
    const DeviceInfo info = test::await(DeviceInfoService::initialize());
    ASSERT_EQ(info.appBuild, QStringLiteral("890"));
    test::writeFile(file(QStringLiteral("12.db")), QByteArray(8192, '\x17'));
    Answer yes{true};
    test::await(DatabaseService::startOpeningUserDatabase(12, yes.action()));
    EXPECT_TRUE(QFile::exists(file(QStringLiteral("12-890.db"))));
    // Device info is static as well and the fixture does not reset it, so the test has to do so
    // itself.
    DeviceInfoService::resetForTesting();
    DeviceInfoService::setPlatformReaderForTesting(nullptr);
}

TEST_F(DatabaseServiceTest, AUserDatabaseThatFailsToOpenIsBackedUpOnlyWithConsent) {
    const QByteArray damaged(8192, '\x17');
    test::writeFile(file(QStringLiteral("12.db")), damaged);
    Answer no{false};
    // A refusal lets the open fail: the damaged file stays where it is, no backup appears and the
    // status returns to closed.
    EXPECT_ANY_THROW(test::await(DatabaseService::startOpeningUserDatabase(12, no.action())));
    EXPECT_EQ(no.asked, 1);
    EXPECT_EQ(readBytes(file(QStringLiteral("12.db"))), damaged);
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("12-567.db"))));
    EXPECT_EQ(DatabaseService::userDbStatus(), DatabaseStatus::closed);

    Answer yes{true};
    test::await(DatabaseService::startOpeningUserDatabase(12, yes.action()));
    // With consent the damaged bytes move unchanged to the backup name, and an empty database with
    // the current schema takes their place.
    EXPECT_EQ(readBytes(file(QStringLiteral("12-567.db"))), damaged);
    EXPECT_EQ(test::await(DatabaseService::userDatabase()->database()->userVersion()), 38);
    EXPECT_TRUE(test::await(DatabaseService::userDatabase()->database()->rawQuery(
                                QStringLiteral("SELECT * FROM conversations")))
                    .empty());
}

TEST_F(DatabaseServiceTest, DeletingAUserRemovesItsFilesAndBackupsOnly) {
    test::await(DatabaseService::startOpeningUserDatabase(12, {}));
    // The first two names belong to user 12's backup. The other two are near misses, another
    // user's id ending in 12 and a longer extension, and have to survive.
    for (const char* name : {"12-567.db", "12-567.db-wal", "112-567.db", "12.dbx"}) {
        test::writeFile(file(QString::fromLatin1(name)), "x");
    }
    EXPECT_TRUE(test::await(DatabaseService::deleteUserDatabase(12)));
    EXPECT_THROW(DatabaseService::userDatabase(), UserDatabaseClosedException) << "it was closed first";
    const QStringList left = QDir(m_support.path()).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(left, (QStringList{"112-567.db", "12.dbx"}));
    EXPECT_TRUE(test::await(DatabaseService::deleteUserDatabase(77))) << "nothing to delete is no failure";
}

TEST_F(DatabaseServiceTest, ATemporaryOpenUsesTheCurrentDatabaseOrOpensAndClosesAnother) {
    // User 30 needs an existing database and key, since a temporary open does not create them.
    // Opening user 12 next makes 12 the current user.
    test::await(DatabaseService::startOpeningUserDatabase(30, {})); // user 30 signed in here once
    test::await(DatabaseService::startOpeningUserDatabase(12, {}));
    auto current = DatabaseService::userDatabase();
    UserDatabase* seen = nullptr;
    test::await(DatabaseService::temporaryOpenUserDatabase(12, [&](UserDatabase& db) -> QCoro::Task<> {
        seen = &db;
        co_return;
    }));
    EXPECT_EQ(seen, current.get());
    EXPECT_TRUE(current->database()->isOpen());

    std::shared_ptr<SqliteDatabase> other;
    test::await(DatabaseService::temporaryOpenUserDatabase(30, [&](UserDatabase& db) -> QCoro::Task<> {
        // The copied pointer outlives the callback, so the test can see that the database was
        // closed even though the operation threw.
        other = db.database();
        co_await db.database()->execute(QStringLiteral("SELECT count(*) FROM chat_messages"));
        throw std::runtime_error("swallowed and logged");
    }));
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->isOpen());
    EXPECT_EQ(DatabaseService::userDatabase(), current) << "the service's state is untouched";
    EXPECT_EQ(DatabaseService::userDatabaseOrvoId(), 12);
}

TEST_F(DatabaseServiceTest, ATemporaryOpenOfAUserWithoutADatabaseFailsAndCreatesNothing) {
    bool ran = false;
    test::await(DatabaseService::temporaryOpenUserDatabase(99, [&](UserDatabase&) -> QCoro::Task<> {
        ran = true;
        co_return;
    }));
    // The operation is skipped and neither a file nor a key is left behind, while the await itself
    // reports no error.
    EXPECT_FALSE(ran);
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("99.db"))));
    EXPECT_FALSE(test::hasSecret(*m_secrets, QStringLiteral("99_db_secret")));
}

// Sign-in of user 13 while user 12's open is still running: 13's open waits, then
// closes 12's; the current database is never the wrong user's.
TEST_F(DatabaseServiceTest, AnOpenForAnotherUserWhileOneIsInFlightEndsWithThatUsersDatabase) {
    // Both opens are started before either is awaited, which makes them overlap.
    auto twelve = DatabaseService::startOpeningUserDatabase(12, {});
    auto thirteen = DatabaseService::startOpeningUserDatabase(13, {});
    test::await(std::move(twelve));
    test::await(std::move(thirteen));
    EXPECT_EQ(DatabaseService::userDatabaseOrvoId(), 13);
    EXPECT_EQ(DatabaseService::userDbStatus(), DatabaseStatus::openedPermanently);
    EXPECT_EQ(QFileInfo(DatabaseService::userDatabase()->database()->path()).fileName(),
              QStringLiteral("13.db"));
    EXPECT_TRUE(QFile::exists(file(QStringLiteral("12.db"))));
}

// A sign-out while the sign-in's open runs: the close wins.
TEST_F(DatabaseServiceTest, ACloseDuringAnOpenWinsAndTheOpenReportsTheClosedDatabase) {
    auto opening = DatabaseService::startOpeningUserDatabase(12, {});
    auto closing = DatabaseService::closeUserDatabase();
    // The overtaken open must not report success, as its caller would then go on to use a database
    // that is already closed.
    EXPECT_THROW(test::await(std::move(opening)), UserDatabaseClosedException);
    test::await(std::move(closing));
    EXPECT_THROW(DatabaseService::userDatabase(), UserDatabaseClosedException);
    EXPECT_THROW(DatabaseService::userQueryAdapter(), QueryAdapterUnavailableError);
    EXPECT_EQ(DatabaseService::userDbStatus(), DatabaseStatus::closed);
    EXPECT_FALSE(DatabaseService::userDatabaseOrvoId());

    test::await(DatabaseService::startOpeningUserDatabase(12, {}));
    EXPECT_EQ(DatabaseService::userDbStatus(), DatabaseStatus::openedPermanently) << "a later open works";
}

TEST_F(DatabaseServiceTest, ASafeOperationRunsOnlyWhileAUserDatabaseIsOpen) {
    int runs = 0;
    auto operation = [&]() -> QCoro::Task<> {
        ++runs;
        throw std::runtime_error("logged, not passed on");
        // Never reached, but a function becomes a coroutine only through such a keyword. Thus the
        // exception is stored in the returned task instead of leaving the call directly.
        co_return;
    };
    // No user database is open yet, so the operation is not even started.
    test::await(DatabaseService::userDbSafeOperation(operation));
    EXPECT_EQ(runs, 0);
    test::await(DatabaseService::startOpeningUserDatabase(12, {}));
    test::await(DatabaseService::userDbSafeOperation(operation));
    EXPECT_EQ(runs, 1);
}

TEST_F(DatabaseServiceTest, NoKeyReachesTheLog) {
    AppLog::initialize();
    test::await(DatabaseService::ensureInitialized(true));
    test::await(DatabaseService::startOpeningUserDatabase(12, {}));
    test::await(DatabaseService::closeUserDatabase());
    // The wrong key forces the failure path, with its backup and new database, to run while
    // logging is on.
    test::writeSecret(*m_secrets, QStringLiteral("12_db_secret"),
                      QStringLiteral("wrong-key-for-the-log-test"));
    Answer yes{true};
    test::await(DatabaseService::startOpeningUserDatabase(12, yes.action()));
    // Flushed first, so that lines still held in memory reach the file before it is read.
    AppLog::flushLogsFile();
    const QString log = test::readText(QDir(AppLog::logsDir()).filePath(QStringLiteral("app_log_00.txt")));
    // Reset before the assertions, because a failing ASSERT leaves the test at once and would skip
    // it.
    AppLog::resetForTesting();
    // Proves that the log covers the failure path; in an empty log the absence of keys would mean
    // nothing.
    ASSERT_TRUE(log.contains(QStringLiteral("Backing up user database to 12-567.db"))) << log.toStdString();
    for (const QString& name : {QStringLiteral("app_db_secret"), QStringLiteral("12_db_secret")}) {
        const QString key = test::readSecret(*m_secrets, name).value_or(QString());
        // A missing secret is caught here by itself, since any text contains the empty string and
        // the next check would blame the log.
        ASSERT_FALSE(key.isEmpty());
        EXPECT_FALSE(log.contains(key)) << name.toStdString();
    }
}

} // namespace
} // namespace orvo
