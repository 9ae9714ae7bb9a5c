// A group conversation whose members the store lacks: the room opens on the members the
// group's one request brings, and stores them only once its first page is in, so that their
// rows do not queue ahead of that page on the database's worker.
#include "features/conversation/conversation_fixture.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

constexpr std::int64_t kGroup = 960001;
constexpr int kMembers = 300;

class ChatRoomMembersTest : public test::ConversationTest {
protected:
    void SetUp() override {
        ConversationTest::SetUp();
        service->control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
                         Json{{"first_id", 1001}, {"individuals", kMembers}});
        for (int i = 0; i < kMembers; ++i) {
            ids.push_back(1001 + i);
        }
        service->control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/group"),
                         Json{{"orvo_id", kGroup},
                              {"kind", "multiparty"},
                              {"name", "Ward team"},
                              {"members", ids},
                              {"joined", true}});
    }

    ConversationEntity groupConversation() {
        MessagingGroupEntity group;
        group.orvoId = kGroup;
        group.contactType = OrvoContactType::messagingGroup;
        group.name = QStringLiteral("Ward team");
        group.members = ids;
        group.membersCount = kMembers;
        group.isMember = true;
        group.activityStatus = ContactActivityStatus::active;
        group.lastUpdatedAt = QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC);
        test::await(ContactsRepository::upsertMessagingGroup(group));
        ConversationEntity c = ConversationEntity::initial();
        c.uuid = QStringLiteral("c-group");
        c.subject = QStringLiteral("Ward team");
        c.contactOrvoId = kGroup;
        c.contactType = OrvoContactType::messagingGroup;
        const ConversationEntity stored = test::await(ChatRepository::insertConversation(c));
        std::vector<ChatMessageEntity> messages;
        for (int i = 0; i < 5; ++i) {
            ChatMessageEntity m =
                test::chatMessage(QStringLiteral("g%1").arg(i), stored.uuid, ids[std::size_t(i)],
                                  test::recent(i), ChatMessageStatus::read);
            m.readAt = m.createdAt;
            messages.push_back(m);
        }
        test::await(ChatRepository::upsertChatMessagesList(messages));
        return stored;
    }

    std::size_t storedMembers() {
        return test::await(ContactsRepository::findAllIndividualsWithOrvoId(ids)).size();
    }

    std::vector<std::int64_t> ids;
};

TEST_F(ChatRoomMembersTest, AGroupOpensOnItsFetchedMembersAndStoresThemAfterItsFirstPage) {
    const ConversationEntity conversation = groupConversation();
    ASSERT_EQ(storedMembers(), 2u) << "the fixture stores Alice and Bob";
    service->resetRequests();

    ChatRoomCubit& room = openRoom(conversation);
    test::await(room.load());
    // The load has asked for its first page; nothing of the group's answer is stored before it.
    EXPECT_EQ(storedMembers(), 2u);
    EXPECT_EQ(room.state().status, StateStatus::success);
    EXPECT_EQ(room.state().memberContacts.size(), std::size_t(kMembers));
    EXPECT_EQ(room.state().allRelatedContacts.size(), std::size_t(kMembers));

    ASSERT_TRUE(test::waitUntil([&] { return settled(room) && room.state().messages.size() == 5; }));
    EXPECT_TRUE(test::waitUntil([&] { return storedMembers() == std::size_t(kMembers); }));
    EXPECT_EQ(
        service->requestsTo(QStringLiteral("/contacts/group_members/") + QString::number(kGroup)).size(), 1u);
    std::size_t single = 0;
    for (const Json& request : service->requests()) {
        single += request.dump().find("get_entity_info/1") != std::string::npos;
    }
    EXPECT_EQ(single, 0u) << "no member is asked for alone";
}

} // namespace
} // namespace orvo
