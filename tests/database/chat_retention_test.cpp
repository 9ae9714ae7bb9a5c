// A retention pass over a production-sized user database (the chat bench's shape: 2,000
// conversations, 100,000 messages): the store must read and mark every expired message,
// however many there are, and leave the rest alone.
#include "database/repositories/chat_repository.h"
#include "database/service/database_service.h"
#include "domain/chat/chat_message_status.h"
#include "support/database_test_support.h"
#include "support/test_support.h"

#include <QSet>

#include <gtest/gtest.h>

namespace orvo {
namespace {

constexpr std::int64_t kChatRetentionMe = 12;
constexpr int kConversations = 2000;
constexpr int kMessages = 100000;
constexpr qint64 kBaseMs = 1750000000000;
// Messages 1..kExpired have server times before the cut-off; a tenth of them are already
// deleted, which a pass leaves as they are.
constexpr int kExpired = 60000;

class ChatRetentionTest : public ::testing::Test {
protected:
    void SetUp() override {
        sql(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?1 - 1) "
                           "INSERT INTO conversations (uuid, contact_orvo_id, contact_type, status, type, "
                           "last_updated_at, "
                           "is_muted, is_starred, is_hidden_by_retention) "
                           "SELECT 'conv-' || i, 1000 + i, 0, 0, 0, ?2 + i, 0, 0, 0 FROM n"),
            {kConversations, static_cast<long long>(kBaseMs)});
        // Every fifth message unread, every seventh already deleted, one without a server time.
        sql(QStringLiteral(
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) "
                "INSERT INTO chat_messages (id, uuid, conversation_uuid, created_at, server_received_at, "
                "device_received_at, read_at, sender_orvo_id, text, is_ack_required, priority, type, "
                "is_starred, status) "
                "SELECT i, 'msg-' || i, 'conv-' || (i % ?2), ?3 + i, CASE WHEN i = 7 THEN NULL ELSE ?3 + i "
                "END, "
                "?3 + i, CASE WHEN i % 5 = 0 THEN NULL ELSE ?3 + i + 5 END, 1000 + i % ?2, "
                "'message ' || i, 0, 1, 1, 0, CASE WHEN i % 7 = 0 THEN ?4 WHEN i % 5 = 0 THEN ?5 ELSE ?6 END "
                "FROM n"),
            {kMessages, kConversations, static_cast<long long>(kBaseMs),
             static_cast<int>(ChatMessageStatus::deleted), static_cast<int>(ChatMessageStatus::received),
             static_cast<int>(ChatMessageStatus::read)});
    }

    static void sql(const QString& statement, SqlArgs args = {}) {
        test::await(DatabaseService::userDatabase()->database()->execute(statement, std::move(args)));
    }
    static std::int64_t count(const QString& query, SqlArgs args = {}) {
        const SqlRows rows =
            test::await(DatabaseService::userDatabase()->database()->rawQuery(query, std::move(args)));
        return rows.front().integer(QStringLiteral("n"));
    }

    // The store's side of a pass: read what expired, log each message's former status,
    // mark it deleted; each list written at once.
    static std::size_t retentionPass(const QDateTime& cutoff, const QDateTime& now) {
        std::vector<ChatMessageEntity> expired =
            test::await(ChatRepository::getChatMessagesCreatedBefore(cutoff));
        std::vector<ChatMessageStatusLogEntity> log;
        log.reserve(expired.size());
        for (ChatMessageEntity& message : expired) {
            log.push_back({.messageId = *message.id,
                           .timestamp = now,
                           .messageStatus = MessageStatus::deletedByRetention,
                           .text = toName(message.status)});
            message.status = ChatMessageStatus::deleted;
        }
        test::await(ChatRepository::upsertChatMessageStatusLogList(std::move(log)));
        test::await(ChatRepository::updateListOfMessages(expired));
        return expired.size();
    }

    test::ScratchDatabases m_databases{kChatRetentionMe};
};

TEST_F(ChatRetentionTest, APassMarksEveryExpiredMessageOfTheBenchDatabaseAndNothingElse) {
    const QDateTime cutoff = QDateTime::fromMSecsSinceEpoch(kBaseMs + kExpired + 1, Qt::UTC);
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(kBaseMs + 10 * kMessages, Qt::UTC);
    // Includes message 7, the one without a server time.
    const int alreadyDeleted = kExpired / 7;
    EXPECT_EQ(retentionPass(cutoff, now), static_cast<std::size_t>(kExpired - alreadyDeleted));

    const int deleted = static_cast<int>(ChatMessageStatus::deleted);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) AS n FROM chat_messages WHERE id <= ?1 AND status != ?2 "
                                   "AND server_received_at IS NOT NULL"),
                    {kExpired, deleted}),
              0)
        << "every expired message is deleted";
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) AS n FROM chat_messages WHERE id > ?1 AND status = ?2"),
                    {kExpired, deleted}),
              (kMessages / 7) - (kExpired / 7))
        << "later messages keep their status";
    // One log row per marked message, naming the status it had.
    const int retentionStatus = static_cast<int>(MessageStatus::deletedByRetention);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) AS n FROM chat_message_log WHERE message_status = ?1 "
                                   "AND orvo_id IS NULL AND timestamp = ?2"),
                    {retentionStatus, static_cast<long long>(now.toMSecsSinceEpoch())}),
              kExpired - alreadyDeleted);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) AS n FROM chat_message_log l JOIN chat_messages m "
                                   "ON m.id = l.message_id WHERE l.message_status = ?1 AND l.text = ?2 "
                                   "AND m.read_at IS NULL"),
                    {retentionStatus, toName(ChatMessageStatus::received)}),
              kExpired / 5 - kExpired / 35)
        << "unread messages were logged as received";
    const std::vector<ChatMessageStatusLogEntity> history =
        test::await(ChatRepository::getStatusLogForMessage(1, QList<MessageStatus>{}));
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history.front().text, toName(ChatMessageStatus::read));

    // A second pass finds nothing left to do and adds no row.
    EXPECT_EQ(retentionPass(cutoff, now.addSecs(60)), 0u);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) AS n FROM chat_message_log")), kExpired - alreadyDeleted);
}

} // namespace
} // namespace orvo
