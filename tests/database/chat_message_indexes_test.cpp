// The indexes of chat_messages after a file of the previous schema is migrated: the two
// conversation-leading indexes that held the status are gone, the unread index is partial,
// every row is kept, and each of the messages' queries still finds its rows through an
// index (EXPLAIN QUERY PLAN on the migrated file).
#include "database/migrations/database_migrations.h"
#include "database/service/database_service.h"
#include "database/user/user_database.h"
#include "support/database_test_support.h"
#include "support/test_support.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Builds a database file in the previous schema's shape, reopens it through the real migrations
// and inspects the result. previousSchemaFile opens a new file, turns it back to user_version 36,
// fills it with messages and closes it; the fixture's second open of that file is the one that
// migrates it. names and plan turn sqlite_master and query plans into plain strings that the tests
// can compare. The plan test derives from the same fixture, so each statement in kQueries is
// planned against its own freshly migrated file. The key below is shared, because a file has to be
// reopened with the key it was made with.
const QString kKey = QStringLiteral("2f6c1d0e-95a1-4c3b-8e7d-1a2b3c4d5e6f");

// Sorting by name lets the lists of two databases be compared with ==, whatever order their
// objects were created in. SQLite's internal objects, such as the automatic indexes behind UNIQUE
// constraints, are filtered out by their reserved sqlite_ prefix.
QStringList names(DatabaseExecutor& db, const char* type) {
    QStringList list;
    for (const SqlRow& row : test::await(db.rawQuery(
             QStringLiteral("SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%' "
                            "ORDER BY name"),
             {QString::fromLatin1(type)}))) {
        list << row.text(QStringLiteral("name"));
    }
    return list;
}

// EXPLAIN QUERY PLAN prepares the statement without running it, so ?1 and the other parameters can
// stay unbound. Each step of the plan becomes one line of the result, which lets the caller anchor
// a pattern to a single step with ^ and $.
QString plan(DatabaseExecutor& db, const QString& sql) {
    QStringList lines;
    for (const SqlRow& row : test::await(db.rawQuery(QStringLiteral("EXPLAIN QUERY PLAN ") + sql))) {
        lines << row.text(QStringLiteral("detail"));
    }
    return lines.join(QLatin1Char('\n'));
}

// A user database as the previous schema made it, with messages in it.
QString previousSchemaFile(const test::ScratchSupportDir& support) {
    const QString file = support.file(QStringLiteral("36.db"));
    // The file starts at the current schema; the statements below then undo the differences that
    // matter here. A later schema change that touches these indexes has to be undone in that list
    // too, or the file stops resembling version 36.
    auto db = test::await(UserDatabase::open(file, kKey, DatabaseMigrations::userDatabaseMigrations(),
                                             DatabaseService::databaseCallback()));
    // The recursive query counts i from 1 to 40, as the step from 39 is the last that passes i <
    // 40. read_at is NULL where i % 4 = 0, so rows 4, 8 and so on up to 40 are unread: 10 of 40.
    // The tests count on both numbers. Setting user_version to 36 is what makes the next open see
    // a file that still has to be migrated.
    const QStringList previous{
        QStringLiteral("DROP INDEX `query_index_chat_messages_unread`"),
        QStringLiteral("DROP INDEX IF EXISTS `query_index_chat_messages_conversation_uuid_sender_orvo_id`"),
        QStringLiteral("CREATE INDEX `index_chat_messages_conversation_uuid_status` ON `chat_messages` "
                       "(`conversation_uuid`, `status`)"),
        QStringLiteral(
            "CREATE INDEX `query_index_chat_messages_conversation_uuid_read_at_status` ON "
            "`chat_messages` (`conversation_uuid`, `read_at`, `status`, `sender_orvo_id`, `uuid`)"),
        QStringLiteral(
            "INSERT INTO conversations (uuid, subject, contact_orvo_id, contact_type, status, type, "
            "last_updated_at, is_muted, is_starred, is_hidden_by_retention) VALUES "
            "('c0000000-0000-4000-8000-000000000001', 'Ward', 7, 0, 0, 0, 1, 0, 0, 0)"),
        QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) "
                       "INSERT INTO chat_messages (uuid, conversation_uuid, created_at, server_received_at, "
                       "device_received_at, read_at, sender_orvo_id, text, is_ack_required, priority, type, "
                       "is_starred, status) SELECT printf('m0000000-0000-4000-8000-%012d', i), "
                       "'c0000000-0000-4000-8000-000000000001', i, i, i, CASE WHEN i % 4 = 0 THEN NULL "
                       "ELSE i END, 7, 'text ' || i, 0, 1, 1, 0, 7 FROM n"),
        QStringLiteral("PRAGMA user_version = 36"),
    };
    // Run in list order: the messages go in while the old indexes exist and the unread index does
    // not. The migration therefore has to build its new indexes over 40 existing rows, not over an
    // empty table.
    for (const QString& statement : previous) {
        test::await(db->execute(statement));
    }
    // Closed before the path is handed on, so that the fixture's open is a separate one that reads
    // the version back from the file.
    test::await(db->close());
    return file;
}

