#include "auth/retention_manager.h"
#include "database/service/database_service.h"
#include "domain/chat/chat_message_status.h"
#include "domain/chat/message_status.h"
#include "foundation/log/app_log.h"
#include "support/database_test_support.h"
#include "support/test_support.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <map>

namespace orvo {
namespace {

constexpr qint64 kDayMs = 86'400'000;

// The marking over a history of several chunks on a real encrypted user database:
// every expired message once, each with its status-log row naming its former status and
// its log line naming its conversation and itself, the fresh and the already deleted
// ones untouched.
TEST(RetentionMarking, MarksEveryExpiredMessageOnceAcrossChunks) {
    test::ScratchDatabases databases(31);
    auto db = DatabaseService::userDatabase()->database();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    std::vector<Statement> rows;
    for (int c = 0; c < 3; ++c) {
        rows.push_back(
            {QStringLiteral("INSERT INTO conversations (uuid, contact_orvo_id, contact_type, status, "
                            "type, last_updated_at, is_muted, is_starred, is_hidden_by_retention) "
                            "VALUES (?1, 5, 0, 0, 0, 0, 0, 0, 0)"),
             {QStringLiteral("conv-%1").arg(c)}});
    }
    // 4,500 expired (received, read and delivered in turn), 5 already deleted, 20 fresh.
    constexpr int kExpired = 4500;
    const ChatMessageStatus cycle[] = {ChatMessageStatus::received, ChatMessageStatus::read,
                                       ChatMessageStatus::delivered};
    const QString message =
        QStringLiteral("INSERT INTO chat_messages (uuid, conversation_uuid, created_at, server_received_at, "
                       "device_received_at, "
                       "sender_orvo_id, text, is_ack_required, priority, is_starred, status) "
                       "VALUES (?1, ?2, ?3, ?3, ?3, 5, 'text', 0, 1, 0, ?4)");
    int n = 0;
    const auto add = [&](qint64 at, ChatMessageStatus status) {
        rows.push_back({message,
                        {QStringLiteral("m-%1").arg(n), QStringLiteral("conv-%1").arg(n % 3),
                         static_cast<long long>(at), static_cast<int>(status)}});
        ++n;
    };
    for (int i = 0; i < kExpired; ++i) {
        add(now - 90 * kDayMs + i, cycle[i % 3]);
        if (i % 1000 == 0) {
            add(now - 90 * kDayMs, ChatMessageStatus::deleted);
        }
        if (i % 225 == 0) {
            add(now - kDayMs, ChatMessageStatus::read);
        }
    }
    test::await(db->batch(std::move(rows)));

    QStringList logLines;
    AppLog::setRecordSinkForTesting([&](AppLogLevel, const QString& record) { logLines << record; });
    const auto sinkGuard = qScopeGuard([] { AppLog::setRecordSinkForTesting({}); });
    const QDateTime passTime = QDateTime::fromMSecsSinceEpoch(now);
    const RetentionManager::ExpiredMessages expired = test::await(
        RetentionManager::markExpiredMessages(QDateTime::fromMSecsSinceEpoch(now - 60 * kDayMs), passTime));
    EXPECT_EQ(expired.count, kExpired);
    const QString deleting = QStringLiteral("Deleting message by retention message. CUUID: ");
    EXPECT_EQ(logLines.filter(deleting).size(), kExpired);
    EXPECT_EQ(logLines.filter(deleting + QStringLiteral("conv-0 MUUID m-0")).size(), 1);
    const auto logged = [&](const char* uuid) {
        return logLines.filter(QRegularExpression(QStringLiteral(" MUUID %1$").arg(QLatin1String(uuid))))
            .size();
    };
    EXPECT_EQ(logged("m-0"), 1);
    EXPECT_EQ(logged("m-1"), 0) << "already deleted";
    EXPECT_EQ(logged("m-2"), 0) << "fresh";
    QStringList conversations = expired.conversationUuids;
    conversations.sort();
    EXPECT_EQ(conversations,
              (QStringList{QStringLiteral("conv-0"), QStringLiteral("conv-1"), QStringLiteral("conv-2")}));

    const SqlRows statuses = test::await(
        db->rawQuery(QStringLiteral("SELECT status, count(*) AS n FROM chat_messages GROUP BY status")));
    std::map<std::int64_t, std::int64_t> byStatus;
    for (const SqlRow& row : statuses) {
        byStatus[row.integer(QStringLiteral("status"))] = row.integer(QStringLiteral("n"));
    }
    EXPECT_EQ(byStatus[static_cast<int>(ChatMessageStatus::deleted)], kExpired + 5);
    EXPECT_EQ(byStatus[static_cast<int>(ChatMessageStatus::read)], 20) << "the fresh ones stay";

    const SqlRows logs = test::await(db->rawQuery(
        QStringLiteral("SELECT l.text AS former, count(*) AS n, count(DISTINCT l.message_id) AS messages, "
                       "min(l.timestamp) AS first, max(l.timestamp) AS last FROM chat_message_log l "
                       "WHERE l.message_status = ?1 GROUP BY l.text ORDER BY l.text"),
        {static_cast<int>(MessageStatus::deletedByRetention)}));
    ASSERT_EQ(logs.size(), 3u);
    for (const SqlRow& row : logs) {
        SCOPED_TRACE(row.text(QStringLiteral("former")).toStdString());
        EXPECT_EQ(row.integer(QStringLiteral("n")), kExpired / 3);
        EXPECT_EQ(row.integer(QStringLiteral("messages")), kExpired / 3) << "one row per message";
        EXPECT_EQ(row.integer(QStringLiteral("first")), now);
        EXPECT_EQ(row.integer(QStringLiteral("last")), now);
    }
    EXPECT_EQ(logs[0].text(QStringLiteral("former")), toName(ChatMessageStatus::delivered));

    const RetentionManager::ExpiredMessages again = test::await(
        RetentionManager::markExpiredMessages(QDateTime::fromMSecsSinceEpoch(now - 60 * kDayMs), passTime));
    EXPECT_EQ(again.count, 0) << "a second pass finds nothing left";
}

} // namespace
} // namespace orvo
