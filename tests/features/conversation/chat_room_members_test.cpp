// A group conversation whose members the store lacks: the room opens on the members the
// group's one request brings, and stores them only once its first page is in, so that their
// rows do not queue ahead of that page on the database's worker.
#include "features/conversation/chat_room_support.h"
#include "features/conversation/conversation_fixture.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Opens rooms on groups, rotas and single counterparts whose details are split between the test
// service and the store, and checks what the room shows, requests and writes. Tests prepare the
// service through its control paths, store rows where needed, open a room and await load(). Later
// changes are made by writing to the store, and the open room has to follow them. As part of that
// work runs on after load() or a write returns, results are mostly waited for. Delayed and canned
// answers produce late and unreadable replies.
constexpr std::int64_t kGroup = 960001;
constexpr int kMembers = 300;

class ChatRoomMembersTest : public test::ConversationTest {
protected:
    void SetUp() override {
        ConversationTest::SetUp();
        service->control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
                         Json{{"first_id", 1001}, {"individuals", kMembers}});
        // The ids run from 1001 to 1300, matching the people seeded in the service just above.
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

    // Stores the group with all 300 ids, a conversation on it and five messages, but no rows for
    // the members. The store therefore knows who belongs to the group without knowing most of
    // them.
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
        // The stored copy is used from here on, so the messages hang on the uuid the store really
        // holds.
        const ConversationEntity stored = test::await(ChatRepository::insertConversation(c));
        std::vector<ChatMessageEntity> messages;
        for (int i = 0; i < 5; ++i) {
            // Each message has another sender, 1001 to 1005, so the first page includes people
            // whose rows are not stored yet.
            ChatMessageEntity m =
                test::chatMessage(QStringLiteral("g%1").arg(i), stored.uuid, ids[std::size_t(i)],
                                  test::recent(i), ChatMessageStatus::read);
            // Keeps the read time in line with the status read that the message is given.
            m.readAt = m.createdAt;
            messages.push_back(m);
        }
        test::await(ChatRepository::upsertChatMessagesList(messages));
        return stored;
    }

    // Counts how many of the group's ids have a row in the store: 2 before the opening and 300
    // once the fetched members are written.
    std::size_t storedMembers() {
        return test::await(ContactsRepository::findAllIndividualsWithOrvoId(ids)).size();
    }

    std::vector<std::int64_t> ids;
};

TEST_F(ChatRoomMembersTest, AGroupOpensOnItsFetchedMembersAndStoresThemAfterItsFirstPage) {
    const ConversationEntity conversation = groupConversation();
    ASSERT_EQ(storedMembers(), 2u) << "the fixture stores Alice and Bob";
    // Forgets the requests made so far, so the counts below belong to the opening alone.
    service->resetRequests();

    ChatRoomCubit& room = openRoom(conversation);
    test::await(room.load());
    // The load has asked for its first page; nothing of the group's answer is stored before it.
    EXPECT_EQ(storedMembers(), 2u);
    EXPECT_EQ(room.state().status, StateStatus::success);
    // The room already shows all 300 while the store has 2 of them, so these come from the
    // service's answer and not from the rows.
    EXPECT_EQ(room.state().memberContacts.size(), std::size_t(kMembers));
    EXPECT_EQ(room.state().allRelatedContacts.size(), std::size_t(kMembers));

    // Asserted, because the members are expected in the store only after this first page of five
    // messages is in.
    ASSERT_TRUE(test::waitUntil([&] { return settled(room) && room.state().messages.size() == 5; }));
    // The members are written after load() has returned, so their number is polled and not read
    // once.
    EXPECT_TRUE(test::waitUntil([&] { return storedMembers() == std::size_t(kMembers); }));
    EXPECT_EQ(
        service->requestsTo(QStringLiteral("/contacts/group_members/") + QString::number(kGroup)).size(), 1u);
    std::size_t single = 0;
    for (const Json& request : service->requests()) {
        // Every member id from 1001 to 1300 begins with 1, so this text finds a request for any
        // single member. A request for the group itself would have 960001 at that place and is not
        // counted.
        single += request.dump().find("get_entity_info/1") != std::string::npos;
    }
    EXPECT_EQ(single, 0u) << "no member is asked for alone";
}