// SetUp runs again for each test and for each query of the parameterised suite, so no test sees a
// file that another one has used.
class ChatMessageIndexesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // previousSchemaFile has finished and closed its own connection before this open starts,
        // since its result is an argument here. The same migrations and callback are passed both
        // times; only the stored version differs.
        m_db = test::await(UserDatabase::open(previousSchemaFile(m_support), kKey,
                                              DatabaseMigrations::userDatabaseMigrations(),
                                              DatabaseService::databaseCallback()));
    }
    void TearDown() override { test::await(m_db->close()); }

    // Declared before m_db and so destroyed after it: the directory object outlives the last
    // reference to the database inside it.
    test::ScratchSupportDir m_support;
    std::shared_ptr<SqliteDatabase> m_db;
};

// The named checks cover the indexes this migration is about, and the comparison with a new file
// covers the others. The row counts then show that the data came through as well.
TEST_F(ChatMessageIndexesTest, AFileOfThePreviousSchemaEndsWithTheIndexesOfANewOneAndKeepsItsRows) {
    EXPECT_EQ(test::await(m_db->userVersion()), UserDatabase::kSchemaVersion);
    const QStringList indexes = names(*m_db, "index");
    // Both were created by previousSchemaFile, so their absence shows that the migration dropped
    // them.
    EXPECT_FALSE(indexes.contains(QStringLiteral("index_chat_messages_conversation_uuid_status")));
    EXPECT_FALSE(
        indexes.contains(QStringLiteral("query_index_chat_messages_conversation_uuid_read_at_status")));
    // This index and the next were removed from the old file, so finding them here means the
    // migration created them.
    EXPECT_TRUE(indexes.contains(QStringLiteral("query_index_chat_messages_unread")));
    EXPECT_TRUE(
        indexes.contains(QStringLiteral("query_index_chat_messages_conversation_uuid_sender_orvo_id")));
    // previousSchemaFile leaves this one alone, and the migration must too: several entries of
    // kQueries name it, such as ByStatuses and UnprocessedCount.
    EXPECT_TRUE(indexes.contains(QStringLiteral("index_chat_messages_status")));

    const QString fresh = m_support.file(QStringLiteral("new.db"));
    auto made = test::await(UserDatabase::open(fresh, kKey, DatabaseMigrations::userDatabaseMigrations(),
                                               DatabaseService::databaseCallback()));
    // Equality catches a leftover index as well as a missing one. Only names are compared, so an
    // index with the right name but other columns would pass here and has to show up in the query
    // plans instead.
    EXPECT_EQ(indexes, names(*made, "index"));
    EXPECT_EQ(names(*m_db, "table"), names(*made, "table"));
    test::await(made->close());

    // read_at IS NULL yields 1 or 0 in SQLite, so its sum is the number of unread rows.
    const SqlRows counts = test::await(m_db->rawQuery(
        QStringLiteral("SELECT count(*) AS total, sum(read_at IS NULL) AS unread FROM chat_messages")));
    EXPECT_EQ(counts.front().integer(QStringLiteral("total")), 40);
    EXPECT_EQ(counts.front().integer(QStringLiteral("unread")), 10);
    // The partial index answers the unread count, and holds exactly the unread rows.
    const SqlRows indexed = test::await(m_db->rawQuery(QStringLiteral(
        "SELECT count(*) AS amount FROM chat_messages INDEXED BY query_index_chat_messages_unread "
        "WHERE conversation_uuid = 'c0000000-0000-4000-8000-000000000001' AND read_at IS NULL")));
    // INDEXED BY makes the statement fail to prepare if that index cannot serve it, instead of
    // falling back to another one. The 10 therefore comes through the partial index, and agrees
    // with the count taken above without that hint.
    EXPECT_EQ(indexed.front().integer(QStringLiteral("amount")), 10);
}

