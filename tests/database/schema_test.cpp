/*
 * Checks the encrypted user and app databases against their intended schema, using files built in
 * a scratch folder. Stored CREATE texts are read from sqlite_master and compared both with the
 * code's own statements and with hand-written SQL, after spelling differences are levelled out.
 * The views and constraints are tested by inserting rows through the user fixture's helpers, where
 * a conversation has to exist before its messages. For migrations, a new file is changed back to
 * an earlier shape, marked with the earlier version and opened again; the result is compared by
 * what SQLite reports about tables and indices, because the CREATE texts of a migrated file may
 * differ.
 */
#include "database/app/app_database.h"
#include "database/migrations/database_migrations.h"
#include "database/schema/app_database_schema.h"
#include "database/schema/user_database_schema.h"
#include "database/service/database_service.h"
#include "database/sqlite/sqlite_exception.h"
#include "database/user/user_database.h"
#include "support/database_test_support.h"
#include "support/test_support.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// The databases are built with this key, and the cipher shell gets the same one to read their
// files from outside.
const QString kKey = QStringLiteral("0b7f0d0e-8d55-4c43-8a5e-5cf2ad0e3c11");

// Sorting by rowid gives creation order, so comparing the lists also compares the order of the
// statements. Names that begin with sqlite_ belong to SQLite itself, such as automatic indices,
// which have no SQL text.
QStringList storedSchema(DatabaseExecutor& db) {
    QStringList texts;
    for (const SqlRow& row : test::await(db.rawQuery(QStringLiteral(
             "SELECT sql FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY rowid")))) {
        texts << row.text(QStringLiteral("sql"));
    }
    return texts;
}

// SQLite keeps each CREATE text as given, less its IF NOT EXISTS clause.
QStringList asStored(const QStringList& statements) {
    QStringList texts;
    // The loop variable is a copy, because replace() changes the string in place and the caller's
    // list must stay as it is. The blanks on both sides are matched too and one is put back, so
    // "TABLE IF NOT EXISTS `t`" becomes "TABLE `t`".
    for (QString statement : statements) {
        texts << statement.replace(QStringLiteral(" IF NOT EXISTS "), QStringLiteral(" "));
    }
    return texts;
}

// The schema as the design fixes it, written out by hand in tests/database/data (not taken
// from the code's statements, so a wrong column or index in the code fails the comparison).
QStringList expectedSchema(const QString& fileName) {
    // The macro has to expand to a string literal, since it is joined with "/" at compile time.
    QFile file(QStringLiteral(ORVO_DATABASE_TEST_DATA "/") + fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        // A fatal assertion cannot be used in a function that returns a value. The failure is
        // recorded here, and the empty list then fails the caller's comparison as well.
        ADD_FAILURE() << "cannot read " << file.fileName().toStdString();
        return {};
    }
    QStringList statements;
    // The split is made at each semicolon without parsing SQL, so a statement in the data files
    // must not contain one itself, not even in a literal or a comment. The blank piece after the
    // last semicolon is dropped.
    for (const QString& statement : QString::fromUtf8(file.readAll()).split(QLatin1Char(';'))) {
        if (!statement.trimmed().isEmpty()) {
            statements << statement.trimmed();
        }
    }
    return statements;
}

// One spelling per statement: no IF NOT EXISTS (SQLite drops it), single spaces, none
// beside parentheses and commas, one case.
QString normalisedSql(QString sql) {
    // For example, "CREATE TABLE IF NOT EXISTS `t` ( `id` INTEGER , `b` TEXT )" ends up as "create
    // table `t`(`id` integer,`b` text)".
    sql.replace(QRegularExpression(QStringLiteral("\\bIF\\s+NOT\\s+EXISTS\\b"),
                                   QRegularExpression::CaseInsensitiveOption),
                QString());
    // This has to follow the removal above, which leaves two blanks where the clause stood;
    // simplified() folds them, and line breaks too, into one.
    sql = sql.simplified();
    sql.replace(QRegularExpression(QStringLiteral("\\s*([(),])\\s*")), QStringLiteral("\\1"));
    // Quoted names and literals are lowered as well, so a difference in case alone is not
    // reported.
    return sql.toLower();
}

QStringList normalisedSql(const QStringList& statements) {
    QStringList texts;
    for (const QString& statement : statements) {
        texts << normalisedSql(statement);
    }
    return texts;
}

