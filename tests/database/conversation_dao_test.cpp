/*
 * Exercises the conversation DAO and the view behind it on a real database file. The fixture fills
 * the contact tables with raw SQL and counts change announcements for the conversations table,
 * which the write tests use to tell one write from several or none. Conversations enter the view
 * only once a stored message is set as their last one, so a helper performs those steps in order.
 * The tests go from decoding and visibility through search and writes to concurrent updates and
 * live queries.
 */
#include "database/entities/conversation_view.h"
#include "database/service/database_service.h"
#include "database/user/user_database.h"
#include "support/database_test_support.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace orvo {
namespace {

QDateTime utc(qint64 ms) {
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

constexpr std::int64_t kAnn = 77;       // an individual
constexpr std::int64_t kTeam = 500;     // a messaging group with Ann and Bob as members
constexpr std::int64_t kWard = 600;     // an organisation group Bob shares
constexpr std::int64_t kStranger = 999; // in no contact table

// Leaves the id unset and the last message at its initial value, so a conversation inserted
// straight from here is in the table but not in the view.
ConversationEntity conversation(const QString& uuid, std::int64_t contact, OrvoContactType type,
                                qint64 updatedMs) {
    ConversationEntity c = ConversationEntity::initial();
    c.uuid = uuid;
    c.subject = QStringLiteral("subject of ") + uuid;
    c.contactOrvoId = contact;
    c.contactType = type;
    c.lastUpdatedAt = utc(updatedMs);
    return c;
}

// Without a read time the message counts as unread in the default status, which is why
// conversations made with one plain message start with an unread amount of 1.
ChatMessageEntity message(const QString& uuid, const QString& conversationUuid,
                          ChatMessageStatus status = ChatMessageStatus::received,
                          std::optional<qint64> readAtMs = std::nullopt) {
    ChatMessageEntity m;
    m.uuid = uuid;
    m.conversationUuid = conversationUuid;
    m.createdAt = utc(1000);
    m.deviceReceivedAt = utc(1000);
    m.serverReceivedAt = utc(1000);
    m.senderOrvoId = kAnn;
    m.text = QStringLiteral("text of ") + uuid;
    m.type = ChatMessageType::regular;
    m.status = status;
    if (readAtMs) {
        m.readAt = utc(*readAtMs);
    }
    return m;
}

// Works for entities and view rows alike and keeps their order, so comparing the result also
// checks the sorting.
template <typename R> QStringList uuids(const std::vector<R>& records) {
    QStringList list;
    for (const R& r : records) {
        list << r.uuid;
    }
    return list;
}

class ConversationDaoTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_database =
            test::await(UserDatabaseBuilder(QStringLiteral("41.db"), QStringLiteral("conversation-key"))
                            .addCallback(DatabaseService::databaseCallback())
                            .build());
        // Ann's presence value 2 is the one later read back as dnd. Bob's membership is stored in
        // two ways: his own row lists group 600, while the team row below lists his id 78 among
        // its members. The member search has to follow both.
        sql("INSERT INTO individuals (type, first_name, last_name, email, presence_status, avatar, "
            "shared_group_orvo_ids, shared_role_orvo_ids, orvo_id, contact_type, contact_activity_status, "
            "is_starred, last_updated_at) VALUES ('user', 'Ann', 'Lee', 'ann@example.org', 2, ?1, '[]', "
            "'[]', "
            "77, 1, 0, 0, 0), ('user', 'Bob', 'Stone', NULL, NULL, NULL, '[600]', '[]', 78, 1, 0, 0, 0)",
            {Avatar{QStringLiteral("https://a/1.png"), QStringLiteral("https://a/1t.png")}.toJson()});
        sql("INSERT INTO messaging_groups (members, is_member, is_name_generated, name, members_count, "
            "orvo_id, "
            "contact_type, contact_activity_status, is_starred, last_updated_at) VALUES ('[77,78]', 1, 0, "
            "'Night team', 2, 500, 3, 0, 0, 0)");
        sql("INSERT INTO organization_groups (non_members_count, role_type, can_broadcast, "
            "can_group_message, "
            "open_membership, admins, is_member, name, members_count, orvo_id, contact_type, "
            "contact_activity_status, is_starred, last_updated_at) VALUES (0, 0, 0, 0, 0, '[]', 1, 'Ward 5', "
            "1, "
            "600, 2, 0, 0, 0)");
        // Counts only the conversations table, so storing messages or contacts leaves the number
        // alone.
        m_changes = m_database->changeListener()->listen([this](const QString& table) {
            if (table == QLatin1String("conversations")) {
                ++m_announcements;
            }
        });
    }
    void TearDown() override {
        // Cancelled before the close, so the callback can't run for a database that is going away.
        m_changes.cancel();
        test::await(m_database->close());
    }