// Groups whose members change or cannot all be found.
class ChatRoomGroupMembersTest : public test::ConversationTest {
protected:
    // The uuid is derived from the contact's id, as in "c-960201", so conversations with different
    // contacts do not collide. It serves single users as well as groups, depending on the type
    // passed.
    ConversationEntity conversationWith(std::int64_t groupId, OrvoContactType type) {
        ConversationEntity c = ConversationEntity::initial();
        c.uuid = QStringLiteral("c-") + QString::number(groupId);
        c.subject = QStringLiteral("Rota");
        c.contactOrvoId = groupId;
        c.contactType = type;
        return test::await(ChatRepository::insertConversation(c));
    }
};

TEST_F(ChatRoomGroupMembersTest, AnOnCallRotaWhoseMembersChangeReloadsThemAndAnUnchangedOneOnlyItsRow) {
    constexpr std::int64_t kRota = 960201;
    // Seeds 1001 to 1004, so Carol, 1003, is known to the service before she joins the rota.
    service->control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
                     Json{{"first_id", 1001}, {"individuals", 4}});
    OnCallGroupEntity rota;
    rota.orvoId = kRota;
    rota.contactType = OrvoContactType::onCallGroup;
    rota.name = QStringLiteral("Night rota");
    rota.members = {1001, 1002};
    rota.membersCount = 2;
    rota.canGroupMessage = true;
    rota.activityStatus = ContactActivityStatus::active;
    constexpr qint64 kUpdatedMs = 1700000000000;
    rota.lastUpdatedAt = QDateTime::fromMSecsSinceEpoch(kUpdatedMs, Qt::UTC);
    test::await(ContactsRepository::upsertOnCallGroup(rota));
    // The server holds the same version of the rota, so the open's background refresh,
    // which may land after any step below, is answered "unchanged" and writes nothing:
    // a newer copy of the server's would put back the name and members changed below.
    service->control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/group"),
                     Json{{"orvo_id", kRota},
                          {"kind", "oncall"},
                          {"name", "Night rota"},
                          {"members", {1001, 1002}},
                          {"joined", true},
                          {"updated_ms", kUpdatedMs}});
    ChatRoomCubit& room = openRoom(conversationWith(kRota, OrvoContactType::onCallGroup));
    test::await(room.load());
    ASSERT_TRUE(test::waitUntil([&] { return settled(room); }));
    ASSERT_EQ(room.state().memberContacts.size(), 2u);
    const QString membersPath = QStringLiteral("/contacts/group_members/") + QString::number(kRota);

    // Copies the rota and changes only the name, so the member set stays {1001, 1002}.
    OnCallGroupEntity renamed = rota;
    renamed.name = QStringLiteral("Night rota, ward 4");
    test::await(ContactsRepository::upsertOnCallGroup(renamed));
    // The new name in the room proves that the update was handled. Without this wait, the count of
    // zero requests below could hold merely because nothing had happened yet.
    ASSERT_TRUE(test::waitUntil([&] {
        return room.state().contact && std::get<OnCallGroupEntity>(*room.state().contact).name ==
                                           QStringLiteral("Night rota, ward 4");
    }));
    EXPECT_EQ(service->requestsTo(membersPath).size(), 0u) << "an unchanged member set asks nothing";

    // Carol joins the rota on the server; its member list reaches the store.
    const std::vector<std::pair<std::int64_t, const char*>> onRota = {
        {1001, "Alice"}, {1002, "Bob"}, {1003, "Carol"}};
    // Each of the three is posted with the rota among their groups, so the service lists the two
    // old members along with the new one.
    for (const auto& [id, name] : onRota) {
        service->control(
            QStringLiteral("POST"), QStringLiteral("/__test/contacts/individual"),
            Json{{"orvo_id", id}, {"first_name", name}, {"last_name", "Rota"}, {"groups", {kRota}}});
    }
    // Based on the renamed row, so this time the members are what changes and the name is not.
    OnCallGroupEntity grown = renamed;
    grown.members = {1001, 1002, 1003};
    grown.membersCount = 3;
    test::await(ContactsRepository::upsertOnCallGroup(grown));
    ASSERT_TRUE(test::waitUntil([&] { return room.state().memberContacts.size() == 3u; }));
    // At least one request is enough; the test does not fix how often the list is read.
    EXPECT_GE(service->requestsTo(membersPath).size(), 1u) << "the members are read from the server";
    bool carol = false;
    for (const IndividualEntity& contact : room.state().allRelatedContacts) {
        carol = carol || contact.orvoId == 1003;
    }
    EXPECT_TRUE(carol) << "the new member joins the related contacts";
}