// The tables and indices a file holds, in creation order, less the query indices added at open.
QStringList storedTablesAndIndices(DatabaseExecutor& db) {
    QStringList texts;
    for (const SqlRow& row : test::await(db.rawQuery(QStringLiteral(
             "SELECT sql FROM sqlite_master WHERE type IN ('table', 'index') AND name NOT LIKE 'sqlite_%' "
             "AND name NOT LIKE 'query_index_%' ORDER BY rowid")))) {
        texts << row.text(QStringLiteral("sql"));
    }
    return normalisedSql(texts);
}

// Gives each test a newly built user database and helpers that insert rows with just the columns a
// test cares about as arguments.
class UserSchemaTest : public ::testing::Test {
protected:
    // The scratch folder is a member and therefore exists by the time this runs, so the relative
    // name "12.db" ends up inside it. The service's own callback is added so that the file gets
    // the same treatment at open as a real one.
    void SetUp() override {
        m_database = test::await(UserDatabaseBuilder(QStringLiteral("12.db"), kKey)
                                     .addCallback(DatabaseService::databaseCallback())
                                     .build());
        m_db = m_database->database();
    }
    // Closing happens here, before the members and with them the scratch folder are destroyed.
    void TearDown() override { test::await(m_database->close()); }

    // Waits for the statement to finish, so an SqliteException surfaces in the calling test and
    // the next statement sees this one's effect.
    void exec(const QString& sql, SqlArgs args = {}) { test::await(m_db->execute(sql, std::move(args))); }

    void addConversation(int id, const QString& uuid, std::int64_t contact, std::optional<int> lastMessage,
                         int hidden = 0, std::int64_t updatedAt = 1000) {
        // The arguments follow the numbered placeholders and not the parameter list: updatedAt is
        // ?4 and lastMessage is ?5. An absent lastMessage is stored as NULL.
        exec(QStringLiteral(
                 "INSERT INTO conversations (id, uuid, contact_orvo_id, contact_type, status, type, "
                 "last_updated_at, last_message_to_display_id, is_muted, is_starred, "
                 "is_hidden_by_retention) VALUES (?1, ?2, ?3, 0, 0, 0, ?4, ?5, 0, 0, ?6)"),
             {id, uuid, static_cast<long long>(contact), static_cast<long long>(updatedAt), lastMessage,
              hidden});
    }
    // The conversation must be stored first, because a foreign key ties the message to its uuid. A
    // read message gets the time 5 in read_at and an unread one NULL; the uuid follows from the
    // id, so message 11 is "m-11".
    void addMessage(int id, const QString& conversationUuid, int status, bool read = false) {
        exec(QStringLiteral(
                 "INSERT INTO chat_messages (id, uuid, conversation_uuid, created_at, device_received_at, "
                 "read_at, sender_orvo_id, text, is_ack_required, priority, is_starred, status) "
                 "VALUES (?1, ?2, ?3, 1, 1, ?4, 7, 'hello', 0, 0, 0, ?5)"),
             {id, QStringLiteral("m-%1").arg(id), conversationUuid, read ? SqlValue(5) : SqlValue(), status});
    }
    // Leaving out the service stores NULL, which the contacts view must treat differently from 1.
    void addIndividual(std::int64_t id, const QString& firstName, std::optional<int> service = std::nullopt) {
        exec(QStringLiteral(
                 "INSERT INTO individuals (type, first_name, last_name, service, shared_group_orvo_ids, "
                 "shared_role_orvo_ids, orvo_id, contact_type, contact_activity_status, is_starred, "
                 "last_updated_at) VALUES ('user', ?1, 'Lee', ?2, '[]', '[]', ?3, 0, 0, 0, 1)"),
             {firstName, service, static_cast<long long>(id)});
    }
    // Members and non-members are passed separately because the table keeps two counts, which
    // contacts_view adds together.
    void addOrganizationGroup(std::int64_t id, const QString& name, int roleType, int members,
                              int nonMembers) {
        exec(QStringLiteral(
                 "INSERT INTO organization_groups (non_members_count, role_type, can_broadcast, "
                 "can_group_message, open_membership, admins, is_member, name, members_count, orvo_id, "
                 "contact_type, contact_activity_status, is_starred, last_updated_at) "
                 "VALUES (?1, ?2, 0, 0, 1, '[]', 1, ?3, ?4, ?5, 1, 0, 0, 1)"),
             {nonMembers, roleType, name, members, static_cast<long long>(id)});
    }
    // The member list is always '[1,2]' with a count of 2, which the conversation view test
    // expects to find again as text.
    void addMessagingGroup(std::int64_t id, const QString& name) {
        exec(QStringLiteral(
                 "INSERT INTO messaging_groups (members, is_member, is_name_generated, name, members_count, "
                 "orvo_id, contact_type, contact_activity_status, is_starred, last_updated_at) "
                 "VALUES ('[1,2]', 1, 0, ?1, 2, ?2, 2, 0, 0, 1)"),
             {name, static_cast<long long>(id)});
    }