    // Writes past the DAOs, straight to the database. Values go in through placeholders.
    void sql(const char* statement, SqlArgs args = {}) {
        test::await(m_database->database()->execute(QString::fromUtf8(statement), std::move(args)));
    }

    // Stores the conversation and one message, shown as its last message.
    std::int64_t addShown(ConversationEntity c, ChatMessageEntity last) {
        // The message id exists only after its insert, so the conversation is stored first and
        // pointed at the message in a last step. That update needs the row to be there already, as
        // an unknown uuid makes it fail.
        test::await(dao().insert(c));
        const std::int64_t messageId = test::await(m_database->chatMessageDao().insert(last));
        test::await(dao().safeConversationUpdate(c.uuid, [messageId](const ConversationEntity& stored) {
            return stored.copyWith({.lastMessageToDisplayId = messageId});
        }));
        return messageId;
    }

    int announcements() {
        // Announcements may still be queued when a write has finished; reading the counter without
        // draining could miss them.
        test::drainEvents();
        return m_announcements;
    }

    ConversationDao& dao() { return m_database->conversationDao(); }

    // Declared first and so destroyed last, after the database that was opened while it existed.
    test::ScratchSupportDir m_support;
    std::shared_ptr<UserDatabase> m_database;
    Subscription m_changes;
    int m_announcements = 0;
};