// One statement and what its plan must show. The weakest entry, with an empty index and ordered
// left false, still has to avoid a bare scan of the messages.
struct PlannedQuery {
    // Becomes the last part of the test's name, so it must be unique in the table and keep to
    // characters GoogleTest accepts there; spaces and dashes are not among them.
    const char* name;
    const char* sql;
    // Compared as a piece of the plan's text, so an entry can ask for more than a name. "COVERING
    // INDEX ..." demands that the table's rows are not read, and "(conversation_uuid=? AND
    // server_received_at<?)" demands that the index is also bounded by time.
    const char* index; // the index the plan must name; empty: any index
    // The index also gives the rows in the ORDER BY's order: no sort of every match, and no
    // status index (whose statuses are nearly all of them, so it narrows nothing).
    bool ordered = false;
};

// Takes the migrated database from the first base and GetParam from the second.
class ChatMessageQueryPlanTest : public ChatMessageIndexesTest,
                                 public ::testing::WithParamInterface<PlannedQuery> {};

// The messages' statements as the data-access objects and repositories run them, bound
// values left as parameters (as they are at preparation).
const PlannedQuery kQueries[] = {
    {"LastMessageOfAConversation",
     "SELECT * FROM chat_messages WHERE conversation_uuid = ?1 AND status IN (?2, ?3) ORDER BY "
     "server_received_at DESC NULLS LAST, id DESC LIMIT 1",
     "query_index_chat_messages_conversation_uuid_server_received_at_id"},
    {"FirstUnreadOfAConversation",
     "SELECT * FROM chat_messages WHERE conversation_uuid = ?1 AND status IN (?3, ?4) AND sender_orvo_id != "
     "?2 "
     "AND read_at IS NULL ORDER BY server_received_at ASC NULLS LAST, id ASC LIMIT 1",
     ""},
    {"AllUnreadOfAConversation",
     "SELECT * FROM chat_messages WHERE conversation_uuid = ?1 AND status IN (?3, ?4) AND sender_orvo_id != "
     "?2 "
     "AND read_at IS NULL ORDER BY server_received_at ASC NULLS LAST, id ASC",
     ""},
    {"ByStatuses", "SELECT * FROM chat_messages WHERE status IN (?1, ?2)", "index_chat_messages_status"},
    {"OlderThanRetention",
     "SELECT * FROM chat_messages WHERE status IN (?2, ?3, ?4) AND server_received_at < ?1", ""},
    {"AllOfAConversation",
     "SELECT * FROM chat_messages WHERE conversation_uuid = ?1 AND status IN (?2, ?3, ?4) ORDER BY "
     "server_received_at DESC NULLS FIRST, id DESC",
     "query_index_chat_messages_conversation_uuid_server_received_at_id"},
    {"ConversationPage",
     "SELECT m.* FROM chat_messages m LEFT JOIN media_files f ON m.media_file_id = f.id WHERE m.status IN "
     "(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13) AND m.priority IN (0, 1, 2) AND m.conversation_uuid = ?1 "
     "ORDER BY m.server_received_at DESC NULLS FIRST, m.id DESC LIMIT ?2",
     "query_index_chat_messages_conversation_uuid_server_received_at_id"},
    // The room's live page and the urgent and starred lists across conversations, as
    // streamChatMessages writes them.
    {"RoomPage",
     "SELECT m.*, f.id AS f_id FROM chat_messages m LEFT JOIN media_files f ON m.media_file_id = f.id WHERE "
     "+m.status IN (0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13) AND m.priority IN (0, 1, 2, 3, 4) AND "
     "m.conversation_uuid = ?1 ORDER BY m.server_received_at DESC NULLS FIRST, m.id DESC LIMIT ?2",
     "query_index_chat_messages_conversation_uuid_server_received_at_id", true},
    // A page older than the room's oldest loaded row, and the newest window bounded by
    // its oldest row once older pages are loaded.
    {"RoomOlderPage",
     "SELECT m.*, f.id AS f_id FROM chat_messages m LEFT JOIN media_files f ON m.media_file_id = f.id WHERE "
     "+m.status IN (0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13) AND m.priority IN (0, 1, 2, 3, 4) AND "
     "m.conversation_uuid = ?1 AND (m.server_received_at < ?3 OR (m.server_received_at = ?3 AND m.id < ?2)) "
     "ORDER BY m.server_received_at DESC NULLS FIRST, m.id DESC LIMIT ?4",
     "query_index_chat_messages_conversation_uuid_server_received_at_id (conversation_uuid=? AND "
     "server_received_at<?)",
     true},
    {"RoomNewestWindow",
     "SELECT m.*, f.id AS f_id FROM chat_messages m LEFT JOIN media_files f ON m.media_file_id = f.id WHERE "
     "+m.status IN (0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13) AND m.priority IN (0, 1, 2, 3, 4) AND "
     "m.conversation_uuid = ?1 AND (m.server_received_at IS NULL OR m.server_received_at > ?3 OR "
     "(m.server_received_at = ?3 AND m.id >= ?2)) ORDER BY m.server_received_at DESC NULLS FIRST, m.id DESC",
     "query_index_chat_messages_conversation_uuid_server_received_at_id", true},
    {"UrgentUnacknowledgedAcrossConversations",
     "SELECT m.*, f.id AS f_id FROM chat_messages m LEFT JOIN media_files f ON m.media_file_id = f.id WHERE "
     "+m.status IN (0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13) AND m.priority IN (4) AND "
     "(m.ack_status != 2 OR m.ack_status is NULL) AND m.sender_orvo_id != ?1 "
     "ORDER BY m.server_received_at DESC NULLS FIRST, m.id DESC",
     "index_chat_messages_server_received_at_id", true},
    {"StarredAcrossConversations",
     "SELECT m.*, f.id AS f_id FROM chat_messages m LEFT JOIN media_files f ON m.media_file_id = f.id WHERE "
     "+m.status IN (0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13) AND m.priority IN (0, 1, 2, 3, 4) AND "
     "m.is_starred = 1 ORDER BY m.server_received_at DESC NULLS FIRST, m.id DESC",
     "index_chat_messages_server_received_at_id", true},
    {"MessagesSince",
     "SELECT COUNT(uuid) AS amount FROM chat_messages WHERE conversation_uuid = ?1 AND status != 10 AND "
     "server_received_at >= ?2",
     "query_index_chat_messages_conversation_uuid_server_received_at_id"},
    {"UnreadCountOfAConversation",
     "SELECT COUNT(uuid) AS amount FROM chat_messages WHERE conversation_uuid = ?1 AND status IN (4, 5, 6, "
     "7, "
     "8) AND sender_orvo_id != ?2 AND read_at IS NULL",
     "COVERING INDEX query_index_chat_messages_unread"},
    {"UnreadTotal",
     "SELECT COUNT(cm.uuid) AS unread_amount FROM conversation_view cv CROSS JOIN chat_messages cm ON "
     "cm.conversation_uuid = cv.uuid AND cm.read_at IS NULL AND cm.sender_orvo_id != ?1 WHERE cm.status IN "
     "(4, 5, 6, 7, 8)",
     "COVERING INDEX query_index_chat_messages_unread"},
    {"ConversationList", "SELECT * FROM conversation_view WHERE status = 0 ORDER BY last_updated_at DESC",
     "COVERING INDEX query_index_chat_messages_unread"},
    // Re-run at every arrival while a room is open: the conversation's index would read
    // all of its messages.
    {"UnprocessedInAConversation",
     "SELECT COUNT(uuid) AS amount FROM chat_messages WHERE status IN (12, 13) AND +conversation_uuid = ?1",
     "index_chat_messages_status"},
    {"UnprocessedCount", "SELECT COUNT(uuid) AS amount FROM chat_messages WHERE status IN (12, 13)",
     "index_chat_messages_status"},
    // The statistics' message counts stay in an index: none reads the message rows.
    // Asked at every opening of a conversation.
    {"OwnMessagesInAConversation",
     "SELECT COUNT(*) AS amount FROM chat_messages WHERE conversation_uuid = ?1 AND sender_orvo_id = ?2",
     "COVERING INDEX query_index_chat_messages_conversation_uuid_sender_orvo_id"},
    {"SentCount", "SELECT COUNT(*) AS amount FROM chat_messages WHERE sender_orvo_id = ?1",
     "COVERING INDEX query_index_chat_messages_sender_orvo_id (sender_orvo_id=?)"},
    {"ReceivedCount",
     "SELECT (SELECT COUNT(*) FROM chat_messages) - (SELECT COUNT(*) FROM chat_messages WHERE "
     "sender_orvo_id = ?1) AS amount",
     "COVERING INDEX query_index_chat_messages_sender_orvo_id (sender_orvo_id=?)"},
    {"RetentionChunk",
     "SELECT id, conversation_uuid, uuid FROM chat_messages "
     "WHERE +status IN (?3, ?4, ?5) AND +server_received_at < ?1 AND id > ?2 ORDER BY id LIMIT ?6",
     ""},
};