    // There is no ORDER BY here on purpose of the checks: the order of the rows is the one the
    // view itself produces.
    SqlRows conversationView() {
        return test::await(m_db->rawQuery(QStringLiteral("SELECT * FROM conversation_view")));
    }

    std::shared_ptr<UserDatabase> m_database;
    // The connection that belongs to m_database, kept separately so the helpers can run raw SQL on
    // it.
    std::shared_ptr<SqliteDatabase> m_db;
    test::ScratchSupportDir m_support;
};

TEST_F(UserSchemaTest, ANewFileHoldsExactlyTheCreateStatementsAtTheSchemaVersion) {
    const QStringList& statements = UserDatabaseSchema::createStatements();
    // The three groups counted below add up to this total, 19 + 31 + 2 = 52, so a statement of
    // another kind would be noticed.
    ASSERT_EQ(statements.size(), 52);
    EXPECT_EQ(statements.filter(QRegularExpression(QStringLiteral("^CREATE TABLE IF NOT EXISTS `"))).size(),
              19);
    EXPECT_EQ(statements.filter(QRegularExpression(QStringLiteral("^CREATE (UNIQUE )?INDEX `index_"))).size(),
              31);
    EXPECT_EQ(statements.filter(QRegularExpression(QStringLiteral("^CREATE VIEW IF NOT EXISTS `"))).size(),
              2);
    // The query indices are made at open, after the schema's own statements, so they come last in
    // creation order.
    EXPECT_EQ(storedSchema(*m_db), asStored(statements + UserDatabaseSchema::queryIndexStatements()));
    EXPECT_EQ(test::await(m_db->userVersion()), 38);
    // SQLite keeps foreign key enforcement per connection and not in the file, so it has to be
    // asked on the connection in use.
    SqlRows foreignKeys = test::await(m_db->rawQuery(QStringLiteral("PRAGMA foreign_keys")));
    EXPECT_EQ(foreignKeys.front().integer(QStringLiteral("foreign_keys")), 1);
    SqlRows journal = test::await(m_db->rawQuery(QStringLiteral("PRAGMA journal_mode")));
    EXPECT_EQ(journal.front().text(QStringLiteral("journal_mode")), QStringLiteral("wal"));
}