// Two updates overlap: the first needs a slow request for its members, the second restores the old
// member set and is done sooner. The room has to judge the late answer against its newest row and
// not simply take whatever finishes last.
TEST_F(ChatRoomGroupMembersTest, AnOlderRotaUpdateThatResolvesLateDoesNotOverwriteTheNewestOne) {
    constexpr std::int64_t kRota = 960202;
    constexpr qint64 kUpdatedMs = 1700000000000;
    service->control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
                     Json{{"first_id", 1001}, {"individuals", 4}});
    service->control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/group"),
                     Json{{"orvo_id", kRota},
                          {"kind", "oncall"},
                          {"name", "Night rota"},
                          {"members", {1001, 1002}},
                          {"joined", true},
                          {"updated_ms", kUpdatedMs}});
    OnCallGroupEntity rota;
    rota.orvoId = kRota;
    rota.contactType = OrvoContactType::onCallGroup;
    rota.name = QStringLiteral("Night rota");
    rota.members = {1001, 1002};
    rota.membersCount = 2;
    rota.canGroupMessage = true;
    rota.activityStatus = ContactActivityStatus::active;
    rota.lastUpdatedAt = QDateTime::fromMSecsSinceEpoch(kUpdatedMs, Qt::UTC);
    test::await(ContactsRepository::upsertOnCallGroup(rota));
    // Created before the room is opened, as the arrival of the slow answer is later read from
    // these records.
    test::LogCapture logs;
    ChatRoomCubit& room = openRoom(conversationWith(kRota, OrvoContactType::onCallGroup));
    test::await(room.load());
    ASSERT_TRUE(test::waitUntil([&] { return settled(room); }));
    ASSERT_EQ(room.state().memberContacts.size(), 2u);

    // A third member joins, and the rota's member list is slow to come; before it does, the
    // rota is back to its two members under a new name.
    const QString membersPath = QStringLiteral("/contacts/group_members/") + QString::number(kRota);
    // Only this path is delayed, and only after the room has settled, so the opening itself is not
    // slowed.
    service->control(QStringLiteral("POST"), QStringLiteral("/__test/configure"),
                     Json{{"delay_ms", {{membersPath.toStdString(), 1500}}}});
    OnCallGroupEntity grown = rota;
    grown.members = {1001, 1002, 1003};
    grown.membersCount = 3;
    test::await(ContactsRepository::upsertOnCallGroup(grown));
    // The older update must be waiting for its answer before the newer row is written, or the two
    // would not overlap.
    ASSERT_TRUE(test::waitUntil([&] { return service->requestsTo(membersPath).size() == 1u; }));
    // Copied from the first rota and not from the grown one, so it has two members again and only
    // its name is new.
    OnCallGroupEntity back = rota;
    back.name = QStringLiteral("Night rota, ward 4");
    test::await(ContactsRepository::upsertOnCallGroup(back));
    // No earlier row has this name, so seeing it means the newest update has reached the room.
    ASSERT_TRUE(test::waitUntil([&] {
        return room.state().contact && std::get<OnCallGroupEntity>(*room.state().contact).name == back.name;
    }));

    // The slow answer lands after the newest row: the room keeps the newest row and its members.
    ASSERT_TRUE(test::waitUntil([&] {
        // The service counts a request before its delayed answer is out, so the arrival is
        // recognised by the logged response for this path.
        return std::any_of(logs.records().begin(), logs.records().end(), [&](const QString& record) {
            return record.contains(QStringLiteral("RESPONSE ")) && record.contains(membersPath);
        });
    }));
    // Two round trips through the database's worker: whatever the answer resumed has run.
    test::await(ChatRepository::getConversationByUuid(room.state().conversation.uuid));
    test::await(ChatRepository::getConversationByUuid(room.state().conversation.uuid));
    ASSERT_TRUE(room.state().contact);
    const auto& shown = std::get<OnCallGroupEntity>(*room.state().contact);
    EXPECT_EQ(shown.name, back.name);
    // Had the late answer been applied, the grown row would show here with three members.
    EXPECT_EQ(shown.members, back.members);
    EXPECT_EQ(room.state().memberContacts.size(), 2u);
}

