// The send queue over a real encrypted user database, with a scripted send in place of
// the SIP session: each send waits for the answer the test gives, so a request can
// arrive at a known point of a running pass.
#include "database/repositories/chat_repository.h"
#include "database/service/database_service.h"
#include "database/store/user_store_manager.h"
#include "engine/chat_send_queue.h"
#include "foundation/async/completion.h"
#include "foundation/async/task_scope.h"
#include "support/database_test_support.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <optional>
#include <utility>
#include <vector>

namespace orvo {
namespace {

constexpr std::int64_t kChatSendQueueAlice = 1001;

using test::await;

class ChatSendQueueTest : public ::testing::Test {
protected:
    ChatSendQueueTest() {
        UserStoreManager::setSignedInUserId(kChatSendQueueAlice);
        for (const char* uuid : {"c1", "c2"}) {
            ConversationEntity conversation = ConversationEntity::initial();
            conversation.uuid = QString::fromLatin1(uuid);
            conversation.contactOrvoId = 1002;
            conversation.contactType = OrvoContactType::user;
            await(ChatRepository::insertConversation(conversation));
        }
    }

    ~ChatSendQueueTest() override {
        for (auto& [uuid, answer] : attempts) {
            answer.complete(200);
        }
        if (heldFailure && !heldFailure->isCompleted()) {
            heldFailure->complete();
        }
        await(scope.close());
    }

    static void queueMessage(const QString& conversation, const QString& uuid) {
        ChatMessageEntity message;
        message.uuid = uuid;
        message.conversationUuid = conversation;
        message.createdAt = message.deviceReceivedAt = QDateTime::currentDateTimeUtc();
        message.senderOrvoId = kChatSendQueueAlice;
        message.text = uuid;
        message.type = ChatMessageType::regular;
        message.priority = ChatMessagePriority::normal;
        message.status = ChatMessageStatus::pending;
        await(ChatRepository::insertChatMessage(message));
    }

    static ChatMessageStatus statusOf(const QString& uuid) {
        return await(ChatRepository::getMessageByUuid(uuid))->status;
    }

    // The message stays pending while its answer is held, as it is in the engine
    // until its "sending" is stored: a read of the pending messages meanwhile sees it.
    QCoro::Task<int> sendOne(ConversationEntity conversation, ChatMessageEntity message) {
        sent.append(message.uuid);
        sentWith.insert(message.uuid,
                        conversation.uuid + QLatin1Char('/') + conversation.subject.value_or(QString()));
        const Completion<int> answer;
        attempts.emplace_back(message.uuid, answer);
        const int code = co_await answer;
        if (code / 100 == 2) {
            SafeMessageChanges changes;
            changes.status = toOptional(ChatMessageStatus::sent);
            co_await ChatRepository::updateChatMessageWith(message.uuid, changes);
        }
        co_return code;
    }

    bool waitSent(const QString& uuid, qsizetype times = 1) {
        return test::waitUntil([&] { return sent.count(uuid) >= times; });
    }

    // Answers the oldest unanswered send of `uuid`.
    void answer(const QString& uuid, int code) {
        for (auto& [attempt, pending] : attempts) {
            if (attempt == uuid && !pending.isCompleted()) {
                pending.complete(code);
                return;
            }
        }
        FAIL() << "no send of " << uuid.toStdString() << " is waiting";
    }

    void waitIdle() {
        QCoro::Task<> idle = queue.waitUntilIdle();
        ASSERT_TRUE(test::waitUntil([&] { return idle.isReady(); }));
    }

    test::ScratchDatabases databases{kChatSendQueueAlice};
    TaskScope scope{QStringLiteral("The test's queue is closed")};
    static void execute(const QString& sql) {
        await(DatabaseService::userDatabase()->database()->execute(sql, {}));
    }