TEST_F(UserSchemaTest, TheStoredTablesAndIndicesAreTheDesignedOnes) {
    const QStringList expected = normalisedSql(expectedSchema(QStringLiteral("user_schema.sql")));
    // These are the 19 tables and 31 indices. The two views are not among them and are checked by
    // name further down.
    ASSERT_EQ(expected.size(), 50);
    const QStringList stored = storedTablesAndIndices(*m_db);
    // Stops the test when the lengths differ, so that the loop cannot index past the end of the
    // stored list.
    ASSERT_EQ(stored.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(stored[i], expected[i]) << "statement " << i;
    }
    // The views are expected in creation order, contacts_view before conversation_view.
    SqlRows views = test::await(
        m_db->rawQuery(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'view' ORDER BY rowid")));
    ASSERT_EQ(views.size(), 2U);
    EXPECT_EQ(views[0].text(QStringLiteral("name")), QStringLiteral("contacts_view"));
    EXPECT_EQ(views[1].text(QStringLiteral("name")), QStringLiteral("conversation_view"));
}

// The database stays open while the shells read its file. The cipher shell, given the key, must
// see the version, and plain sqlite3 must fail on the same file but succeed on the exported copy.
TEST_F(UserSchemaTest, TheFileIsEncryptedAndAnExportedCopyIsPlainWithTheSameVersion) {
    const QString file = m_support.file(QStringLiteral("12.db"));
    const QString copy = m_support.file(QStringLiteral("open_user.db"));
    test::await(DatabaseService::exportDatabase(m_db, copy));

    test::ToolResult shell = test::runCipherShell(file, kKey, {QStringLiteral("PRAGMA user_version")});
    EXPECT_EQ(shell.exitCode, 0) << shell.err.toStdString();
    EXPECT_EQ(shell.out, QStringLiteral("38\n"));
    // The skip ends the test at this point. It stands after the cipher shell checks so that those
    // still count on a machine without sqlite3.
    if (!test::haveSqlite3()) {
        GTEST_SKIP() << "Debian's sqlite3 is not installed";
    }
    EXPECT_NE(test::runSqlite3(file, {QStringLiteral("SELECT count(*) FROM sqlite_master")}).exitCode, 0);
    test::ToolResult exported = test::runSqlite3(
        copy, {QStringLiteral("PRAGMA user_version"), QStringLiteral("SELECT count(*) FROM sqlite_master "
                                                                     "WHERE name NOT LIKE 'sqlite_%'")});
    EXPECT_EQ(exported.exitCode, 0) << exported.err.toStdString();
    // Every stored table, index and view, and the query indices made at open.
    const auto objects =
        UserDatabaseSchema::createStatements().size() + UserDatabaseSchema::queryIndexStatements().size();
    // The shell prints one line per statement: the version, carried over by the export, and then
    // the number of objects.
    EXPECT_EQ(exported.out, QStringLiteral("38\n%1\n").arg(objects));
}

TEST_F(UserSchemaTest, AnExportIntoATargetThatCannotBeAttachedFailsAndLeavesNothingAttached) {
    const QString target = m_support.file(QStringLiteral("no/such/folder/copy.db"));
    EXPECT_THROW(test::await(DatabaseService::exportDatabase(m_db, target)), SqliteException);
    SqlRows attached = test::await(m_db->rawQuery(QStringLiteral("PRAGMA database_list")));
    EXPECT_EQ(attached.size(), 1u);
}

// Two conversations meet all the conditions of the view, and four others each miss one. The later
// update time, 4000 against 3000, puts "c-group" ahead of "c-shown".
TEST_F(UserSchemaTest, ConversationViewListsOnlyShownConversationsWithAKnownCounterpart) {
    addIndividual(100, QStringLiteral("Ann"));
    addMessagingGroup(200, QStringLiteral("Night shift"));
    addOrganizationGroup(100, QStringLiteral("Ward 3"), 0, 1, 0); // same id as Ann: her first name wins

    addConversation(1, QStringLiteral("c-shown"), 100, std::nullopt, 0, 3000);
    addMessage(11, QStringLiteral("c-shown"), 2);       // pending, unread: counts
    addMessage(12, QStringLiteral("c-shown"), 9);       // recalled: does not count
    addMessage(13, QStringLiteral("c-shown"), 2, true); // read: does not count
    // The link to the last message is set afterwards, because the message cannot be inserted until
    // its conversation exists.
    exec(QStringLiteral("UPDATE conversations SET last_message_to_display_id = 11 WHERE id = 1"));

    addConversation(2, QStringLiteral("c-group"), 200, std::nullopt, 0, 4000);
    addMessage(21, QStringLiteral("c-group"), 3, true);
    exec(QStringLiteral("UPDATE conversations SET last_message_to_display_id = 21 WHERE id = 2"));

    // From here on each conversation misses one condition: 3 has no last message, 4 is hidden, 5
    // has a contact id with no contact row, and 6 names message 99, which is not stored. That last
    // insert succeeds, so the column accepts an id without a message.
    addConversation(3, QStringLiteral("c-no-message"), 100, std::nullopt);
    addConversation(4, QStringLiteral("c-hidden"), 100, std::nullopt, 1);
    addMessage(41, QStringLiteral("c-hidden"), 2);
    exec(QStringLiteral("UPDATE conversations SET last_message_to_display_id = 41 WHERE id = 4"));
    addConversation(5, QStringLiteral("c-stranger"), 999, std::nullopt);
    addMessage(51, QStringLiteral("c-stranger"), 2);
    exec(QStringLiteral("UPDATE conversations SET last_message_to_display_id = 51 WHERE id = 5"));
    addConversation(6, QStringLiteral("c-deleted-message"), 100, 99);

    SqlRows rows = conversationView();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].text(QStringLiteral("uuid")), QStringLiteral("c-group")) << "newest first";
    EXPECT_EQ(rows[1].text(QStringLiteral("uuid")), QStringLiteral("c-shown"));
    EXPECT_EQ(rows[1].integer(QStringLiteral("unread_amount")), 1);
    EXPECT_EQ(rows[0].integer(QStringLiteral("unread_amount")), 0);
    EXPECT_EQ(rows[1].text(QStringLiteral("c_first_name")), QStringLiteral("Ann"));
    EXPECT_EQ(rows[0].text(QStringLiteral("c_members")), QStringLiteral("[1,2]"));

    const QStringList columns = rows[0].columns();
    const QStringList expectedTail{"contact",   "c_first_name", "c_last_name",
                                   "c_members", "last_message", "unread_amount"};
    EXPECT_EQ(columns.mid(0, 3), (QStringList{"id", "uuid", "subject"}));
    // Fourteen columns come first and these six end the list, which makes 20. The positions are
    // checked as well as the names.
    EXPECT_EQ(columns.mid(14), expectedTail);
    // The JSON is compared as text, so the order of the keys and the explicit nulls are part of
    // what the view promises.
    EXPECT_EQ(rows[1].text(QStringLiteral("contact")),
              QStringLiteral("{\"orvo_id\":100,\"first_name\":\"Ann\",\"members\":null,\"last_name\":\"Lee\","
                             "\"avatar\":null,\"presence_status\":null,\"email\":null}"));
    EXPECT_EQ(rows[0].text(QStringLiteral("contact")),
              QStringLiteral("{\"orvo_id\":200,\"first_name\":\"Night shift\",\"members\":\"[1,2]\","
                             "\"last_name\":null,\"avatar\":null,\"presence_status\":null,\"email\":null}"))
        << "the members list appears as a JSON string";
    EXPECT_EQ(rows[1].text(QStringLiteral("last_message")),
              QStringLiteral("{\"uuid\":\"m-11\",\"text\":\"hello\",\"status\":2,\"message_type\":null,"
                             "\"media_file_id\":null,\"media_file_type\":null,\"payload_type\":null,"
                             "\"payload\":null}"));

    // Once the stranger's contact is stored, the view lists the conversation.
    addIndividual(999, QStringLiteral("Sam"));
    // Nothing about the conversation itself changed: the view looks up the contact when it is
    // queried, so a contact stored later is enough to bring it in.
    EXPECT_EQ(conversationView().size(), 3u);
}