TEST_F(ConversationDaoTest, ViewRowDecodesEntityContactLastMessageAndUnreadCount) {
    // Fills the optional message fields with values other than the defaults, so that a column
    // which is mixed up or left out shows in the comparison below.
    ChatMessageEntity last = message("m-last", "c-ann");
    last.payloadType = ChatMessagePayloadType::unprocessedMessage;
    last.payload = QStringLiteral("{\"k\":1}");
    last.mediaFileType = MediaFileType::image;
    ConversationEntity ann = conversation("c-ann", kAnn, OrvoContactType::user, 5000);
    ann.isStarred = true;
    ann.redirectOrvoId = QStringLiteral("12");
    // A deletion time alone does not take the conversation out of the view; the row is still
    // expected below.
    ann.deletedAt = utc(4000);
    const std::int64_t lastId = addShown(ann, last);
    // Unread: read_at NULL in a readable status, whoever sent it.
    test::await(m_database->chatMessageDao().insert(message("m-unread", "c-ann")));
    ChatMessageEntity mine = message("m-mine", "c-ann", ChatMessageStatus::sent);
    mine.senderOrvoId = 1;
    test::await(m_database->chatMessageDao().insert(mine));
    test::await(
        m_database->chatMessageDao().insert(message("m-read", "c-ann", ChatMessageStatus::received, 10)));
    for (ChatMessageStatus excluded : {ChatMessageStatus::recalled, ChatMessageStatus::deleted,
                                       ChatMessageStatus::failedToDecrypt, ChatMessageStatus::notAContact}) {
        // The status number in the uuid keeps the four messages distinct. None of them has a read
        // time, so only their status can keep them out of the unread amount.
        test::await(m_database->chatMessageDao().insert(
            message(QStringLiteral("m-ex-%1").arg(static_cast<int>(excluded)), "c-ann", excluded)));
    }

    // The raw view, mapped by the record's own mapper.
    const std::vector<ConversationView> raw =
        test::await(QueryAdapter(m_database->database())
                        .queryList<ConversationView>(QStringLiteral("SELECT * FROM conversation_view"),
                                                     &ConversationView::fromDbMap));
    ASSERT_EQ(raw.size(), 1u);
    const ConversationView& view = raw.front();
    ConversationEntity expectedEntity = ann.copyWith({.lastMessageToDisplayId = lastId});
    // The row id is assigned by the database, so it is taken from the result; the other fields are
    // compared with what was stored.
    expectedEntity.id = view.id;
    // The cast compares the entity part alone; contact, last message and unread amount follow
    // separately.
    EXPECT_EQ(static_cast<const ConversationEntity&>(view), expectedEntity);
    EXPECT_EQ(view.contact, (ConversationViewContact{
                                kAnn, QStringLiteral("Ann"), QStringLiteral("Lee"),
                                Avatar{QStringLiteral("https://a/1.png"), QStringLiteral("https://a/1t.png")},
                                PresenceStatus::dnd, QStringLiteral("ann@example.org")}));
    EXPECT_EQ(view.lastMessage,
              (ConversationViewLastMessage{"m-last", "text of m-last", ChatMessageStatus::received,
                                           ChatMessageType::regular, std::nullopt, MediaFileType::image,
                                           ChatMessagePayloadType::unprocessedMessage,
                                           QStringLiteral("{\"k\":1}")}));
    EXPECT_TRUE(view.lastMessage.isUnprocessed());
    EXPECT_EQ(view.unreadAmount, 3); // m-last, m-unread, m-mine
    // The DAO's lookup must give the same row as the raw view, joined parts included.
    EXPECT_EQ(test::await(dao().findContactViewByUuid("c-ann")), view);
}

TEST_F(ConversationDaoTest, OnlyConversationsWithAShownMessageAndAKnownCounterpartAreInTheView) {
    addShown(conversation("c-ann", kAnn, OrvoContactType::user, 3000), message("m1", "c-ann"));
    addShown(conversation("c-team", kTeam, OrvoContactType::messagingGroup, 4000), message("m2", "c-team"));
    // The conversations that must stay out have later update times than the two that are listed,
    // so one that slipped in would come first in the result.
    addShown(conversation("c-stranger", kStranger, OrvoContactType::user, 5000), message("m3", "c-stranger"));
    test::await(dao().insert(conversation("c-new", kAnn, OrvoContactType::user, 6000))); // last message 0
    ConversationEntity missing = conversation("c-missing", kAnn, OrvoContactType::user, 7000);
    missing.lastMessageToDisplayId = 424242;
    test::await(dao().insert(missing));
    ConversationEntity hidden = conversation("c-hidden", kAnn, OrvoContactType::user, 8000);
    hidden.isHiddenByRetention = true;
    addShown(hidden, message("m4", "c-hidden"));

    // Newest first: the team at 4000 stands before Ann at 3000.
    EXPECT_EQ(uuids(test::await(dao().findAllExceptDeleted())), (QStringList{"c-team", "c-ann"}));
    EXPECT_EQ(uuids(test::await(dao().findAllByOrvoId(kAnn))), (QStringList{"c-ann"}));
    // Checks both sides: the view leaves the conversation out, while the table still has it.
    for (const char* absent : {"c-stranger", "c-new", "c-missing", "c-hidden"}) {
        EXPECT_FALSE(test::await(dao().findContactViewByUuid(absent))) << absent;
        EXPECT_TRUE(test::await(dao().findByUuid(absent))) << absent;
    }
    const std::optional<ConversationView> team = test::await(dao().findContactViewByUuid("c-team"));
    ASSERT_TRUE(team);
    // A group has a single name, which the view puts in the first-name field; last name and
    // presence stay empty.
    EXPECT_EQ(team->contact.firstName, QStringLiteral("Night team"));
    EXPECT_FALSE(team->contact.lastName);
    EXPECT_FALSE(team->contact.presenceStatus);

    // Reads the table and not the view, so c-new is found as well. Unknown uuids are skipped
    // without an error, and an empty list gives an empty result.
    EXPECT_EQ(uuids(test::await(dao().findAllByUuids({"c-new", "c-ann", "nope"}))).size(), 2);
    EXPECT_TRUE(test::await(dao().findAllByUuids({})).empty());
}

