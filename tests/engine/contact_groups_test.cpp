// The engine's view of the stored groups, over a real encrypted user database.
#include "database/repositories/contacts_repository.h"
#include "database/store/user_store_manager.h"
#include "engine/contacts/contact_groups.h"
#include "engine/contacts/contact_resolver.h"
#include "support/database_test_support.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Both the scratch databases and the signed-in user id are set from this one value. Keep them the
// same, since the fixture creates the store under the first and the code under test is signed in
// with the second.
constexpr std::int64_t kContactGroupsAlice = 1001;

class ContactGroupsTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so `databases` already exists when
    // this runs, and the id is set again before every test body.
    void SetUp() override { UserStoreManager::setSignedInUserId(kContactGroupsAlice); }

    // Membership is stored as passed and is not worked out from `members`. Group 6003 below, for
    // example, is stored with `isMember` true though its only listed member is 1002.
    static void storeMessagingGroup(std::int64_t id, std::vector<std::int64_t> members, bool isMember,
                                    ContactActivityStatus status) {
        MessagingGroupEntity group;
        group.orvoId = id;
        group.contactType = OrvoContactType::messagingGroup;
        group.activityStatus = status;
        group.name = QStringLiteral("Ward");
        group.members = std::move(members);
        // Counted from the entity, because the `members` parameter has been moved from by this
        // line.
        group.membersCount = std::int64_t(group.members.size());
        group.isMember = isMember;
        group.lastUpdatedAt = QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC);
        test::await(ContactsRepository::upsertMessagingGroup(group));
    }
    // Takes no membership flag or activity status; those are left as the entity's defaults.
    static void storeOnCallGroup(std::int64_t id, std::vector<std::int64_t> members) {
        OnCallGroupEntity group;
        group.orvoId = id;
        group.contactType = OrvoContactType::onCallGroup;
        group.name = QStringLiteral("Night shift");
        group.members = std::move(members);
        group.membersCount = std::int64_t(group.members.size());
        group.lastUpdatedAt = QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC);
        test::await(ContactsRepository::upsertOnCallGroup(group));
    }

    // Declared before `groups` so that it is destroyed after it: members go in reverse order of
    // declaration.
    test::ScratchDatabases databases{kContactGroupsAlice};
    ContactGroups groups;
};

TEST_F(ContactGroupsTest, AMessagingGroupIsReadWithItsMembershipAndActivity) {
    // The two rows differ in both membership and activity. The `canSendAnyMessages` checks
    // therefore cover an active group with the user in it and a deleted group without the user,
    // but do not tell which of the two values decides.
    storeMessagingGroup(5001, {kContactGroupsAlice, 1002}, true, ContactActivityStatus::active);
    storeMessagingGroup(5002, {1002, 1003}, false, ContactActivityStatus::deleted);

    const std::optional<ChatEngineContact> member = test::await(groups.findMessagingGroup(5001));
    ASSERT_TRUE(member.has_value());
    // The numeric id of the row comes back as a decimal string in the base contact.
    EXPECT_EQ(member->base, (BaseOrvoContact{QStringLiteral("5001"), OrvoContactType::messagingGroup}));
    EXPECT_TRUE(member->isMember);
    EXPECT_TRUE(member->canSendAnyMessages);
    EXPECT_EQ(member->activityStatus, ContactActivityStatus::active);

    const std::optional<ChatEngineContact> left = test::await(groups.findMessagingGroup(5002));
    ASSERT_TRUE(left.has_value());
    EXPECT_FALSE(left->isMember);
    EXPECT_FALSE(left->canSendAnyMessages);
    EXPECT_EQ(left->activityStatus, ContactActivityStatus::deleted);

    // Only messaging groups answer, and nothing is fetched for a group not stored.
    storeOnCallGroup(5003, {1002});
    EXPECT_FALSE(test::await(groups.findMessagingGroup(5003)).has_value());
    EXPECT_FALSE(test::await(groups.findMessagingGroup(5999)).has_value());
}

TEST_F(ContactGroupsTest, AnOnCallGroupGivesItsMemberIdsInOrder) {
    // The ids are deliberately out of numeric order, so a sorted answer would fail the comparison.
    storeOnCallGroup(6001, {1003, 1002, 1010});
    EXPECT_EQ(test::await(groups.findOnCallGroupMembers(6001)), (QList<qint64>{1003, 1002, 1010}));
    // A stored group without members answers an empty list, while an id that is not stored answers
    // no value. The comparison with a plain list holds only if the optional has a value, so it
    // also proves that the group was found.
    storeOnCallGroup(6002, {});
    EXPECT_EQ(test::await(groups.findOnCallGroupMembers(6002)), QList<qint64>{});
    EXPECT_FALSE(test::await(groups.findOnCallGroupMembers(6999)).has_value());
    storeMessagingGroup(6003, {1002}, true, ContactActivityStatus::active);
    EXPECT_FALSE(test::await(groups.findOnCallGroupMembers(6003)).has_value());
}

TEST_F(ContactGroupsTest, TheMembersCountFollowsTheConversationsContactKind) {
    // Three and four members, so that a count read from the wrong group would show.
    storeMessagingGroup(7001, {kContactGroupsAlice, 1002, 1003}, true, ContactActivityStatus::active);
    storeOnCallGroup(7002, {1002, 1003, 1004, 1005});
    struct Case {
        std::int64_t contact;
        OrvoContactType kind;
        std::optional<qint64> count;
    };
    // Id 7001 appears twice: as a messaging group it gives 3, as an unknown kind it gives nothing.
    // The kind held by the conversation decides where to look, and the id alone is not enough.
    const Case cases[] = {
        {7001, OrvoContactType::messagingGroup, 3},
        {7002, OrvoContactType::onCallGroup, 4},
        {7999, OrvoContactType::messagingGroup, std::nullopt}, // not stored
        {1002, OrvoContactType::user, std::nullopt},
        {7001, OrvoContactType::unknown, std::nullopt},
    };
    for (const Case& c : cases) {
        // The conversation is built in memory and passed in without being stored, so both cases
        // for 7001 can share the uuid "c-7001".
        ConversationEntity conversation = ConversationEntity::initial();
        conversation.uuid = QStringLiteral("c-%1").arg(c.contact);
        conversation.contactOrvoId = c.contact;
        conversation.contactType = c.kind;
        // Optionals are compared here, so "no count" has to be an empty optional and a count of 0
        // would fail.
        EXPECT_EQ(test::await(groups.getConversationMembersCount(conversation)), c.count)
            << c.contact << " " << toName(c.kind).toStdString();
    }
}

TEST_F(ContactGroupsTest, TheProductionDependenciesReadTheStoredGroups) {
    storeMessagingGroup(8001, {1002}, false, ContactActivityStatus::active);
    const ChatEngineDependencies dependencies = defaultEngineDependencies(AppUserEntity{});
    // Fatal on failure, because `groups` is dereferenced further down.
    ASSERT_TRUE(dependencies.groups);
    // The user's media store, queue and cloud mirror are left to the engine start, which
    // builds the real ones: nothing stands in for them.
    EXPECT_EQ(dependencies.missing(),
              (QStringList{"catch-up", "media store", "cloud mirror", "change-notification queue"}));
    const std::optional<ChatEngineContact> group = test::await(dependencies.groups->findMessagingGroup(8001));
    ASSERT_TRUE(group.has_value());
    EXPECT_FALSE(group->isMember);
}

} // namespace
} // namespace orvo