// Individual 1 is left out because its service value is 1, while 0 and NULL both stay. The NULL
// case matters because a plain SQL comparison with NULL is not true and would drop the row.
TEST_F(UserSchemaTest, ContactsViewLeavesOutServiceAccountsAndCountsGroupMembers) {
    addIndividual(1, QStringLiteral("Service"), 1);
    addIndividual(2, QStringLiteral("Regular"), 0);
    addIndividual(3, QStringLiteral("Unknown"));
    addOrganizationGroup(10, QStringLiteral("Ward"), 0, 3, 2);
    addOrganizationGroup(11, QStringLiteral("Nurse"), 1, 1, 1);
    SqlRows rows = test::await(m_db->rawQuery(QStringLiteral(
        "SELECT orvo_id, first_name, members_count, role_type FROM contacts_view ORDER BY orvo_id")));
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].integer(QStringLiteral("orvo_id")), 2);
    EXPECT_EQ(rows[1].integer(QStringLiteral("orvo_id")), 3);
    // Three members and two non-members of group 10 give 5 in the view. The query on the table
    // below shows that the stored count is still 3.
    EXPECT_EQ(rows[2].integer(QStringLiteral("members_count")), 5);
    EXPECT_EQ(rows[3].integer(QStringLiteral("role_type")), 1);
    SqlRows groups =
        test::await(m_db->rawQuery(QStringLiteral("SELECT members_count FROM organization_groups "
                                                  "WHERE orvo_id = 10")));
    EXPECT_EQ(groups.front().integer(QStringLiteral("members_count")), 3);
    EXPECT_EQ(
        test::await(m_db->rawQuery(QStringLiteral("SELECT * FROM contacts_view"))).front().columns().size(),
        16);
}