TEST_F(ChatRoomGroupMembersTest, ACounterpartChangedTwiceEndsOnTheLastOneEvenWhenTheFirstLoadsSlower) {
    // Seeds 1001 to 1005, which makes both Dan, 1004, and Erin, 1005, known to the service.
    service->control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
                     Json{{"first_id", 1001}, {"individuals", 5}});
    // Erin also gets a row in the store, so she can be shown without waiting for the service,
    // while Dan has to be asked for.
    test::await(ContactsRepository::upsertIndividual(test::person(1005, QStringLiteral("Erin"))));
    test::LogCapture logs;
    ChatRoomCubit& room = openRoom(conversationWith(1002, OrvoContactType::user));
    test::await(room.load());
    ASSERT_TRUE(test::waitUntil([&] { return settled(room); }));
    // A copy, because the room's state changes while the conversation is passed on.
    const QString uuid = room.state().conversation.uuid;

    // The conversation passes to Dan, whom the server is slow to describe, and at once to Erin,
    // who is stored.
    const QString danPath = QStringLiteral("/contacts/get_entity_info/1004");
    service->control(QStringLiteral("POST"), QStringLiteral("/__test/configure"),
                     Json{{"delay_ms", {{danPath.toStdString(), 1500}}}});
    // Rewrites the stored conversation with another contact id and keeps the rest. The room is not
    // told directly; it has to notice the changed row.
    const auto passTo = [&](std::int64_t id) {
        test::await(ChatRepository::updateConversation(uuid, [id](const ConversationEntity& stored) {
            ConversationEntity c = stored;
            c.contactOrvoId = id;
            return c;
        }));
    };
    passTo(1004);
    // Dan's lookup has to be under way before Erin takes over, otherwise there would be no slow
    // answer left to come late.
    ASSERT_TRUE(test::waitUntil([&] { return service->requestsTo(danPath).size() >= 1u; }));
    passTo(1005);
    ASSERT_TRUE(test::waitUntil([&] {
        return std::any_of(logs.records().begin(), logs.records().end(), [&](const QString& record) {
            return record.contains(QStringLiteral("RESPONSE ")) && record.contains(danPath);
        });
    }));

    // The room ends on the stored counterpart, Erin, and on her row.
    EXPECT_TRUE(test::waitUntil([&] {
        // Both values are compared, since the conversation could already name 1005 while the
        // contact shown is still another person's.
        return room.state().conversation.contactOrvoId == 1005 && room.state().contact &&
               contactBaseOf(*room.state().contact).orvoId == 1005;
    }));
    // Two more trips through the database's worker give anything set off by Dan's answer time to
    // run; the checks after them would then show him replacing Erin.
    test::await(ChatRepository::getConversationByUuid(uuid));
    test::await(ChatRepository::getConversationByUuid(uuid));
    EXPECT_EQ(room.state().conversation.contactOrvoId, 1005);
    ASSERT_TRUE(room.state().contact);
    EXPECT_EQ(contactBaseOf(*room.state().contact).orvoId, 1005);
}

