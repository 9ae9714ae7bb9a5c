#include "database/opening/encrypted_database_factory.h"
#include "database/secrets/database_secret.h"
#include "database/sqlite/sqlite_exception.h"
#include "domain/exceptions/typed_exceptions.h"
#include "support/database_test_support.h"
#include "support/test_support.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace orvo {
namespace {

const QString kKey = QStringLiteral("5c3e7a52-4f0e-4c2b-9f4e-2f1f1c9a6b10");

class EncryptedOpeningTest : public ::testing::Test {
protected:
    QString path(const char* name) const { return m_support.file(QString::fromUtf8(name)); }

    // A plain SQLite file at `version` holding two rows.
    void makePlainDatabase(const QString& file, int version) {
        auto db = test::await(SqliteDatabase::open(file));
        test::await(db->execute(QStringLiteral("CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT)")));
        test::await(db->execute(QStringLiteral("INSERT INTO notes (body) VALUES ('first'), ('second')")));
        test::await(db->execute(QStringLiteral("PRAGMA user_version = %1").arg(version)));
        test::await(db->close());
    }

    test::ScratchSupportDir m_support;
};

TEST_F(EncryptedOpeningTest, APlainFileIsEncryptedInPlaceKeepingItsRowsAndVersion) {
    const QString file = path("plain.db");
    makePlainDatabase(file, 20);
    test::writeFile(file + QStringLiteral(".enc"), "left by a failed attempt");
    ASSERT_TRUE(EncryptedDatabaseFactory::isPlainDatabase(file));

    auto db = test::await(EncryptedDatabaseFactory::openDatabase(file, kKey, SqliteOpenOptions{}));
    EXPECT_EQ(test::await(db->userVersion()), 20);
    EXPECT_EQ(test::await(db->rawQuery(QStringLiteral("SELECT body FROM notes ORDER BY id"))).size(), 2u);
    test::await(db->close());

    EXPECT_FALSE(EncryptedDatabaseFactory::isPlainDatabase(file));
    EXPECT_FALSE(QFile::exists(file + QStringLiteral(".enc")));
    // Checked independently: the shell reads it with the key, Debian's sqlite3 cannot.
    test::ToolResult shell = test::runCipherShell(
        file, kKey, {QStringLiteral("PRAGMA user_version"), QStringLiteral("SELECT body FROM notes")});
    EXPECT_EQ(shell.exitCode, 0) << shell.err.toStdString();
    EXPECT_EQ(shell.out, QStringLiteral("20\nfirst\nsecond\n"));
    EXPECT_NE(
        test::runCipherShell(file, QStringLiteral("another key"), {QStringLiteral("SELECT 1 FROM notes")})
            .exitCode,
        0);
    if (test::haveSqlite3()) {
        test::ToolResult plain = test::runSqlite3(file, {QStringLiteral("SELECT * FROM notes")});
        EXPECT_NE(plain.exitCode, 0);
        EXPECT_TRUE(plain.err.contains(QStringLiteral("not a database"))) << plain.err.toStdString();
    }
}

TEST_F(EncryptedOpeningTest, AFailedConversionLeavesThePlainFileAndNoEncryptedCopy) {
    const QString file = path("damaged.db");
    // The header of a plain file over bytes that are no database.
    QByteArray bytes("SQLite format 3");
    bytes.append('\0');
    bytes.append(QByteArray(4096, '\x5a'));
    test::writeFile(file, bytes);
    test::writeFile(file + QStringLiteral(".enc"), "stale");

    EXPECT_ANY_THROW(test::await(EncryptedDatabaseFactory::openDatabase(file, kKey, SqliteOpenOptions{})));
    QFile kept(file);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), bytes);
    EXPECT_FALSE(QFile::exists(file + QStringLiteral(".enc")));
}

TEST_F(EncryptedOpeningTest, OnlyFilesWithTheFullPlainHeaderCountAsPlain) {
    const QString shortFile = path("short.db");
    test::writeFile(shortFile, "SQLite format");
    EXPECT_FALSE(EncryptedDatabaseFactory::isPlainDatabase(shortFile));
    EXPECT_FALSE(EncryptedDatabaseFactory::isPlainDatabase(path("missing.db")));
    const QString other = path("other.db");
    test::writeFile(other, QByteArray(64, 'x'));
    EXPECT_FALSE(EncryptedDatabaseFactory::isPlainDatabase(other));
}

TEST_F(EncryptedOpeningTest, TheWordPlainOrNoKeyOpensAnUnencryptedFile) {
    for (const QString& key : {QStringLiteral("plain"), QString()}) {
        const QString file = path(key.isEmpty() ? "nokey.db" : "plainkey.db");
        makePlainDatabase(file, 4);
        auto db = test::await(EncryptedDatabaseFactory::openDatabase(file, key, SqliteOpenOptions{}));
        test::await(db->close());
        EXPECT_TRUE(EncryptedDatabaseFactory::isPlainDatabase(file)) << key.toStdString();
    }
    auto memory = test::await(EncryptedDatabaseFactory::openDatabase(QStringLiteral(":memory:"), kKey, {}));
    EXPECT_EQ(test::await(memory->rawQuery(QStringLiteral("SELECT 1 AS one"))).size(), 1u);
    test::await(memory->close());
}

TEST_F(EncryptedOpeningTest, KeysAreVersion4UuidsMadeOnceAndTheAppKeyOnlyWithPermission) {
    auto storage = test::useInMemorySecrets();
    const QString first = test::await(DatabaseSecret::getUserDbSecret(12));
    const QString second = test::await(DatabaseSecret::getUserDbSecret(12));
    EXPECT_EQ(first, second);
    EXPECT_TRUE(test::hasSecret(*storage, QStringLiteral("12_db_secret")));
    static const QRegularExpression uuid4(
        QStringLiteral("\\A[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\z"));
    EXPECT_TRUE(uuid4.match(first).hasMatch()) << first.toStdString();

    try {
        test::await(DatabaseSecret::getAppDbSecret(false));
        FAIL() << "a missing app key must not be made without permission";
    } catch (const MissingSecretException& error) {
        EXPECT_EQ(error.key(), QStringLiteral("app_db_secret"));
    }
    EXPECT_FALSE(test::hasSecret(*storage, QStringLiteral("app_db_secret")));
    try {
        test::await(DatabaseSecret::getUserDbSecret(13, false));
        FAIL() << "a user key read without permission is not made either";
    } catch (const MissingSecretException& error) {
        EXPECT_EQ(error.key(), QStringLiteral("13_db_secret"));
    }
    const QString appKey = test::await(DatabaseSecret::getAppDbSecret(true));
    EXPECT_EQ(test::await(DatabaseSecret::getAppDbSecret(false)), appKey);
    EXPECT_NE(appKey, first);
}

} // namespace
} // namespace orvo