TEST_F(UserSchemaTest, ForeignKeysAndUniqueIndicesAreEnforced) {
    struct Case {
        const char* name;
        const char* sql;
        // Whether SQLite must refuse the statement with a constraint error.
        bool fails;
    };
    // The rows are inserted from parent to child, since the upload refers to media file 1 and the
    // log row to upload 1.
    exec(QStringLiteral(
        "INSERT INTO media_files (id, mime, file_name, file_ext, size, status, timestamp, is_starred, "
        "is_signed, media_type, is_attachment, is_hidden_by_retention) VALUES "
        "(1, 'a/b', 'f', 'b', 1, 0, 1, 0, 0, 0, 0, 0), (2, 'a/b', 'g', 'b', 1, 0, 1, 0, 0, 0, 0, 0)"));
    exec(QStringLiteral(
        "INSERT INTO media_file_uploads (id, upload_uuid, pellary_orvo_id, share_type, media_file_id, "
        "raw_upload_target_json, status, checksum) VALUES (1, 'u', 1, 0, 1, '{}', 0, 'c')"));
    exec(QStringLiteral(
        "INSERT INTO media_file_upload_status_log (upload_id, timestamp, status) VALUES (1, 1, 0)"));
    // The cases run in this order on one database and build on the rows above: the delete is
    // refused because upload 1 has a log row. SQLite treats NULLs in a unique index as distinct,
    // so two notifications with a NULL id pass while two with id 5 collide.
    const Case cases[] = {
        {"message of an unknown conversation",
         "INSERT INTO chat_messages (uuid, conversation_uuid, created_at, device_received_at, "
         "sender_orvo_id, text, "
         "is_ack_required, priority, is_starred, status) VALUES ('m', 'nowhere', 1, 1, 1, 't', 0, 0, 0, 0)",
         true},
        {"log of an unknown upload",
         "INSERT INTO media_file_upload_status_log (upload_id, timestamp, status) "
         "VALUES (77, 1, 0)",
         true},
        {"delete an upload that has log rows", "DELETE FROM media_file_uploads WHERE id = 1", true},
        {"two NULL urls", "UPDATE media_files SET url = NULL", false},
        // Every message keeps its own file row, whatever url another names.
        {"two equal urls", "UPDATE media_files SET url = 'https://x/1'", false},
        {"notifications with NULL ids",
         "INSERT INTO change_notifications (call_id, uniqueness_id, subject, orvo_id, data, has_payload, "
         "preferential_processing) VALUES ('c', 'u', 's', NULL, '{}', 0, 0), ('c', 'u', 's', NULL, '{}', 0, "
         "0)",
         false},
        {"notifications with one id",
         "INSERT INTO change_notifications (call_id, uniqueness_id, subject, orvo_id, data, has_payload, "
         "preferential_processing) VALUES ('c', 'u', 's', 5, '{}', 0, 0), ('c', 'u', 's', 5, '{}', 0, 0)",
         true},
    };
    for (const Case& c : cases) {
        bool failed = false;
        try {
            exec(QString::fromUtf8(c.sql));
        } catch (const SqliteException& error) {
            // Another kind of SQL error, such as a misspelled column, leaves this false, so it
            // cannot pass for the refusal that a case expects.
            failed = error.isConstraint();
        }
        EXPECT_EQ(failed, c.fails) << c.name;
    }
}