    QStringList sent;
    QHash<QString, QString> sentWith; // message -> "conversation/subject" it went out with
    std::vector<std::pair<QString, Completion<int>>> attempts;
    // While set, the handling of a failed send waits for it after the failed mark is
    // stored, as the engine's does while that mark goes to the disk.
    std::optional<Completion<>> heldFailure;
    int failuresHeard = 0;
    ChatSendQueue queue{scope, kChatSendQueueAlice,
                        [this](ConversationEntity conversation, ChatMessageEntity message, bool, bool) {
                            return sendOne(std::move(conversation), std::move(message));
                        },
                        // As the engine does it: the message is pending again.
                        [](ConversationEntity, ChatMessageEntity message) -> QCoro::Task<bool> {
                            SafeMessageChanges pending;
                            pending.status = toOptional(ChatMessageStatus::pending);
                            co_await ChatRepository::updateChatMessageWith(message.uuid, pending);
                            co_return true;
                        },
                        [this](ChatMessageEntity, int) -> QCoro::Task<> {
                            ++failuresHeard;
                            if (heldFailure) {
                                const Completion<> hold = *heldFailure;
                                co_await hold;
                            }
                        }};
};

TEST_F(ChatSendQueueTest, MessagesQueuedDuringAPassJoinItAndEachGoesOutOnceInItsConversationsOrder) {
    queueMessage(QStringLiteral("c1"), QStringLiteral("a1"));
    queue.request();
    ASSERT_TRUE(waitSent(QStringLiteral("a1")));

    // While a1's send waits (a1 still pending in the store), two more are queued, with
    // one request each and a repeated one.
    queueMessage(QStringLiteral("c1"), QStringLiteral("a2"));
    queue.request();
    queueMessage(QStringLiteral("c2"), QStringLiteral("b1"));
    queue.request();
    queue.request();

    // The other conversation goes out beside the waiting send; a2 waits behind a1.
    ASSERT_TRUE(waitSent(QStringLiteral("b1")));
    EXPECT_EQ(sent, (QStringList{QStringLiteral("a1"), QStringLiteral("b1")}));
    answer(QStringLiteral("b1"), 200);
    answer(QStringLiteral("a1"), 200);
    ASSERT_TRUE(waitSent(QStringLiteral("a2")));
    answer(QStringLiteral("a2"), 200);
    waitIdle();

    EXPECT_EQ(sent, (QStringList{QStringLiteral("a1"), QStringLiteral("b1"), QStringLiteral("a2")}));
    for (const char* uuid : {"a1", "a2", "b1"}) {
        EXPECT_EQ(statusOf(QString::fromLatin1(uuid)), ChatMessageStatus::sent) << uuid;
    }
}

TEST_F(ChatSendQueueTest, AMessageTheRunningPassTriedThatIsPendingAgainGoesOutOnceMoreAfterIt) {
    queueMessage(QStringLiteral("c1"), QStringLiteral("a1"));
    queueMessage(QStringLiteral("c2"), QStringLiteral("b1"));
    queue.request();
    ASSERT_TRUE(waitSent(QStringLiteral("a1")));
    ASSERT_TRUE(waitSent(QStringLiteral("b1")));

    answer(QStringLiteral("b1"), 408);
    ASSERT_TRUE(
        test::waitUntil([] { return statusOf(QStringLiteral("b1")) == ChatMessageStatus::temporaryError; }));
    // A re-send puts it back to pending while a1's send still holds the pass.
    SafeMessageChanges pending;
    pending.status = toOptional(ChatMessageStatus::pending);
    await(ChatRepository::updateChatMessageWith(QStringLiteral("b1"), pending));
    queue.request();

    answer(QStringLiteral("a1"), 200);
    ASSERT_TRUE(waitSent(QStringLiteral("b1"), 2));
    answer(QStringLiteral("b1"), 200);
    waitIdle();

    EXPECT_EQ(sent, (QStringList{QStringLiteral("a1"), QStringLiteral("b1"), QStringLiteral("b1")}));
    EXPECT_EQ(statusOf(QStringLiteral("b1")), ChatMessageStatus::sent);
}

// A send fails for want of a connection, and the connection comes back before that
// failure's handling ends: what the reconnection resent, and what waited behind the failed
// send, still go out on the new connection instead of being marked failed after the resend.
TEST_F(ChatSendQueueTest, AReconnectionWhileAFailedSendIsHandledSendsWhatItResentAndWhatWaited) {
    queueMessage(QStringLiteral("c1"), QStringLiteral("a1"));
    queueMessage(QStringLiteral("c1"), QStringLiteral("a2"));
    heldFailure.emplace();
    queue.request();
    ASSERT_TRUE(waitSent(QStringLiteral("a1")));
    answer(QStringLiteral("a1"), 504);
    ASSERT_TRUE(test::waitUntil([&] { return failuresHeard == 1; }));
    EXPECT_EQ(statusOf(QStringLiteral("a1")), ChatMessageStatus::temporaryError);

    QCoro::Task<> resend = queue.resendFailedMessages();
    ASSERT_TRUE(test::waitUntil([&] { return resend.isReady(); }));
    EXPECT_EQ(statusOf(QStringLiteral("a1")), ChatMessageStatus::pending);
    heldFailure->complete();

    ASSERT_TRUE(waitSent(QStringLiteral("a1"), 2)) << "the resent message stayed behind";
    answer(QStringLiteral("a1"), 200);
    ASSERT_TRUE(waitSent(QStringLiteral("a2"))) << "the message that waited stayed behind";
    answer(QStringLiteral("a2"), 200);
    waitIdle();
    EXPECT_EQ(sent, (QStringList{QStringLiteral("a1"), QStringLiteral("a1"), QStringLiteral("a2")}));
    EXPECT_EQ(statusOf(QStringLiteral("a1")), ChatMessageStatus::sent);
    EXPECT_EQ(statusOf(QStringLiteral("a2")), ChatMessageStatus::sent);
    EXPECT_EQ(failuresHeard, 1);
}

TEST_F(ChatSendQueueTest, EachLoopSendsWithItsOwnConversationAsItWasOnceItsMessagesJoined) {
    for (const char* uuid : {"c1", "c2"}) {
        await(ChatRepository::updateConversation(QString::fromLatin1(uuid), [uuid](ConversationEntity c) {
            c.subject = QStringLiteral("Subject ") + QString::fromLatin1(uuid);
            return c;
        }));
    }
    // Two conversations found by one read of the pending messages share one read of
    // both conversations: each loop still gets its own.
    queueMessage(QStringLiteral("c1"), QStringLiteral("a1"));
    queueMessage(QStringLiteral("c2"), QStringLiteral("b1"));
    queue.request();
    ASSERT_TRUE(waitSent(QStringLiteral("a1")));
    ASSERT_TRUE(waitSent(QStringLiteral("b1")));

    // The conversation changes while a1 is on its way, then a2 joins a1's loop: a2 goes
    // out with the conversation as it is now, a1 had it as it was.
    await(ChatRepository::updateConversation(QStringLiteral("c1"), [](ConversationEntity c) {
        c.subject = QStringLiteral("Ward 7");
        return c;
    }));
    queueMessage(QStringLiteral("c1"), QStringLiteral("a2"));
    queue.request();
    answer(QStringLiteral("a1"), 200);
    ASSERT_TRUE(waitSent(QStringLiteral("a2")));
    answer(QStringLiteral("a2"), 200);
    answer(QStringLiteral("b1"), 200);
    waitIdle();

    EXPECT_EQ(sentWith.value(QStringLiteral("a1")), QStringLiteral("c1/Subject c1"));
    EXPECT_EQ(sentWith.value(QStringLiteral("b1")), QStringLiteral("c2/Subject c2"));
    EXPECT_EQ(sentWith.value(QStringLiteral("a2")), QStringLiteral("c1/Ward 7"));
}

TEST_F(ChatSendQueueTest, AGoneConversationsMessagesAreMarkedFailedTogetherOrAllStayQueued) {
    for (const char* uuid : {"x1", "x2", "x3"}) {
        queueMessage(QStringLiteral("c2"), QString::fromLatin1(uuid));
    }
    // The conversation goes with its messages left behind, in a store that lets them
    // stay (with the keys checked, no write of a message without its conversation passes).
    execute(QStringLiteral("PRAGMA foreign_keys = OFF"));
    execute(QStringLiteral("DELETE FROM conversations WHERE uuid = 'c2'"));

    // The store refuses the mark of the last one: the marks of all three are one write,
    // so none is taken for failed and all stay queued for a later pass.
    execute(QStringLiteral("CREATE TRIGGER refuse_x3 BEFORE UPDATE OF status ON chat_messages WHEN "
                           "NEW.uuid = 'x3' BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    queue.request();
    waitIdle();
    for (const char* uuid : {"x1", "x2", "x3"}) {
        EXPECT_EQ(statusOf(QString::fromLatin1(uuid)), ChatMessageStatus::pending) << uuid;
    }

    execute(QStringLiteral("DROP TRIGGER refuse_x3"));
    queue.request();
    waitIdle();
    EXPECT_TRUE(sent.isEmpty());
    for (const char* uuid : {"x1", "x2", "x3"}) {
        const std::optional<ChatMessageEntity> stored =
            await(ChatRepository::getMessageByUuid(QString::fromLatin1(uuid)));
        EXPECT_EQ(stored->status, ChatMessageStatus::temporaryError) << uuid;
        EXPECT_EQ(stored->statusTextFromServer.value_or(QString()), QStringLiteral("444")) << uuid;
    }
    execute(QStringLiteral("PRAGMA foreign_keys = ON"));
}

} // namespace
} // namespace orvo
