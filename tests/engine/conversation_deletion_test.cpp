// Deleting a conversation as the user does (no time given; here only on this device) removes
// its messages, so they neither count as unread nor come back with the conversation's next
// message.
#include "database/repositories/chat_repository.h"
#include "support/engine_test_support.h"
#include "support/stand_in_engine_test.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::await;

class ConversationDeletionTest : public test::StandInEngineTest {};

TEST_F(ConversationDeletionTest, DeletingAConversationWithoutATimeDeletesAllItsMessages) {
    startEngine();
    const QString conversation = QStringLiteral("c-deleted-by-alice");
    for (const char* uuid : {"gone-1", "gone-2"}) {
        service->control(QStringLiteral("POST"), QStringLiteral("/__test/sip/chat"),
                         Json{{"from", 1002},
                              {"to", 1001},
                              {"text", "to be deleted"},
                              {"call_id", uuid},
                              {"conversation_uuid", conversation.toStdString()}});
    }
    ASSERT_TRUE(test::waitUntil(
        [&] { return await(ChatRepository::getAllMessagesByConversationUuid(conversation)).size() == 2; },
        std::chrono::seconds(30)));

    const std::optional<ConversationEntity> deleted =
        await(ChatManager::instance().deleteConversation(conversation, true));
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->status, ConversationStatus::deleted);
    EXPECT_TRUE(
        await(ChatRepository::getAllMessagesByUuids({QStringLiteral("gone-1"), QStringLiteral("gone-2")}))
            .empty());
}

} // namespace
} // namespace orvo