// What SQLite itself reads from a file: every table's columns (type, NOT NULL, default,
// key), indices (unique, partial, columns), foreign keys, and the triggers and views by
// name. Unlike the stored CREATE texts, this is the same for a migrated file and a new one
// of the same shape.
std::string storedShape(DatabaseExecutor& db) {
    // Turns each result row into one line with its values joined by "|", so two shapes can be
    // compared as plain text.
    auto rows = [&db](const char* sql, SqlArgs args = {}) {
        QStringList lines;
        for (const SqlRow& row : test::await(db.rawQuery(QString::fromUtf8(sql), std::move(args)))) {
            QStringList values;
            for (const SqlValue& value : row.values()) {
                values << value.debugText();
            }
            lines << values.join(QLatin1Char('|'));
        }
        return lines;
    };
    auto names = [&db](const char* sql, SqlArgs args = {}) {
        QStringList list;
        for (const SqlRow& row : test::await(db.rawQuery(QString::fromUtf8(sql), std::move(args)))) {
            list << row.text(QStringLiteral("name"));
        }
        return list;
    };
    QStringList shape =
        rows("SELECT type, name FROM sqlite_master WHERE type IN ('view', 'trigger') ORDER BY type, name");
    // Tables are sorted by name and not by rowid, because a migration that recreates something
    // changes the creation order without changing the shape.
    for (const QString& table : names("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                                      "'sqlite_%' ORDER BY name")) {
        shape << QStringLiteral("table ") + table;
        // Columns come in table order, so a column in a different position counts as a different
        // shape. The quotes are needed because notnull is also an SQL keyword.
        shape << rows("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?1)", {table});
        shape << rows(
            "SELECT \"from\", \"table\", \"to\", on_update, on_delete FROM pragma_foreign_key_list(?1) "
            "ORDER BY \"from\"",
            {table});
        for (const QString& index : names("SELECT name FROM pragma_index_list(?1) ORDER BY name", {table})) {
            shape << QStringLiteral("index ") + index;
            shape << rows("SELECT \"unique\", partial FROM pragma_index_list(?1) WHERE name = ?2",
                          {table, index});
            // An indexed expression has no column name and yields NULL, hence the substitute text.
            // Sorting by seqno keeps the order of the columns within the index, which is part of
            // its shape.
            shape << rows("SELECT IFNULL(name, '<expression>') FROM pragma_index_info(?1) ORDER BY seqno",
                          {index});
        }
    }
    return shape.join(QLatin1Char('\n')).toStdString();
}

// The shapes that files made by earlier releases have, from the current one.
struct EarlierSchema {
    // Written to user_version after the changes, so that the next open takes the file for one of
    // this version.
    int version;
    // Statements that turn a file of the current schema back into this version's shape, run in
    // order.
    QStringList changes;
};

// Both versions have a unique index on the media file url where the current one allows equal urls;
// it is dropped first because the new index reuses its name. Version 37 otherwise lacks one query
// index. Version 36 lacks three, and has two indices on chat_messages that the current schema no
// longer holds.
const EarlierSchema kEarlierSchemas[] = {
    {36,
     {QStringLiteral("DROP INDEX `index_media_files_url`"),
      QStringLiteral("CREATE UNIQUE INDEX `index_media_files_url` ON `media_files` (`url`)"),
      QStringLiteral("CREATE INDEX `index_chat_messages_conversation_uuid_status` ON `chat_messages` "
                     "(`conversation_uuid`, `status`)"),
      QStringLiteral("DROP INDEX `query_index_chat_messages_unread`"),
      QStringLiteral("DROP INDEX `query_index_chat_messages_sender_orvo_id`"),
      QStringLiteral("DROP INDEX `query_index_chat_messages_conversation_uuid_sender_orvo_id`"),
      QStringLiteral(
          "CREATE INDEX `query_index_chat_messages_conversation_uuid_read_at_status` ON "
          "`chat_messages` (`conversation_uuid`, `read_at`, `status`, `sender_orvo_id`, `uuid`)")}},
    {37,
     {QStringLiteral("DROP INDEX `index_media_files_url`"),
      QStringLiteral("CREATE UNIQUE INDEX `index_media_files_url` ON `media_files` (`url`)"),
      QStringLiteral("DROP INDEX `query_index_chat_messages_conversation_uuid_sender_orvo_id`")}},
};

TEST_F(UserSchemaTest, AFileOfEachEarlierSchemaIsMigratedToTheShapeOfANewOne) {
    // The fixture's database was just built and not migrated, so its shape serves as the target
    // for both earlier versions.
    const std::string fresh = storedShape(*m_db);
    // The conventions every column keeps: INTEGER or TEXT only, and no defaults; no triggers.
    for (const SqlRow& row : test::await(m_db->rawQuery(QStringLiteral(
             "SELECT m.name AS tbl, c.name AS col, c.type AS type, c.dflt_value AS dflt FROM sqlite_master "
             "m, "
             "pragma_table_info(m.name) c WHERE m.type = 'table' AND m.name NOT LIKE 'sqlite_%'")))) {
        const QString where =
            row.text(QStringLiteral("tbl")) + QLatin1Char('.') + row.text(QStringLiteral("col"));
        EXPECT_TRUE(QStringList({QStringLiteral("INTEGER"), QStringLiteral("TEXT")})
                        .contains(row.text(QStringLiteral("type"))))
            << where.toStdString();
        EXPECT_TRUE(row.value(QStringLiteral("dflt")).isNull()) << where.toStdString();
    }
    // Searches the whole text, which names the type of each trigger. A table, column or index with
    // "trigger" in its name would fail here too.
    EXPECT_EQ(fresh.find("trigger"), std::string::npos);

    for (const EarlierSchema& earlier : kEarlierSchemas) {
        const QString file = m_support.file(QStringLiteral("earlier-%1.db").arg(earlier.version));
        {
            // This first open creates the file in its current form, query indices included, which
            // the DROP statements below need to find.
            auto db = test::await(UserDatabase::open(file, kKey, DatabaseMigrations::userDatabaseMigrations(),
                                                     DatabaseService::databaseCallback()));
            for (const QString& change : earlier.changes) {
                test::await(db->execute(change));
            }
            // Without this the file would still claim the current version and the second open
            // would have nothing to migrate.
            test::await(db->execute(QStringLiteral("PRAGMA user_version = %1").arg(earlier.version)));
            // Makes sure the changes really altered the shape; otherwise the final comparison
            // would succeed even if no migration ran.
            ASSERT_NE(storedShape(*db), fresh) << earlier.version;
            test::await(db->close());
        }
        // The second open finds the lowered version and has to bring the file up to date, from 36
        // or from 37 to the current one.
        auto db = test::await(UserDatabase::open(file, kKey, DatabaseMigrations::userDatabaseMigrations(),
                                                 DatabaseService::databaseCallback()));
        EXPECT_EQ(test::await(db->userVersion()), UserDatabase::kSchemaVersion) << earlier.version;
        EXPECT_EQ(storedShape(*db), fresh) << earlier.version;
        test::await(db->close());
    }
}

// Provides just the scratch folder. The test builds its own app database and has to close it
// itself.
class AppSchemaTest : public ::testing::Test {
protected:
    test::ScratchSupportDir m_support;
};

TEST_F(AppSchemaTest, ANewAppDatabaseHasTheFiveTablesAndFourIndicesAtVersion11) {
    auto database = test::await(AppDatabaseBuilder(QStringLiteral("app_data.db"), kKey)
                                    .addCallback(DatabaseService::databaseCallback())
                                    .build());
    auto db = database->database();
    // Unlike the user database, no query indices are appended: the app file holds its create
    // statements and nothing more.
    EXPECT_EQ(storedSchema(*db), asStored(AppDatabaseSchema::createStatements()));
    EXPECT_EQ(storedTablesAndIndices(*db), normalisedSql(expectedSchema(QStringLiteral("app_schema.sql"))));
    EXPECT_EQ(test::await(db->userVersion()), 11);
    EXPECT_TRUE(test::await(db->rawQuery(QStringLiteral("SELECT * FROM app_users"))).empty());
    // Sound settings may only name a stored user.
    try {
        // The table app_users was just found empty, so user 42 does not exist and the foreign key
        // has to refuse the row.
        test::await(db->execute(QStringLiteral(
            "INSERT INTO sound_settings (orvo_id, incoming_message_normal, incoming_message_urgent, "
            "incoming_message_asap, incoming_message_fyi, care_channel_message_normal, "
            "care_channel_message_urgent, "
            "care_channel_message_asap, care_channel_message_fyi, send_message, acknowledged) "
            "VALUES (42, '{}', '{}', '{}', '{}', '{}', '{}', '{}', '{}', '{}', '{}')")));
        // Reached when the insert did not throw. It records a failure without leaving the test, so
        // the database is still closed below.
        ADD_FAILURE() << "the foreign key must refuse the row";
    } catch (const SqliteException& error) {
        // This is the extended result code, which tells the kinds of constraint apart: 19 for a
        // constraint plus 3 * 256 for a foreign key gives 787.
        EXPECT_EQ(error.code(), 787) << error.toString().toStdString(); // SQLITE_CONSTRAINT_FOREIGNKEY
    }
    // Closed before the shell runs, so the version it reports is the one left in the file on disk.
    test::await(database->close());
    test::ToolResult shell = test::runCipherShell(m_support.file(QStringLiteral("app_data.db")), kKey,
                                                  {QStringLiteral("PRAGMA user_version")});
    EXPECT_EQ(shell.out, QStringLiteral("11\n")) << shell.err.toStdString();
}

} // namespace
} // namespace orvo