TEST_F(ConversationDaoTest, SearchesMatchSubjectsAndNamesLiterallyAndMembersOnRequest) {
    ConversationEntity ann = conversation("c-ann", kAnn, OrvoContactType::user, 3000);
    ann.subject = QStringLiteral("50% off_site");
    addShown(ann, message("m1", "c-ann"));
    addShown(conversation("c-team", kTeam, OrvoContactType::messagingGroup, 4000), message("m2", "c-team"));
    addShown(conversation("c-ward", kWard, OrvoContactType::organizationGroup, 5000),
             message("m3", "c-ward"));

    // The caller escapes LIKE's wildcards with "\".
    EXPECT_EQ(uuids(test::await(dao().searchAllBySubject("50\\%", ConversationStatus::active))),
              (QStringList{"c-ann"}));
    // These two would match "50% off_site" if the escape were ignored: "5%" as 5 followed by
    // anything, "0_" as 0 followed by any one character. Taken literally, neither text occurs in
    // the subject.
    EXPECT_TRUE(test::await(dao().searchAllBySubject("5\\%", ConversationStatus::active)).empty());
    EXPECT_TRUE(test::await(dao().searchAllBySubject("0\\_", ConversationStatus::active)).empty());
    EXPECT_EQ(uuids(test::await(dao().searchAllBySubject("off\\_s", ConversationStatus::active))),
              (QStringList{"c-ann"}));
    EXPECT_TRUE(test::await(dao().searchAllBySubject("off", ConversationStatus::archived)).empty());
    // The ward's subject contains the word too, so it is the contact id that narrows the result to
    // the team.
    EXPECT_EQ(uuids(test::await(dao().searchAllBySubjectOrvoId("subject", kTeam))), (QStringList{"c-team"}));

    // Ids that only contain a group's or a member's id: Cy is in group 6000, not 600, and Dee
    // (7) is no member of the team [77,78].
    sql("INSERT INTO individuals (type, first_name, last_name, shared_group_orvo_ids, shared_role_orvo_ids, "
        "orvo_id, contact_type, contact_activity_status, is_starred, last_updated_at) VALUES ('user', 'Cy', "
        "'Moss', '[6000]', '[1600]', 8, 1, 0, 0, 0), ('user', 'Dee', 'Ray', '[]', '[]', 7, 1, 0, 0, 0)");

    // Names match in both orders, and an unescaped "%" in the text still works as a wildcard.
    // "stone" finds nothing without members, as Bob has no conversation of his own; with them it
    // finds the ward and the team, newest first. "ann%lee" with members adds the team, because Ann
    // is in it.
    const struct {
        const char* text;
        bool members;
        QStringList expected;
    } cases[] = {
        {"moss", true, {}},
        {"ray", true, {}},
        {"ann lee", false, {"c-ann"}},
        {"lee ann", false, {"c-ann"}},
        {"night", false, {"c-team"}},
        {"stone", false, {}},
        {"stone", true, {"c-ward", "c-team"}},
        {"ann%lee", true, {"c-team", "c-ann"}},
        {"\\%", true, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            uuids(test::await(dao().searchAllByContactName(c.text, ConversationStatus::active, c.members))),
            c.expected)
            << c.text << " members " << c.members;
    }
}

