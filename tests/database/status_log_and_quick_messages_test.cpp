/*
 * Runs the status log and quick message DAOs against a real user database and checks stored rows,
 * query limits and change announcements. The fixture builds the database in a scratch folder, then
 * collects the table names its change listener reports. Tests write through a DAO, read back
 * through the same DAO, and two of them compare the collected names with the writes made. The
 * listener has to be cancelled before the database closes.
 */
#include "database/service/database_service.h"
#include "database/user/user_database.h"
#include "support/database_test_support.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace orvo {
namespace {

QDateTime utc(qint64 ms) {
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

// Defaults give a row that is not sending and has no text. The id stays empty, so the database
// assigns one on insert.
ChatMessageStatusLogEntity entry(std::int64_t messageId, qint64 ms, MessageStatus status,
                                 std::optional<std::int64_t> orvoId, bool sending = false,
                                 std::optional<QString> text = std::nullopt) {
    return ChatMessageStatusLogEntity{std::nullopt, messageId,       utc(ms), status,
                                      orvoId,       std::move(text), sending};
}

// Reduces rows to their times and keeps the query's order, so comparing the result also checks the
// sorting.
std::vector<qint64> times(const std::vector<ChatMessageStatusLogEntity>& entries) {
    std::vector<qint64> list;
    for (const auto& e : entries) {
        list.push_back(e.timestamp.toMSecsSinceEpoch());
    }
    return list;
}

class StoresTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_database = test::await(UserDatabaseBuilder(QStringLiteral("32.db"), QStringLiteral("stores-key"))
                                     .addCallback(DatabaseService::databaseCallback())
                                     .build());
        // Listening starts once the build is complete, so the list holds what the test body's own
        // writes announce.
        m_changes = m_database->changeListener()->listen([this](const QString& table) { m_tables << table; });
    }
    void TearDown() override {
        // The callback writes to m_tables through this, so it has to stop before the fixture's
        // members are destroyed.
        m_changes.cancel();
        test::await(m_database->close());
    }
    QStringList tables() {
        // Runs pending events first, so an announcement still queued is counted too.
        test::drainEvents();
        return m_tables;
    }

    test::ScratchSupportDir m_support;
    std::shared_ptr<UserDatabase> m_database;
    Subscription m_changes;
    QStringList m_tables;
};

TEST_F(StoresTest, StatusRowsAreUniquePerMessageStatusAndUserExceptWithoutUser) {
    ChatMessageStatusLogDao& dao = m_database->chatMessageStatusLogDao();
    const std::int64_t first = test::await(dao.upsert(entry(1, 100, MessageStatus::read, 5, true)));
    // Same message, status and user as the first entry, so this write replaces that row: one row
    // remains, under a new id and with the time 200.
    const std::int64_t second =
        test::await(dao.upsert(entry(1, 200, MessageStatus::read, 5, true, QStringLiteral("x")).copyWith()));
    EXPECT_NE(first, second);
    std::vector<ChatMessageStatusLogEntity> rows = test::await(dao.findAllByMessageIdExceptStatuses(1, {}));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, second);
    EXPECT_EQ(rows[0].text, QStringLiteral("x"));
    // The entry was built with sending set and then went through copyWith() without arguments; the
    // stored row is expected to be not sending.
    EXPECT_FALSE(rows[0].isSending);

    // Without a user the uniqueness does not apply: both rows stay although message and status are
    // equal. The later time is written first, so the expected 250, 300 shows sorting by time.
    test::await(dao.upsertAll({entry(1, 300, MessageStatus::deletedByRetention, std::nullopt),
                               entry(1, 250, MessageStatus::deletedByRetention, std::nullopt)}));
    EXPECT_EQ(times(test::await(dao.findAllByMessageIdExceptStatuses(1, {}))),
              (std::vector<qint64>{200, 250, 300}));
    EXPECT_EQ(times(test::await(dao.findAllByMessageIdExceptStatuses(1, {MessageStatus::read}))),
              (std::vector<qint64>{250, 300}));
    // Three announcements for four written rows: one for each single upsert and one for the batch
    // of two.
    EXPECT_EQ(tables(), (QStringList{"chat_message_log", "chat_message_log", "chat_message_log"}));
    // An empty batch writes nothing and must not wake listeners, so the count stays at 3.
    test::await(dao.upsertAll({}));
    EXPECT_EQ(tables().size(), 3);
}

