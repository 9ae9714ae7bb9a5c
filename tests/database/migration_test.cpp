/*
 * Checks how database files are brought up to the current schema version, from splitting a script
 * into statements to opening whole user and app databases. Most tests write a plain file at an old
 * version, place small scripts in a temporary asset folder and open the file through the code
 * under test. The scripts insert a marker into a table named applied, whose row order then shows
 * which steps ran and in what order. The failure tests reopen the file afterwards to see that rows
 * and version are as before.
 */
#include "database/app/app_database.h"
#include "database/app/sound_preferences_entity.h"
#include "database/database_exceptions.h"
#include "database/migrations/database_migrations.h"
#include "database/migrations/migration.h"
#include "database/migrations/migration_assets.h"
#include "database/opening/generated_database.h"
#include "database/schema/app_database_schema.h"
#include "database/service/database_service.h"
#include "database/user/user_database.h"
#include "support/database_test_support.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Shared by the opens under test and by the later reopening of the same files; both sides need the
// same key to read what was written.
const QString kKey = QStringLiteral("8e9a1a4c-7c0f-4a53-b0a2-6f3f0f0f0f42");

// Covers the text handling alone, with no database: which comments go, which stay, and where a
// script is cut.
TEST(MigrationScriptTest, CommentsAreDroppedAndStatementsSplitAtSemicolons) {
    struct Case {
        const char* name;
        const char* script;
        QStringList statements;
    };
    const Case cases[] = {
        {"only comments", "-- first\n/* a\n block */\n-- second\n", {}},
        {"comment line before a statement",
         "-- adds a column\nALTER TABLE t ADD COLUMN c TEXT;",
         {"ALTER TABLE t ADD COLUMN c TEXT"}},
        {"a bare -- line stays with what follows", "--\nCREATE TABLE a (x)", {"--\nCREATE TABLE a (x)"}},
        {"a comment after code stays",
         "CREATE TABLE a (x); -- trailing\n",
         {"CREATE TABLE a (x)", "-- trailing"}},
        {"block comments are shortest matches",
         "/* one */ SELECT 1; /* two */ SELECT 2;",
         {"SELECT 1", "SELECT 2"}},
        {"empty pieces are dropped", " ;\n; UPDATE t SET x = 1 ;; ", {"UPDATE t SET x = 1"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(splitMigrationScript(QString::fromUtf8(c.script)), c.statements) << c.name;
    }
}

// The runner picks the steps that start at or after the file's version and sorts them by start. It
// insists that the last one ends at the target version, but not that the steps join up.
TEST(MigrationRunnerTest, RunsTheStepsFromTheFileVersionInStartOrder) {
    std::vector<QString> ran;
    // Builds a step that changes nothing and just records its own range, for example "8>9". It
    // holds ran by reference, so ran has to outlive the steps.
    auto step = [&ran](int from, int to) {
        return migrateDatabase(from, to, [&ran](DatabaseExecutor&, int start, int end) -> QCoro::Task<> {
            // The co_return below is what makes this lambda a coroutine, as the Task return type
            // requires, although it awaits nothing.
            ran.push_back(QStringLiteral("%1>%2").arg(start).arg(end));
            co_return;
        });
    };
    // Listed out of order and without a 7 -> 8 step, like the app database's table.
    std::vector<Migration> steps{step(9, 10), step(1, 2), step(8, 9), step(6, 7), step(10, 11)};
    test::ScratchSupportDir support;
    auto db = test::await(SqliteDatabase::open(support.file(QStringLiteral("runner.db"))));

    // From 7, the steps 1>2 and 6>7 lie behind the file and are skipped. The remaining three run
    // sorted, and the gap between 7 and 8 does not stop them.
    test::await(runMigrations(*db, 7, 11, steps));
    EXPECT_EQ(ran, (std::vector<QString>{"8>9", "9>10", "10>11"}));
    ran.clear();
    test::await(runMigrations(*db, 1, 11, steps));
    EXPECT_EQ(ran, (std::vector<QString>{"1>2", "6>7", "8>9", "9>10", "10>11"}))
        << "contiguity is not checked";

    // Cleared so that the emptiness check at the end covers both refused runs.
    ran.clear();
    try {
        // The last step ends at 11 and not at 12. The run must be refused before its first step,
        // since 8>9 would otherwise have changed the file already.
        test::await(runMigrations(*db, 7, 12, steps));
        FAIL() << "the last step must end at the schema version";
    } catch (const StateError& error) {
        EXPECT_EQ(error.message(),
                  QStringLiteral("There is no migration supplied to update the database to the "
                                 "current version. Aborting the migration."));
    }
    // No step starts at 11 or later, so nothing ends at the target. The runner treats this as an
    // error too, so a caller must not ask for a run when the file is already current.
    EXPECT_THROW(test::await(runMigrations(*db, 11, 11, steps)), StateError);
    EXPECT_TRUE(ran.empty());
    test::await(db->close());
}

// Gives each test its own asset folder for scripts and its own folder for database files. A test
// writes its scripts and a plain file first and then opens the file, since the steps read their
// scripts from the asset root set here.
class ScriptMigrationTest : public ::testing::Test {
protected:
    void SetUp() override { MigrationAssets::setRootForTesting(m_assets.path()); }
    // The root is set through a static function and outlasts the fixture, while m_assets is
    // deleted with it. Without the reset, later tests would be pointed at a folder that is gone.
    void TearDown() override { MigrationAssets::setRootForTesting({}); }

    // The file name has to match what migrateDatabaseSequence looks for: script(1, 2, "notes",
    // ...) writes assets/migrations/migrate1to2_notes.sql.
    void script(int from, int to, const char* name, const QByteArray& body) {
        test::writeFile(m_assets.filePath(QStringLiteral("assets/migrations/migrate%1to%2_%3.sql")
                                              .arg(from)
                                              .arg(to)
                                              .arg(QString::fromUtf8(name))),
                        body);
    }

    // A plain file at `version` with a notes table of two rows.
    QString plainFile(const char* name, int version) {
        const QString file = m_support.file(QString::fromUtf8(name));
        // Opened without a key, so the file starts out unencrypted and the open under test has to
        // convert it.
        auto db = test::await(SqliteDatabase::open(file));
        test::await(db->execute(QStringLiteral("CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT)")));
        // Starts empty. Scripts insert into it, and reading it by rowid gives the order in which
        // they ran.
        test::await(db->execute(QStringLiteral("CREATE TABLE applied (name TEXT)")));
        test::await(db->execute(QStringLiteral("INSERT INTO notes (body) VALUES ('one'), ('two')")));
        test::await(db->execute(QStringLiteral("PRAGMA user_version = %1").arg(version)));
        // Closed before the path is returned, so the code under test does not meet a second open
        // connection.
        test::await(db->close());
        return file;
    }

    // File and steps are taken by value: the coroutine keeps its own copies, so a caller's
    // temporaries may end before it finishes.
    QCoro::Task<std::shared_ptr<SqliteDatabase>> openAt(QString file, int version,
                                                        std::vector<Migration> steps) {
        // The schema info below stores the address of this list, so static storage keeps that
        // pointer valid after the coroutine has returned.
        static const QStringList none;
        co_return co_await GeneratedDatabase::openSchema(
            file, kKey, DatabaseSchemaInfo{"TestDatabase", version, &none}, std::move(steps),
            DatabaseService::databaseCallback());
    }

    // Returns the first column of each row in debug form, which puts texts in single quotes and
    // leaves numbers bare. That is why expectations read "'one'" for a text but "1" for a number.
    QStringList column(DatabaseExecutor& db, const char* sql) {
        QStringList values;
        for (const SqlRow& row : test::await(db.rawQuery(QString::fromUtf8(sql)))) {
            values << row.values().front().debugText();
        }
        return values;
    }

    QTemporaryDir m_assets;
    test::ScratchSupportDir m_support;
};

TEST_F(ScriptMigrationTest, APlainOldFileIsConvertedThenUpgradedWithItsRowsKept) {
    // The second statement needs the column made by the first, so this also shows that the
    // statements of one script run in order.
    script(1, 2, "notes",
           "-- a column for tags\nALTER TABLE notes ADD COLUMN tag TEXT;\nUPDATE notes SET tag = 'x';");
    script(2, 3, "notes", "/* ordering */ CREATE INDEX notes_tag ON notes (tag);");
    const QString file = plainFile("old.db", 1);
    // Each step names its scripts without the version numbers; the range and "notes" together lead
    // to migrate1to2_notes.sql and migrate2to3_notes.sql.
    std::vector<Migration> steps{migrateDatabaseSequence(1, 2, QStringLiteral("TestDatabase"), {"notes"}),
                                 migrateDatabaseSequence(2, 3, QStringLiteral("TestDatabase"), {"notes"})};
    auto db = test::await(openAt(file, 3, steps));
    EXPECT_EQ(test::await(db->userVersion()), 3);
    // Joins old and new content in one value: "one" must survive the conversion and "x" must come
    // from the script. In SQL a NULL tag would make the whole expression NULL, so a skipped UPDATE
    // would show.
    EXPECT_EQ(column(*db, "SELECT body || '/' || tag FROM notes ORDER BY id"),
              (QStringList{"'one/x'", "'two/x'"}));
    test::await(db->close());
    // Reads the closed file from outside the program's own database classes, to confirm that the
    // key and the version were really written to disk.
    EXPECT_EQ(test::runCipherShell(file, kKey, {QStringLiteral("PRAGMA user_version")}).out,
              QStringLiteral("3\n"));
}

// The first step succeeds and deletes the notes, and the second fails at its second statement.
// Getting the rows back requires all steps of an open to be undone together, not just the failing
// one.
TEST_F(ScriptMigrationTest, AFailingScriptLeavesRowsAndVersionUntouched) {
    script(1, 2, "notes", "DELETE FROM notes;\nINSERT INTO applied VALUES ('1-2');");
    script(2, 3, "notes", "INSERT INTO applied VALUES ('2-3');\nINSERT INTO no_such_table VALUES (1);");
    script(3, 4, "comments_only", "-- nothing to do\n");
    const QString file = plainFile("failing.db", 1);
    std::vector<Migration> steps{
        migrateDatabaseSequence(1, 2, QStringLiteral("TestDatabase"), {"notes"}),
        migrateDatabaseSequence(2, 3, QStringLiteral("TestDatabase"), {"notes"}),
        migrateDatabaseSequence(3, 4, QStringLiteral("TestDatabase"), {"comments_only"}),
    };
    EXPECT_ANY_THROW(test::await(openAt(file, 4, steps)));
    // Reopened with the key although the file began plain: the conversion stands even when the
    // upgrade after it is rolled back.
    auto db = test::await(SqliteDatabase::open(file, kKey));
    EXPECT_EQ(test::await(db->userVersion()), 1);
    EXPECT_EQ(column(*db, "SELECT body FROM notes ORDER BY id"), (QStringList{"'one'", "'two'"}));
    EXPECT_TRUE(column(*db, "SELECT name FROM applied").isEmpty());
    test::await(db->close());

    // A missing asset fails the open just the same.
    std::vector<Migration> missing{migrateDatabaseSequence(1, 2, QStringLiteral("TestDatabase"), {"absent"})};
    // The file is still at version 1 after the failure above, which is why the step from 1 to 2 is
    // attempted again and looks for its script.
    EXPECT_ANY_THROW(test::await(openAt(file, 2, missing)));
}

// Uses the real user database steps with stand-alone marker scripts, so it pins the script names,
// their order within a step and the order of the steps.
TEST_F(ScriptMigrationTest, AUserDatabaseAt34RunsTheFourScriptsOfItsStepThenTheLaterSteps) {
    for (const char* name : {"chat_messages", "contact_key_pair", "catch_up_packets", "conversation_view"}) {
        // The marker carries the start version because names repeat: conversation_view belongs to
        // the steps from 34 and from 35, chat_messages to those from 34 and from 36.
        script(34, 35, name, QByteArray("INSERT INTO applied VALUES ('34:") + name + "');");
    }
    script(35, 36, "conversation_view", "INSERT INTO applied VALUES ('35:conversation_view');");
    script(36, 37, "chat_messages", "INSERT INTO applied VALUES ('36:chat_messages');");
    script(37, 38, "media_files", "INSERT INTO applied VALUES ('37:media_files');");
    const QString file = plainFile("34.db", 34);
    auto db = test::await(UserDatabase::open(file, kKey, DatabaseMigrations::userDatabaseMigrations(),
                                             DatabaseService::databaseCallback()));
    EXPECT_EQ(test::await(db->userVersion()), 38);
    // The order comes from the migration table, not from the files on disk. The four names of the
    // step from 34 must run as listed there.
    EXPECT_EQ(column(*db, "SELECT name FROM applied ORDER BY rowid"),
              (QStringList{"'34:chat_messages'", "'34:contact_key_pair'", "'34:catch_up_packets'",
                           "'34:conversation_view'", "'35:conversation_view'", "'36:chat_messages'",
                           "'37:media_files'"}));
    test::await(db->close());
    // Single steps from 1 up to 38 make 37. A schema version raised without its step would break
    // this count or the opens above.
    EXPECT_EQ(DatabaseMigrations::userDatabaseMigrations().size(), 37u);
    // Version 11 would need ten single steps, but there is none from 7 to 8, which leaves nine.
    EXPECT_EQ(DatabaseMigrations::appDatabaseMigrations().size(), 9u);
}

// The schema is at 38 and the file at 39. Lowering the number would make a later open run steps on
// tables that already have the newer shape, so the open must fail instead.
TEST_F(ScriptMigrationTest, AFileNewerThanTheSchemaFailsAndKeepsItsVersion) {
    const QString file = plainFile("newer.db", 39);
    try {
        // No steps are passed; the version check has to reject the file without needing them.
        test::await(UserDatabase::open(file, kKey, {}, DatabaseService::databaseCallback()));
        FAIL() << "a newer file must not be stamped down";
    } catch (const DatabaseVersionException& error) {
        EXPECT_EQ(error.fileVersion(), 39);
        EXPECT_EQ(error.schemaVersion(), 38);
    }
    auto db = test::await(SqliteDatabase::open(file, kKey));
    EXPECT_EQ(test::await(db->userVersion()), 39);
    test::await(db->close());
}

// An app database at an old version with today's tables (the tests' scripts change
// nothing but record that they ran) and two sound rows whose preferences all differ
// from the defaults.
class AppMigrationTest : public ScriptMigrationTest {
protected:
    // Starts from the default for the key, so the result still belongs to that key and updateWith
    // can put it in the right place.
    static SoundPreference changed(SoundPreferenceKey key) {
        SoundPreference preference = SoundPreference::initial(key);
        preference.soundName = QStringLiteral("custom");
        preference.volume = SoundPreferenceVolumeLevel::low;
        preference.vibration = false;
        preference.remind = 9;
        return preference;
    }

    // Covers the ten preferences by name. One left out would keep its default, and a step that
    // wrongly reset it would go unnoticed.
    static SoundPreferencesEntity customRow() {
        SoundPreferencesEntity row = SoundPreferencesEntity::initial();
        for (SoundPreferenceKey key :
             {SoundPreferenceKey::incomingMessagesNormal, SoundPreferenceKey::incomingMessagesUrgent,
              SoundPreferenceKey::incomingMessagesAsap, SoundPreferenceKey::incomingMessagesFyi,
              SoundPreferenceKey::careChannelMessagesNormal, SoundPreferenceKey::careChannelMessagesUrgent,
              SoundPreferenceKey::careChannelMessagesAsap, SoundPreferenceKey::careChannelMessagesFyi,
              SoundPreferenceKey::otherSendMessage, SoundPreferenceKey::otherAcknowledged}) {
            // updateWith returns a new row, so the result has to be assigned back or the change is
            // lost.
            row = row.updateWith(changed(key));
        }
        return row;
    }

    // Returns a closed, unencrypted file stamped with the given version and writes the marker
    // scripts for the app steps. As the tables are already the current ones, the version number
    // alone decides which steps run.
    QString appFile(int version) {
        const QString file = m_support.file(QStringLiteral("app_%1.db").arg(version));
        auto db = test::await(SqliteDatabase::open(file));
        for (const QString& statement : AppDatabaseSchema::createStatements()) {
            test::await(db->execute(statement));
        }
        test::await(db->execute(QStringLiteral("CREATE TABLE applied (name TEXT)")));
        // Its orvo_id 1 is the value both sound rows below are given, so the user goes in before
        // them.
        test::await(db->execute(QStringLiteral(
            "INSERT INTO app_users (orvo_id, email, first_name, last_name, display_name, password, "
            "presence_status, is_remote_authentication, last_login_time) VALUES (1, 'e', 'f', 'l', 'd', 'p', "
            "0, 0, 0)")));
        for (int i = 0; i < 2; ++i) {
            // The row id is left empty for the database to assign. In a new table the two rows get
            // 1 and 2, which a later test uses to address them.
            SoundPreferencesEntity row = customRow().copyWith(std::nullopt, std::optional<std::int64_t>(1));
            QStringList columns;
            QStringList marks;
            SqlArgs args;
            // Names, placeholders and values are filled in one loop so that their positions agree;
            // three columns would give "?,?,?" with three arguments in the same order.
            for (const auto& [column, value] : row.toDbMap()) {
                columns << column;
                marks << QStringLiteral("?");
                args.push_back(value);
            }
            test::await(db->execute(QStringLiteral("INSERT INTO sound_settings (%1) VALUES (%2)")
                                        .arg(columns.join(QLatin1Char(',')), marks.join(QLatin1Char(','))),
                                    args));
        }
        test::await(db->execute(QStringLiteral("PRAGMA user_version = %1").arg(version)));
        test::await(db->close());
        // Versions 7 and 8 have no entry: there is no step from 7, and the step from 8 rewrites
        // rows in code without a script.
        const std::pair<int, const char*> scripts[] = {
            {1, "app_themes"},   {2, "app_configs"}, {3, "app_configs"}, {4, "app_configs"},
            {5, "app_sessions"}, {6, "app_users"},   {9, "app_configs"}, {10, "app_users"}};
        for (const auto& [from, name] : scripts) {
            // Written whatever the file's version is, so a step that wrongly ran from below it
            // would leave its marker in applied.
            script(from, from + 1, name,
                   QByteArray("INSERT INTO applied VALUES ('") + QByteArray::number(from) + "');");
        }
        return file;
    }

    // Sorted by id so that the rows come back in the order appFile inserted them.
    std::vector<SoundPreferencesEntity> soundRows(DatabaseExecutor& db) {
        std::vector<SoundPreferencesEntity> rows;
        for (const SqlRow& row :
             test::await(db.rawQuery(QStringLiteral("SELECT * FROM sound_settings ORDER BY id")))) {
            rows.push_back(SoundPreferencesEntity::fromDbMap(row));
        }
        return rows;
    }
};

// The step from 8 is the vibration rewrite, which leaves no marker, so applied lists just 9 and
// 10. Its effect is read from the sound rows instead.
TEST_F(AppMigrationTest, FromEightTheVibrationRewriteTurnsOnUrgentAndAsapOnly) {
    const QString file = appFile(8);
    auto db = test::await(AppDatabase::open(file, kKey, DatabaseMigrations::appDatabaseMigrations(),
                                            DatabaseService::databaseCallback()));
    EXPECT_EQ(test::await(db->userVersion()), 11);
    EXPECT_EQ(column(*db, "SELECT name FROM applied ORDER BY rowid"), (QStringList{"'9'", "'10'"}));
    const std::vector<SoundPreferencesEntity> rows = soundRows(*db);
    ASSERT_EQ(rows.size(), 2u);
    for (const SoundPreferencesEntity& row : rows) {
        // The id is copied from the row read back, since the database assigned it. Comparing whole
        // rows then also proves that the untouched preferences and fields, such as low volume and
        // remind 9, are kept.
        SoundPreferencesEntity expected = customRow().copyWith(row.id, std::optional<std::int64_t>(1));
        for (SoundPreferenceKey key :
             {SoundPreferenceKey::incomingMessagesUrgent, SoundPreferenceKey::incomingMessagesAsap,
              SoundPreferenceKey::careChannelMessagesUrgent, SoundPreferenceKey::careChannelMessagesAsap}) {
            // Differs from the stored preference in the vibration flag alone, so a rewrite that
            // reset the sound name or volume as well would fail the comparison.
            SoundPreference vibrating = changed(key);
            vibrating.vibration = true;
            expected = expected.updateWith(vibrating);
        }
        EXPECT_EQ(row, expected);
    }
    test::await(db->close());
}

// Starting at 1 runs the whole chain. The markers skip 7 and 8 for the reasons given at the script
// list in appFile.
TEST_F(AppMigrationTest, FromOneEveryStepRunsAndTheNormalAndFyiSoundsAreReset) {
    const QString file = appFile(1);
    auto db = test::await(AppDatabase::open(file, kKey, DatabaseMigrations::appDatabaseMigrations(),
                                            DatabaseService::databaseCallback()));
    EXPECT_EQ(test::await(db->userVersion()), 11);
    EXPECT_EQ(column(*db, "SELECT name FROM applied ORDER BY rowid"),
              (QStringList{"'1'", "'2'", "'3'", "'4'", "'5'", "'6'", "'9'", "'10'"}));
    for (const SoundPreferencesEntity& row : soundRows(*db)) {
        EXPECT_EQ(row.incomingMessageNormal,
                  SoundPreference::initial(SoundPreferenceKey::incomingMessagesNormal));
        EXPECT_EQ(row.incomingMessageFyi, SoundPreference::initial(SoundPreferenceKey::incomingMessagesFyi));
        // The reset is limited to incoming messages: the care channel counterpart must keep its
        // custom values.
        EXPECT_EQ(row.careChannelMessageNormal, changed(SoundPreferenceKey::careChannelMessagesNormal));
        EXPECT_TRUE(row.incomingMessageUrgent.vibration) << "the 8 -> 9 step ran after";
        // Still false as stored, so the vibration rewrite did not spread to preferences beyond
        // urgent and ASAP.
        EXPECT_FALSE(row.sendMessage.vibration);
    }
    test::await(db->close());
}

// Row 1 can be read and row 2 cannot, so the rewrite may already have changed row 1 when it fails.
// The whole upgrade must then be undone.
TEST_F(AppMigrationTest, AnUnreadableSoundRowFailsTheRewriteAndKeepsTheFile) {
    const QString file = appFile(8);
    {
        // Still opened without a key, because the file has not been through the converting open
        // yet. The block ends this connection's scope before the upgrade starts.
        auto db = test::await(SqliteDatabase::open(file));
        test::await(
            db->execute(QStringLiteral("UPDATE sound_settings SET acknowledged = '{\"key\":\"bogus\"}' "
                                       "WHERE id = 2")));
        test::await(db->close());
    }
    EXPECT_ANY_THROW(test::await(AppDatabase::open(file, kKey, DatabaseMigrations::appDatabaseMigrations(),
                                                   DatabaseService::databaseCallback())));
    auto db = test::await(SqliteDatabase::open(file, kKey));
    EXPECT_EQ(test::await(db->userVersion()), 8);
    // Row 1 still holds the vibration value from before the rewrite. LIKE yields 1 for a match,
    // and the debug text of a number has no quotes.
    EXPECT_EQ(
        column(
            *db,
            "SELECT incoming_message_urgent LIKE '%\"vibration\":false%' FROM sound_settings WHERE id = 1"),
        QStringList{"1"});
    // The markers of the steps from 9 and 10 must be absent too, as nothing after the failed
    // rewrite may take effect.
    EXPECT_TRUE(column(*db, "SELECT name FROM applied").isEmpty());
    test::await(db->close());
}

} // namespace
} // namespace orvo