TEST_F(ConversationDaoTest, WritesFailOnDuplicatesReplaceWholeRowsAndAnnounceOncePerBatch) {
    ConversationEntity c = conversation("c-1", kAnn, OrvoContactType::user, 1000);
    const std::int64_t id = test::await(dao().insert(c));
    EXPECT_EQ(announcements(), 1);
    // The uuid is already taken. The failed insert must announce nothing, which the count of 2
    // further down confirms.
    EXPECT_ANY_THROW(test::await(dao().insert(c)));

    // A record without an id replaces the row with its uuid under a new id.
    ConversationEntity replacement = c;
    replacement.subject = QStringLiteral("new");
    const std::int64_t newId = test::await(dao().upsert(replacement));
    EXPECT_NE(newId, id);
    EXPECT_EQ(test::await(dao().findByUuid("c-1")), replacement.copyWith({.id = toOptional(newId)}));

    test::await(dao().upsertList({}));
    // One for the first insert and one for the upsert. Neither the failed insert nor the empty
    // list adds to it.
    EXPECT_EQ(announcements(), 2);
    test::await(dao().upsertList({conversation("c-2", kAnn, OrvoContactType::user, 1),
                                  conversation("c-3", kAnn, OrvoContactType::user, 2)}));
    // Two rows in one batch raise the count by one, not by two.
    EXPECT_EQ(announcements(), 3);

    // Read back first, so that the record carries its row id when it is updated.
    ConversationEntity stored = *test::await(dao().findByUuid("c-2"));
    stored.status = ConversationStatus::archived;
    test::await(dao().update(stored));
    EXPECT_EQ(test::await(dao().findByUuid("c-2")), stored);
    EXPECT_EQ(announcements(), 4);
}

TEST_F(ConversationDaoTest, SafeUpdateAppliesEveryConcurrentTransformAndRollsBackOnFailure) {
    test::await(dao().insert(conversation("c-1", kAnn, OrvoContactType::user, 0)));
    // All ten updates are started before the first is awaited, so they overlap. Each adds 1 ms to
    // the value it is given; if two of them read the same stored time, one step would be lost and
    // the end value would stay below 10.
    std::vector<QCoro::Task<ConversationEntity>> updates;
    for (int i = 0; i < 10; ++i) {
        updates.push_back(dao().safeConversationUpdate("c-1", [](const ConversationEntity& stored) {
            return stored.copyWith({.lastUpdatedAt = stored.lastUpdatedAt.addMSecs(1)});
        }));
    }
    for (auto& update : updates) {
        test::await(std::move(update));
    }
    EXPECT_EQ(test::await(dao().findByUuid("c-1"))->lastUpdatedAt, utc(10));

    const int before = announcements();
    // The lambda needs its written return type: its body only throws, so the deduced type would be
    // void and would not fit the expected transform.
    EXPECT_THROW(
        test::await(dao().safeConversationUpdate("c-1",
                                                 [](const ConversationEntity&) -> ConversationEntity {
                                                     throw std::runtime_error("transform failed");
                                                 })),
        std::runtime_error);
    // Caught by hand and not with EXPECT_THROW, because the text of the error is checked as well.
    try {
        test::await(dao().safeConversationUpdate("nope", [](const ConversationEntity& c) { return c; }));
        ADD_FAILURE() << "no failure for a missing conversation";
    } catch (const ConversationNotFoundError& error) {
        EXPECT_EQ(error.toString(), QStringLiteral("Conversation with uuid nope not found"));
    }
    EXPECT_EQ(test::await(dao().findByUuid("c-1"))->lastUpdatedAt, utc(10));
    // Neither the throwing transform nor the missing conversation may announce a change.
    EXPECT_EQ(announcements(), before);
}