TEST_F(StoresTest, NotSentStatusesNewerCountsAndListQueries) {
    ChatMessageStatusLogDao& dao = m_database->chatMessageStatusLogDao();
    test::await(dao.upsertAll(
        {entry(1, 300, MessageStatus::read, 5, true), entry(2, 100, MessageStatus::deleted, 5, true),
         entry(1, 200, MessageStatus::delivered, 6), entry(3, 50, MessageStatus::ackReceived, 6)}));
    // Any non-zero value reads as sending, but only 1 is still to be sent.
    test::await(m_database->database()->execute(
        QStringLiteral("UPDATE chat_message_log SET is_sending = 2 WHERE message_id = 3")));

    EXPECT_EQ(times(test::await(dao.getNotSentStatuses())), (std::vector<qint64>{100, 300}));
    EXPECT_TRUE(
        test::await(dao.findAllByMessageIdListAndStatuses({3}, {MessageStatus::ackReceived}))[0].isSending);

    const QList<MessageStatus> counting{MessageStatus::delivered, MessageStatus::read};
    // The bound is exclusive. Message 1 has counted rows at 200 and 300, so 199 gives 2, 200 gives
    // 1 and 300 gives 0.
    EXPECT_EQ(test::await(dao.newerStatusesCount(1, utc(199), counting)), 2);
    EXPECT_EQ(test::await(dao.newerStatusesCount(1, utc(200), counting)), 1);
    EXPECT_EQ(test::await(dao.newerStatusesCount(1, utc(300), counting)), 0);
    // An empty status list matches nothing; it does not mean every status, or this would give 2.
    EXPECT_EQ(test::await(dao.newerStatusesCount(1, utc(0), {})), 0);
    // The same rows listed for several messages at once; a time equal to a row's is not after it.
    std::vector<qint64> after =
        times(test::await(dao.findAllByMessageIdListAndStatusesAfter({1, 2, 3}, counting, utc(199))));
    // Sorted here because the test does not rely on an order across several messages.
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, (std::vector<qint64>{200, 300}));
    EXPECT_EQ(times(test::await(dao.findAllByMessageIdListAndStatusesAfter({1, 3}, counting, utc(200)))),
              (std::vector<qint64>{300}));
    // Message 2 has just a deleted row, which is not among the counted statuses.
    EXPECT_TRUE(test::await(dao.findAllByMessageIdListAndStatusesAfter({2}, counting, utc(0))).empty());

    EXPECT_EQ(test::await(dao.findAllByMessageIdListAndStatuses(
                              {1, 2}, {MessageStatus::read, MessageStatus::deleted}))
                  .size(),
              2u);
    // An empty id list finds no rows rather than dropping the filter.
    EXPECT_TRUE(test::await(dao.findAllByMessageIdListAndStatuses({}, {MessageStatus::read})).empty());
}

TEST_F(StoresTest, QuickMessagesSearchReplaceAndDelete) {
    QuickMessagesDao& dao = m_database->quickMessagesDao();
    const Json items = json::parse(QStringLiteral(
        R"([{"id":"x","type":"quick","attributes":{"uuid":"a","message":"On my way","category":"main","id":1}},)"
        R"({"attributes":{"uuid":"b","message":"Call me 100%","category":null,"id":2}},)"
        R"({"attributes":{"uuid":"a","message":"On my way now","category":"main","id":3}}])"));
    std::vector<QuickMessageEntity> list;
    for (const Json& item : items) {
        list.push_back(QuickMessageEntity::fromApiMap(item));
    }
    // A null category is accepted, but an item without a message is refused instead of being
    // stored half filled.
    EXPECT_THROW(
        QuickMessageEntity::fromApiMap(json::parse(QStringLiteral(R"({"attributes":{"uuid":"a"}})"))),
        JsonReadError);
    test::await(dao.upsertAll(list));

    std::vector<QuickMessageEntity> all = test::await(dao.findAll(QString()));
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].message, QStringLiteral("On my way now")); // the later item with uuid "a"
    EXPECT_EQ(all[1].category, std::nullopt);
    EXPECT_EQ(test::await(dao.findAll(QStringLiteral("ON MY"))).size(), 1u);
    // The underscore acts as a wildcard for one character, so C_ll finds "Call me 100%".
    EXPECT_EQ(test::await(dao.findAll(QStringLiteral("C_ll"))).size(), 1u);
    // The search text is 0\%, where the backslash makes the percent sign literal; it matches the
    // end of "100%".
    EXPECT_EQ(test::await(dao.findAll(QStringLiteral("0\\%"))).size(), 1u);
    // As a wildcard the percent sign would match "way now" here; escaped, it finds nothing.
    EXPECT_TRUE(test::await(dao.findAll(QStringLiteral("y\\%"))).empty());

    test::await(dao.deleteEntity(all[1]));
    EXPECT_EQ(test::await(dao.findAll(QString())).size(), 1u);
    EXPECT_EQ(tables(), (QStringList{"quick_messages", "quick_messages"}));
    test::await(dao.deleteAll());
    EXPECT_TRUE(test::await(dao.findAll(QString())).empty());
    EXPECT_EQ(tables().size(), 2); // deleteAll announces nothing
}

} // namespace
} // namespace orvo