// An opening that cannot resolve its group fails with the group's texts, and does not open on
// part of it.
struct UnresolvedGroupCase {
    const char* name;
    bool stored;        // the group is in the store (else only its id is known)
    bool garbledMember; // the fifth member's entity answer cannot be read
    // The middle part of the text keys: "load_group_failed" leads to
    // "message.conversation.load_group_failed.title" and the matching ".message".
    const char* texts;
};

class ChatRoomUnresolvedGroupTest : public ChatRoomGroupMembersTest,
                                    public ::testing::WithParamInterface<UnresolvedGroupCase> {};

TEST_P(ChatRoomUnresolvedGroupTest, FailsTheOpeningWithTheGroupTexts) {
    constexpr std::int64_t kTeam = 960301;
    const UnresolvedGroupCase& c = GetParam();
    // Seeds only 1001 to 1004, so the fifth listed member, 1005, is not among the people the
    // service knows.
    service->control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
                     Json{{"first_id", 1001}, {"individuals", 4}});
    // Five members listed, four of them in the directory.
    const std::vector<std::int64_t> listed = {1001, 1002, 1003, 1004, 1005};
    // When this is skipped, neither the store nor the service is given the group, and the
    // conversation's contact id is all that points to it.
    if (c.stored) {
        MessagingGroupEntity team;
        team.orvoId = kTeam;
        team.contactType = OrvoContactType::messagingGroup;
        team.name = QStringLiteral("Discharge team");
        team.members = listed;
        team.membersCount = std::int64_t(listed.size());
        team.isMember = true;
        team.activityStatus = ContactActivityStatus::active;
        team.lastUpdatedAt = QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC);
        test::await(ContactsRepository::upsertMessagingGroup(team));
        // The service gets the same five members and the same update time as the stored row, so
        // the two copies agree and the member is the only thing that fails.
        service->control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/group"),
                         Json{{"orvo_id", kTeam},
                              {"kind", "multiparty"},
                              {"name", "Discharge team"},
                              {"members", listed},
                              {"joined", true},
                              {"updated_ms", 1700000000000}});
    }
    // The answer has status 200 but carries a string where an entity belongs, so the request
    // succeeds and only reading the answer fails.
    if (c.garbledMember) {
        service->control(QStringLiteral("POST"), QStringLiteral("/__test/canned"),
                         Json{{"method", "GET"},
                              {"path", "/contacts/get_entity_info/1005"},
                              {"status", 200},
                              {"body", Json{{"data", "not an entity"}}}});
    }
    ChatRoomCubit& room = openRoom(conversationWith(kTeam, OrvoContactType::messagingGroup));
    // A failed opening does not throw here: load() completes and the outcome is read from the
    // room's state.
    test::await(room.load());

    EXPECT_EQ(room.state().status, StateStatus::failure);
    // Asserted because the descriptor is dereferenced right after.
    ASSERT_TRUE(room.state().statusDescriptor);
    EXPECT_EQ(room.state().statusDescriptor->title,
              QStringLiteral("message.conversation.%1.title").arg(QLatin1String(c.texts)));
    EXPECT_EQ(room.state().statusDescriptor->message,
              QStringLiteral("message.conversation.%1.message").arg(QLatin1String(c.texts)));
    EXPECT_FALSE(room.state().contact) << "the room does not open on part of the group";
    EXPECT_TRUE(room.state().messages.empty());
}

// The first case has a group with one unreadable member among five, the second has no group at
// all. Each expects its own texts, so the two failures must stay distinguishable.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChatRoomUnresolvedGroupTest,
    ::testing::Values(UnresolvedGroupCase{"OneOfFiveMembersUnreadable", true, true, "group_absent_members"},
                      UnresolvedGroupCase{"GroupUnknown", false, false, "load_group_failed"}),
    [](const ::testing::TestParamInfo<UnresolvedGroupCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace orvo
