// Whether and why the open conversation can take messages: the status derived from
// the conversation row and its counterpart, the first matching rule winning.
#include "features/conversation/chat_room_state.h"

#include <gtest/gtest.h>

#include <functional>

namespace orvo {
namespace {

// The signed-in user's id. A case with this id as counterpart is a conversation with oneself.
constexpr std::int64_t kUser = 1001;

// The defaults describe someone who can be written to: active and with an origin. Each of the two
// is changed alone in a case, and either change gives participantDeleted.
IndividualEntity individual(std::int64_t id, ContactActivityStatus status = ContactActivityStatus::active,
                            std::optional<QString> origin = QStringLiteral("organization")) {
    IndividualEntity p;
    p.orvoId = id;
    p.contactType = OrvoContactType::user;
    p.activityStatus = status;
    p.origin = std::move(origin);
    return p;
}

// canBroadcast is off by default, so the plain chat cases pass on canGroupMessage. The sent
// broadcast cases turn canGroupMessage and isMember off instead, which leaves canBroadcast to
// decide.
OrganizationGroupEntity orgGroup(bool canGroupMessage, std::int64_t membersCount, bool isMember,
                                 bool canBroadcast = false,
                                 ContactActivityStatus status = ContactActivityStatus::active) {
    OrganizationGroupEntity g;
    g.orvoId = 500;
    g.contactType = OrvoContactType::organizationGroup;
    g.canGroupMessage = canGroupMessage;
    g.membersCount = membersCount;
    g.isMember = isMember;
    g.canBroadcast = canBroadcast;
    g.activityStatus = status;
    return g;
}

// Takes a member list where the organization group takes a count. The case with {1002} is normal
// although the user, 1001, is not in it, so the list has to be non-empty but need not hold the
// user.
OnCallGroupEntity onCall(bool canGroupMessage, std::vector<std::int64_t> members, bool canBroadcast = false) {
    OnCallGroupEntity g;
    g.orvoId = 600;
    g.contactType = OrvoContactType::onCallGroup;
    g.canGroupMessage = canGroupMessage;
    g.canBroadcast = canBroadcast;
    g.members = std::move(members);
    return g;
}

// The user stays in members even when isMember is false, so the case of a group that was left
// shows that the flag decides and not the list.
MessagingGroupEntity messagingGroup(bool isMember) {
    MessagingGroupEntity g;
    g.orvoId = 700;
    g.contactType = OrvoContactType::messagingGroup;
    g.isMember = isMember;
    g.members = {kUser, 1002};
    return g;
}

// Rows are filled by position, so a new field in the middle shifts the values of each case below.
// An empty contact stands for a counterpart that is not loaded.
struct StatusCase {
    const char* name;
    std::int64_t counterpart;
    ConversationStatus conversationStatus;
    ConversationType type;
    std::optional<ContactEntity> contact;
    ChatRoomStatus expected;
};

class ChatRoomStatusTest : public ::testing::TestWithParam<StatusCase> {};

// Sets just the fields the rows vary and leaves the rest of the state at its defaults.
TEST_P(ChatRoomStatusTest, TheFirstMatchingRuleDecides) {
    const StatusCase& c = GetParam();
    ChatRoomState state;
    state.user.orvoId = kUser;
    state.conversation.contactOrvoId = c.counterpart;
    state.conversation.status = c.conversationStatus;
    state.conversation.type = c.type;
    state.contact = c.contact;
    // Comparing names instead of enum values makes a failure readable, and c.name tells which row
    // it was.
    EXPECT_EQ(toName(state.conversationStatus()), toName(c.expected)) << c.name;
}

using CS = ConversationStatus;
using CT = ConversationType;
using RS = ChatRoomStatus;

// The first three rows fix the precedence: counterpart -1 gives initial when active but archived
// when archived, and archived also wins over a deleted person. For an organization group in a
// chat, no members, not being a member, or deletion each turns normal into cantSendMessage, while
// a deleted individual gives participantDeleted. A received broadcast stays normal with all the
// group's permissions off.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChatRoomStatusTest,
    ::testing::Values(
        StatusCase{"unsaved", -1, CS::active, CT::chat, std::nullopt, RS::initial},
        StatusCase{"archived even with a deleted counterpart", 1002, CS::archived, CT::chat,
                   individual(1002, ContactActivityStatus::deleted), RS::archived},
        StatusCase{"archived before unsaved", -1, CS::archived, CT::chat, std::nullopt, RS::archived},
        StatusCase{"one to one", 1002, CS::active, CT::chat, individual(1002), RS::normal},
        StatusCase{"self", kUser, CS::active, CT::chat, individual(kUser), RS::selfConversation},
        StatusCase{"deleted individual", 1002, CS::active, CT::chat,
                   individual(1002, ContactActivityStatus::deleted), RS::participantDeleted},
        StatusCase{"individual without origin", 1002, CS::active, CT::chat,
                   individual(1002, ContactActivityStatus::active, std::nullopt), RS::participantDeleted},
        StatusCase{"messaging group member", 700, CS::active, CT::chat, messagingGroup(true), RS::normal},
        StatusCase{"messaging group left", 700, CS::active, CT::chat, messagingGroup(false), RS::notMember},
        StatusCase{"org group allowed", 500, CS::active, CT::chat, orgGroup(true, 3, true), RS::normal},
        StatusCase{"org group without members", 500, CS::active, CT::chat, orgGroup(true, 0, true),
                   RS::cantSendMessage},
        StatusCase{"org group not a member", 500, CS::active, CT::chat, orgGroup(true, 3, false),
                   RS::cantSendMessage},
        StatusCase{"org group deleted", 500, CS::active, CT::chat,
                   orgGroup(true, 3, true, false, ContactActivityStatus::deleted), RS::cantSendMessage},
        StatusCase{"sent broadcast allowed", 500, CS::active, CT::sentBroadcast,
                   orgGroup(false, 3, false, true), RS::normal},
        StatusCase{"sent broadcast no longer allowed", 500, CS::active, CT::sentBroadcast,
                   orgGroup(false, 3, false, false), RS::cantSendMessage},
        StatusCase{"received broadcast never blocked", 500, CS::active, CT::receivedBroadcast,
                   orgGroup(false, 0, false, false), RS::normal},
        StatusCase{"on-call group with members", 600, CS::active, CT::chat, onCall(true, {1002}), RS::normal},
        StatusCase{"on-call group empty", 600, CS::active, CT::chat, onCall(true, {}), RS::cantSendMessage},
        StatusCase{"on-call broadcast needs members", 600, CS::active, CT::sentBroadcast,
                   onCall(false, {}, true), RS::cantSendMessage}),
    [](const ::testing::TestParamInfo<StatusCase>& info) {
        // GoogleTest does not accept spaces or punctuation in a parameter name, so "one to one"
        // becomes "one_to_one". Names must still differ after this: two that vary only in
        // punctuation would collide.
        std::string name = info.param.name;
        for (char& ch : name) {
            // The cast matters because isalnum is undefined for negative values, which a plain
            // char can hold.
            if (!std::isalnum(static_cast<unsigned char>(ch))) {
                ch = '_';
            }
        }
        return name;
    });

} // namespace
} // namespace orvo