// Plans depend on the SQLite version and on the exact text of the statement, so each failure
// prints the whole plan. When a statement changes in the code that runs it, its copy in kQueries
// has to change with it, or this test keeps checking the old text.
TEST_P(ChatMessageQueryPlanTest, FindsItsRowsThroughAnIndex) {
    const PlannedQuery& query = GetParam();
    const QString detail = plan(*m_db, QString::fromLatin1(query.sql));
    // A bare scan of the messages (any of the statements' aliases) reads every row.
    static const QRegularExpression tableScan(QStringLiteral("^SCAN (chat_messages|m|cm|um)$"),
                                              QRegularExpression::MultilineOption);
    // The $ right after the alias is what separates the cases: "SCAN m" matches and fails, while
    // "SCAN m USING INDEX index_chat_messages_server_received_at_id" does not match and passes.
    // Walking a whole index in order is accepted. MultilineOption applies the anchors to each
    // step, not just to the whole text.
    EXPECT_FALSE(tableScan.match(detail).hasMatch()) << detail.toStdString();
    // An empty string has its terminating zero as first character, so this is false for it and
    // only the scan check applies.
    if (*query.index) {
        EXPECT_TRUE(detail.contains(QString::fromLatin1(query.index))) << detail.toStdString();
    }
    if (query.ordered) {
        // SQLite reports a separate sort as "USE TEMP B-TREE FOR ORDER BY". With a LIMIT, such a
        // sort would first read every match, so a room page of a few rows would cost as much as
        // the whole conversation.
        EXPECT_FALSE(detail.contains(QStringLiteral("TEMP B-TREE"))) << detail.toStdString();
        // The entries marked ordered write +m.status: the unary plus keeps that term from being
        // used with an index and leaves it as a filter. Without the plus the planner may pick the
        // status index and lose the order.
        EXPECT_FALSE(detail.contains(QStringLiteral("index_chat_messages_status"))) << detail.toStdString();
    }
}

// The lambda replaces GoogleTest's numeric suffixes, so a failure reads .../RoomPage instead of an
// index into the table.
INSTANTIATE_TEST_SUITE_P(MessageQueries, ChatMessageQueryPlanTest, ::testing::ValuesIn(kQueries),
                         [](const ::testing::TestParamInfo<PlannedQuery>& info) { return info.param.name; });

} // namespace
} // namespace orvo