// Only the columns that differ are written: a mute stored meanwhile stays, and a
// record equal to the one it came from writes and announces nothing.
TEST_F(ConversationDaoTest, AChangedColumnsUpdateKeepsTheColumnsItDidNotChange) {
    const std::int64_t id = test::await(dao().insert(conversation("c-1", kAnn, OrvoContactType::user, 0)));
    const ConversationEntity read = *test::await(dao().findByUuid("c-1"));
    sql("UPDATE conversations SET is_muted = 1 WHERE id = ?1", {static_cast<long long>(id)});
    // Taken after the raw UPDATE, so anything that statement announced is already in the number.
    const int before = announcements();
    const ConversationEntity changed =
        read.copyWith({.lastMessageToDisplayId = 9, .lastUpdatedAt = utc(5000)});
    // The result is the number of rows written. Both records still say "not muted", so that column
    // is equal between them and stays out of the update, although the stored row now differs.
    EXPECT_EQ(test::await(dao().updateChangedColumns(read, changed)), 1);
    const ConversationEntity stored = *test::await(dao().findByUuid("c-1"));
    EXPECT_EQ(stored.lastUpdatedAt, utc(5000));
    EXPECT_EQ(stored.lastMessageToDisplayId, 9);
    EXPECT_TRUE(stored.isMuted) << "a column the update did not change is not written back";
    EXPECT_EQ(announcements(), before + 1);
    // Only the two arguments are compared with each other, not with the stored row, so nothing is
    // written even though the stored mute differs from this record.
    EXPECT_EQ(test::await(dao().updateChangedColumns(changed, changed)), 0);
    EXPECT_EQ(announcements(), before + 1);
}

TEST_F(ConversationDaoTest, LiveQueriesRerunOnTheirChanges) {
    addShown(conversation("c-ann", kAnn, OrvoContactType::user, 3000), message("m1", "c-ann"));

    // The result lists are declared before their subscriptions, so they outlive the callbacks that
    // append to them.
    std::vector<std::optional<ConversationEntity>> entities;
    LiveQuery<std::optional<ConversationEntity>> entityStream = dao().streamConversationByUuid("c-ann");
    Subscription a = entityStream.listen([&](const auto& value) { entities.push_back(value); });
    std::vector<std::vector<ConversationView>> archived;
    LiveQuery<std::vector<ConversationView>> archivedStream = dao().streamArchivedOrderByLastUpdated();
    Subscription b = archivedStream.listen([&](const auto& value) { archived.push_back(value); });
    std::vector<std::vector<ConversationView>> byUuid;
    LiveQuery<std::vector<ConversationView>> byUuidStream = dao().streamConversationViewsByUuid({"c-ann"});
    Subscription c = byUuidStream.listen([&](const auto& value) { byUuid.push_back(value); });
    // Each stream must deliver its first result before the write. Otherwise that result could
    // already show the archived state, and the counts below would no longer line up.
    ASSERT_TRUE(
        test::waitUntil([&] { return entities.size() == 1 && archived.size() == 1 && byUuid.size() == 1; }));
    EXPECT_TRUE(archived[0].empty());

    test::await(dao().safeConversationUpdate("c-ann", [](const ConversationEntity& s) {
        return s.copyWith({.status = ConversationStatus::archived});
    }));
    // A single status change must reach all three streams, including the archived list, which was
    // empty until now.
    ASSERT_TRUE(
        test::waitUntil([&] { return entities.size() == 2 && archived.size() == 2 && byUuid.size() == 2; }));
    EXPECT_EQ(entities[1]->status, ConversationStatus::archived);
    EXPECT_EQ(uuids(archived[1]), (QStringList{"c-ann"}));

    // A new message changes the unread count: the view streams re-run, the table stream does not.
    test::await(m_database->chatMessageDao().insert(message("m2", "c-ann")));
    // The third result counts m1 and m2, neither of which has a read time, hence 2.
    ASSERT_TRUE(test::waitUntil([&] { return byUuid.size() == 3; }));
    EXPECT_EQ(byUuid[2].front().unreadAmount, 2);
    // Gives a wrong re-run of the table stream the time to show up before its count is checked.
    test::drainEvents();
    EXPECT_EQ(entities.size(), 2u);
}

} // namespace
} // namespace orvo
