/*
 * Exercises the message DAO against a user database built anew for each test: writes, ordered
 * reads, searches, partial updates and the change announcements they cause. The fixture creates
 * two conversations with the same contact, and a listener counts announcements for the message
 * table. Tests usually insert messages, read them back to learn the stored ids, run one DAO call,
 * then compare whole entities so that an unintended column change shows. Comparing the
 * announcement count before and after a call shows whether a write was announced once, or not at
 * all when it changed nothing. Queries across conversations also depend on a conversation having a
 * message to display, which a test must set itself.
 */
#include "database/entities/conversation_entity.h"
#include "database/service/database_service.h"
#include "database/user/chat_message_dao.h"
#include "database/user/user_database.h"
#include "support/database_test_support.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

QDateTime utc(qint64 ms) {
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

const QString kConversation = QStringLiteral("conv-a");
const QString kOther = QStringLiteral("conv-b");
// The two ids must differ: unread queries take the reader's id and leave out that sender's
// messages.
constexpr std::int64_t kMe = 1;
constexpr std::int64_t kPeer = 77;

// Creation and device times are the same for every message, so only the server time and the order
// of insertion can decide how results are sorted. An empty serverMs leaves the server time unset,
// as for a message not yet accepted by the server.
ChatMessageEntity message(const QString& uuid, std::optional<qint64> serverMs,
                          ChatMessageStatus status = ChatMessageStatus::received, std::int64_t sender = kPeer,
                          const QString& conversation = kConversation) {
    ChatMessageEntity m;
    m.uuid = uuid;
    m.conversationUuid = conversation;
    m.createdAt = utc(1000);
    m.deviceReceivedAt = utc(1000);
    if (serverMs) {
        m.serverReceivedAt = utc(*serverMs);
    }
    m.senderOrvoId = sender;
    m.text = QStringLiteral("text of ") + uuid;
    m.type = ChatMessageType::regular;
    m.status = status;
    return m;
}

// Keeps the order of the result, so comparing with a list checks sorting as well as membership.
QStringList uuids(const std::vector<ChatMessageEntity>& messages) {
    QStringList list;
    for (const ChatMessageEntity& m : messages) {
        list << m.uuid;
    }
    return list;
}

class ChatMessageDaoTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The build is awaited before anything else, since all later steps use the open database.
        // The service's own callback is added so that the tests run on the schema it sets up.
        m_database = test::await(UserDatabaseBuilder(QStringLiteral("31.db"), QStringLiteral("chat-dao-key"))
                                     .addCallback(DatabaseService::databaseCallback())
                                     .build());
        // Both conversations have the same contact, so a query by contact alone could return
        // messages of either one. What separates them in the tests is whether a display message
        // has been set.
        for (const QString& uuid : {kConversation, kOther}) {
            ConversationEntity c = ConversationEntity::initial();
            c.uuid = uuid;
            c.contactOrvoId = kPeer;
            c.contactType = OrvoContactType::user;
            insertRow(QStringLiteral("conversations"), c.toDbMap());
        }
        // The individual has the same id, 77, as the contact of both conversations, so the contact
        // they refer to exists.
        test::await(m_database->database()->execute(
            QStringLiteral(
                "INSERT INTO individuals (type, first_name, shared_group_orvo_ids, shared_role_orvo_ids, "
                "orvo_id, contact_type, contact_activity_status, is_starred, last_updated_at) VALUES "
                "('user', 'Ann', '[]', '[]', ?1, 1, 0, 0, 0)"),
            {static_cast<long long>(kPeer)}));
        // Subscribed after the rows above are written and limited to the message table, so each
        // test starts counting from zero and changes to conversations do not count.
        m_changes = m_database->changeListener()->listen([this](const QString& table) {
            if (table == QLatin1String("chat_messages")) {
                ++m_announcements;
            }
        });
    }
    void TearDown() override {
        // The callback captures this fixture, so the subscription ends before the database is
        // closed and the fixture destroyed.
        m_changes.cancel();
        test::await(m_database->close());
    }

    // Names, marks and arguments are filled in the same loop, so the nth mark belongs to the nth
    // column. A row with columns a and b becomes INSERT INTO t (a,b) VALUES (?,?) with two bound
    // values. Only the values are bound; the names become part of the SQL text.
    void insertRow(const QString& table, const ColumnValues& row) {
        QStringList columns;
        QStringList marks;
        SqlArgs args;
        for (const auto& [column, value] : row) {
            columns << column;
            marks << QStringLiteral("?");
            args.push_back(value);
        }
        test::await(m_database->database()->execute(
            QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(table, columns.join(','), marks.join(',')),
            args));
    }

    // Shows conv-a in conversation_view, with `messageId` as its last message.
    void showConversation(std::int64_t messageId) {
        test::await(m_database->database()->execute(
            QStringLiteral("UPDATE conversations SET last_message_to_display_id = ?1 WHERE uuid = ?2"),
            {static_cast<long long>(messageId), kConversation}));
    }

    // Pending events are processed first, so that announcements still queued are counted. Reading
    // m_announcements directly could give a number that is too low. The count runs from the start
    // of the test, so compare with an earlier reading to judge a single call.
    int announcements() {
        test::drainEvents();
        return m_announcements;
    }

    ChatMessageDao& dao() { return m_database->chatMessageDao(); }

    // Declared before the database and therefore destroyed after it, so the directory outlives the
    // object that keeps its file there.
    test::ScratchSupportDir m_support;
    std::shared_ptr<UserDatabase> m_database;
    Subscription m_changes;
    int m_announcements = 0;
};

TEST_F(ChatMessageDaoTest, InsertFailsOnAStoredUuidWhileUpsertReplacesInPlaceKeepingTheId) {
    // The second insert of m1 must fail although its server time differs, because the uuid alone
    // identifies a message.
    const std::int64_t id = test::await(dao().insert(message("m1", 10)));
    EXPECT_GT(id, 0);
    EXPECT_EQ(announcements(), 1);
    EXPECT_ANY_THROW(test::await(dao().insert(message("m1", 20))));

    // The changed entity carries no id, so the upsert has to find the row by uuid. Getting the old
    // id back matters to rows that refer to messages by id, such as a conversation's display
    // message.
    ChatMessageEntity changed = message("m1", 30, ChatMessageStatus::read);
    changed.text = QStringLiteral("edited");
    EXPECT_EQ(test::await(dao().upsert(changed)), id);
    const std::optional<ChatMessageEntity> stored = test::await(dao().findByUuid("m1"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->id, id);
    EXPECT_EQ(stored->text, QStringLiteral("edited"));
    EXPECT_EQ(*stored, changed.copyWith({.id = toOptional(id)}));
    EXPECT_EQ(test::await(dao().findById(id)), stored);

    // One stored and one new message in the same list: m1 keeps its id and takes server time 40,
    // and m2 is added.
    test::await(dao().upsertList({message("m1", 40), message("m2", 50)}));
    EXPECT_EQ(test::await(dao().findByUuid("m1"))->id, id);
    EXPECT_EQ(test::await(dao().findByUuid("m1"))->serverReceivedAt, utc(40));
    // One insert, one upsert and one list upsert make three. The failed insert announced nothing,
    // and the list of two counts once.
    EXPECT_EQ(announcements(), 3);
}

TEST_F(ChatMessageDaoTest, NewestFirstPutsUnsentFirstWhileTheLastMessageIsTheLatestServerTime) {
    // Insertion order matters: tieHigh goes in after tieLow and so gets the higher id, which
    // breaks the tie at 200. The deleted message has the latest time, 900, so it would come first
    // wherever the status filter failed.
    test::await(dao().insert(message("old", 100)));
    test::await(dao().insert(message("tieLow", 200)));
    test::await(dao().insert(message("tieHigh", 200)));
    test::await(dao().insert(message("pending", std::nullopt, ChatMessageStatus::pending, kMe)));
    test::await(dao().insert(message("deleted", 900, ChatMessageStatus::deleted)));
    const QList<ChatMessageStatus> withoutDeleted = chatMessageStatusWithoutDeleted();

    // A message without a server time sorts as the newest here, so one still being sent appears at
    // the top. The query for the last message treats it the opposite way and returns tieHigh,
    // because a known server time ranks above none.
    EXPECT_EQ(uuids(test::await(dao().findAllByConversationUuid(kConversation, withoutDeleted))),
              (QStringList{"pending", "tieHigh", "tieLow", "old"}));
    EXPECT_EQ(
        test::await(dao().getLastMessageByConversationUuidWithStatuses(kConversation, withoutDeleted))->uuid,
        QStringLiteral("tieHigh"));
    // Having no server time only ranks a message lower; it does not exclude it. When nothing else
    // passes the status filter, the pending message is returned.
    EXPECT_EQ(test::await(dao().getLastMessageByConversationUuidWithStatuses(kConversation,
                                                                             {ChatMessageStatus::pending}))
                  ->uuid,
              QStringLiteral("pending"));

    const QList<ChatMessageStatus> canBeRead = chatMessageStatusCanBeReadList();
    // Unread messages run oldest first, the reverse of the conversation list, and ties are
    // reversed with them: tieLow now precedes tieHigh. The first unread message is therefore the
    // head of this list.
    EXPECT_EQ(
        uuids(test::await(dao().findAllUnreadByConversationWithStatuses(kConversation, canBeRead, kMe))),
        (QStringList{"old", "tieLow", "tieHigh"}));
    EXPECT_EQ(
        test::await(dao().findFirstUnreadByConversationWithStatuses(kConversation, canBeRead, kMe))->uuid,
        QStringLiteral("old"));
    // This bound is inclusive, so both messages at exactly 200 are returned, while the pending one
    // has no server time to compare. The retention query below uses a strict bound: at 200 it
    // returns only the message from 100.
    EXPECT_EQ(uuids(test::await(dao().findAllByConversationWithIncTimeBefore(kConversation, utc(200)))),
              (QStringList{"old", "tieLow", "tieHigh"}));
    EXPECT_EQ(uuids(test::await(dao().findAllOlderThanRetentionWithStatuses(utc(200), withoutDeleted))),
              (QStringList{"old"}));
}

TEST_F(ChatMessageDaoTest, ListParametersExpandAndEmptyListsMatchNothing) {
    const std::int64_t a = test::await(dao().insert(message("a", 1)));
    const std::int64_t b = test::await(dao().insert(message("b", 2, ChatMessageStatus::sent)));
    ChatMessageEntity withFile = message("c", 3);
    withFile.mediaFileId = 5;
    test::await(dao().insert(withFile));

    EXPECT_EQ(test::await(dao().findAllByIdList({a, b})).size(), 2u);
    // An unknown uuid in the list is skipped without an error, so a result may be shorter than its
    // request.
    EXPECT_EQ(uuids(test::await(dao().findAllByUuids({"b", "zzz"}))), QStringList{"b"});
    EXPECT_EQ(uuids(test::await(dao().findAllByStatuses({ChatMessageStatus::sent}))), QStringList{"b"});
    EXPECT_EQ(uuids(test::await(dao().findAllByMediaFileId(5))), QStringList{"c"});
    // An empty list must mean no match. Callers can pass a computed list without checking it
    // first, and an empty status list does not turn into no filter at all.
    EXPECT_TRUE(test::await(dao().findAllByIdList({})).empty());
    EXPECT_TRUE(test::await(dao().findAllByUuids({})).empty());
    EXPECT_TRUE(test::await(dao().findAllByStatuses({})).empty());
    EXPECT_FALSE(test::await(dao().getLastMessageByConversationUuidWithStatuses(kConversation, {})));
    // A uuid that looks like SQL is only a value.
    EXPECT_TRUE(test::await(dao().findAllByUuids({"a') OR 1=1 --"})).empty());
}

TEST_F(ChatMessageDaoTest, SearchesMatchTextStatusTypeAndConversation) {
    // Each message fails a different condition of the searches: percent has other words, event has
    // the excluded type, untyped has no type, empty has no text, and elsewhere lies in a
    // conversation without a display message.
    ChatMessageEntity hello = message("hello", 10);
    hello.text = QStringLiteral("Hello Ward 7");
    ChatMessageEntity percent = message("percent", 20);
    percent.text = QStringLiteral("dose 50% now");
    ChatMessageEntity event = message("event", 30);
    event.text = QStringLiteral("hello event");
    event.type = ChatMessageType::event;
    ChatMessageEntity untyped = message("untyped", 40);
    untyped.text = QStringLiteral("hello untyped");
    untyped.type.reset();
    ChatMessageEntity empty = message("empty", 50);
    empty.text = QString();
    ChatMessageEntity elsewhere = message("elsewhere", 60, ChatMessageStatus::received, kPeer, kOther);
    elsewhere.text = QStringLiteral("hello there");
    // Only the id of hello is needed, as the display message that makes conv-a visible to the
    // searches across conversations.
    const std::int64_t last = test::await(dao().insert(hello));
    for (const ChatMessageEntity& m : {percent, event, untyped, empty, elsewhere}) {
        test::await(dao().insert(m));
    }
    showConversation(last);
    const QList<ChatMessageStatus> canBeRead = chatMessageStatusCanBeReadList();

    // The caller supplies the wildcards here. The untyped message contains hello but is still left
    // out: in SQL, comparing NULL with the excluded type gives NULL, not true.
    EXPECT_EQ(uuids(test::await(dao().searchAllByMessage("%hello%", canBeRead, ChatMessageType::event,
                                                         ConversationStatus::active))),
              QStringList{"hello"});
    EXPECT_TRUE(test::await(dao().searchAllByMessage("%hello%", canBeRead, ChatMessageType::event,
                                                     ConversationStatus::archived))
                    .empty());
    // Even a pattern that accepts any text leaves out the message with no text. The conversation
    // of elsewhere has the same contact but is not shown, so its message is absent too.
    EXPECT_EQ(uuids(test::await(dao().searchAllByMessageByContactId(
                  "%", kPeer, canBeRead, ChatMessageType::event, ConversationStatus::active))),
              (QStringList{"percent", "hello"}));
    EXPECT_TRUE(test::await(dao().searchAllByMessageByContactId("%", 999, canBeRead, ChatMessageType::event,
                                                                ConversationStatus::active))
                    .empty());
    // Wildcards in the pattern act as such; an escaped one matches itself.
    EXPECT_EQ(uuids(test::await(dao().searchAllByConversationUuid("dose 5_", kConversation, canBeRead, {}))),
              QStringList{"percent"});
    // These patterns have no wildcard at their ends, yet they match in the middle of "dose 50%
    // now", so the search within a conversation adds its own on both sides, unlike the searches
    // above. The backslash makes the percent sign literal: 0\% finds the text 50%.
    EXPECT_EQ(uuids(test::await(dao().searchAllByConversationUuid("0\\%", kConversation, canBeRead, {}))),
              QStringList{"percent"});
    // No text has an e directly before a percent sign. Were the escape ignored, e% would act as a
    // wildcard and find hello and others.
    EXPECT_TRUE(test::await(dao().searchAllByConversationUuid("e\\%", kConversation, canBeRead, {})).empty());
    EXPECT_EQ(uuids(test::await(dao().searchAllByConversationUuid("HELLO", kConversation, canBeRead, {}))),
              (QStringList{"untyped", "event", "hello"})); // an empty exclusion list lets even NULL through
    // With one type excluded, untyped disappears along with event, because its NULL type does not
    // compare as different. Excluding any type thus also hides messages that have none.
    EXPECT_EQ(uuids(test::await(dao().searchAllByConversationUuid("hello", kConversation, canBeRead,
                                                                  {ChatMessageType::event}))),
              QStringList{"hello"});
}

TEST_F(ChatMessageDaoTest, UnreadAcrossActiveViewConversationsAndQuotedMessages) {
    // Of the four messages only u1 counts as unread: mine was sent by the reader,
    // hiddenConversation belongs to a conversation that is not shown, and quoting has a read time.
    const std::int64_t last = test::await(dao().insert(message("u1", 10)));
    test::await(dao().insert(message("mine", 20, ChatMessageStatus::sent, kMe)));
    test::await(dao().insert(message("hiddenConversation", 30, ChatMessageStatus::received, kPeer, kOther)));
    ChatMessageEntity quoting = message("quoting", 40);
    quoting.readAt = utc(41);
    quoting.payloadType = ChatMessagePayloadType::quotedMessage;
    // The quoted message is embedded as JSON in the payload, so the search for quotes has to look
    // inside that text and not at a column of its own.
    quoting.payload = message("u1", 10).toPayloadJson();
    test::await(dao().insert(quoting));
    showConversation(last);

    EXPECT_EQ(uuids(test::await(dao().findAllUnreadWithStatuses(ConversationStatus::active,
                                                                chatMessageStatusCanBeReadList(), kMe))),
              QStringList{"u1"});
    EXPECT_EQ(uuids(test::await(dao().findByQuotedMessageUuid("u1"))), QStringList{"quoting"});
    // The uuid must match as a whole. A plain substring search would find u inside u1.
    EXPECT_TRUE(test::await(dao().findByQuotedMessageUuid("u")).empty());
}

TEST_F(ChatMessageDaoTest, SafeUpdateChangesOnlyWhatIsGiven) {
    ChatMessageEntity m = message("m", 10);
    m.readAt = utc(11);
    m.totalRecipientCount = 3;
    test::await(dao().insert(m));
    // Read back so that the comparison below includes the id assigned on insert.
    const ChatMessageEntity stored = *test::await(dao().findByUuid("m"));

    // A field left out of the changes means keep the stored value, which is different from a field
    // given as an empty Optional, tested next.
    const ChatMessageEntity statusOnly =
        test::await(dao().safeMessageUpdate("m", {.status = toOptional(ChatMessageStatus::read)}));
    EXPECT_EQ(statusOnly, stored.copyWith({.status = ChatMessageStatus::read}));
    EXPECT_EQ(test::await(dao().findByUuid("m")), statusOnly);

    // An empty Optional clears a column that may be empty, so the read time and the total become
    // null. A message must have a status, so an empty one is ignored and the read status from the
    // previous update stays.
    const ChatMessageEntity cleared =
        test::await(dao().safeMessageUpdate("m", {.readAt = Optional<QDateTime>(),
                                                  .status = Optional<ChatMessageStatus>(),
                                                  .totalRecipientCount = Optional<std::int64_t>()}));
    EXPECT_EQ(cleared.readAt, std::nullopt);
    EXPECT_EQ(cleared.totalRecipientCount, std::nullopt);
    EXPECT_EQ(cleared.status, ChatMessageStatus::read);

    // Caught by hand instead of with EXPECT_THROW because the text, which names the uuid, is
    // checked too. FAIL makes the test fail if the update returns normally.
    try {
        test::await(dao().safeMessageUpdate("nope", {.isStarred = toOptional(true)}));
        FAIL() << "no error";
    } catch (const Exception& error) {
        EXPECT_EQ(error.toString(), QStringLiteral("Cannot find message nope in the database"));
    }
}

// Each change by itself lands in its own column, and nothing else of the row moves.
TEST_F(ChatMessageDaoTest, EachSafeChangeWritesItsOwnColumn) {
    // The payload and the server text start with values, so clearing them is a visible change.
    ChatMessageEntity m = message("each", 10);
    m.payload = QStringLiteral("{}");
    m.statusTextFromServer = QStringLiteral("504");
    test::await(dao().insert(m));
    // Both members describe the same change in different types: the DAO takes an optional for each
    // field, while the entity's own Changes takes plain values for columns that cannot be null,
    // such as isStarred and status.
    struct Case {
        const char* name;
        SafeMessageChanges changes;
        ChatMessageEntity::Changes expected;
    };
    // The cases run in order on one row and build on each other. The case that clears the payload,
    // for instance, removes the text written by the case before it, so moving a case changes what
    // it proves.
    const Case cases[] = {
        {"server time", {.serverReceivedAt = toOptional(utc(21))}, {.serverReceivedAt = toOptional(utc(21))}},
        {"read time", {.readAt = toOptional(utc(22))}, {.readAt = toOptional(utc(22))}},
        {"ack status",
         {.ackStatus = toOptional(ChatMessageAckStatus::acked)},
         {.ackStatus = toOptional(ChatMessageAckStatus::acked)}},
        {"ack required", {.isAckRequired = toOptional(true)}, {.isAckRequired = true}},
        {"priority",
         {.priority = toOptional(ChatMessagePriority::urgent)},
         {.priority = ChatMessagePriority::urgent}},
        {"payload",
         {.payload = toOptional(QStringLiteral("{\"a\":1}"))},
         {.payload = toOptional(QStringLiteral("{\"a\":1}"))}},
        {"payload cleared", {.payload = Optional<QString>()}, {.payload = Optional<QString>()}},
        {"starred", {.isStarred = toOptional(true)}, {.isStarred = true}},
        {"status",
         {.status = toOptional(ChatMessageStatus::delivered)},
         {.status = ChatMessageStatus::delivered}},
        {"server text cleared",
         {.statusTextFromServer = Optional<QString>()},
         {.statusTextFromServer = Optional<QString>()}},
        {"total",
         {.totalRecipientCount = toOptional<std::int64_t>(5)},
         {.totalRecipientCount = toOptional<std::int64_t>(5)}},
        {"delivered",
         {.deliveredRecipientCount = toOptional<std::int64_t>(4)},
         {.deliveredRecipientCount = toOptional<std::int64_t>(4)}},
        {"acked",
         {.ackedRecipientCount = toOptional<std::int64_t>(3)},
         {.ackedRecipientCount = toOptional<std::int64_t>(3)}},
        {"read",
         {.readRecipientCount = toOptional<std::int64_t>(2)},
         {.readRecipientCount = toOptional<std::int64_t>(2)}},
    };
    for (const Case& c : cases) {
        // The row is read again for each case, so the expected value is the current row plus this
        // one change, whatever earlier cases left behind.
        const ChatMessageEntity stored = *test::await(dao().findByUuid("each"));
        const int before = announcements();
        const ChatMessageEntity updated = test::await(dao().safeMessageUpdate("each", c.changes));
        EXPECT_EQ(updated, stored.copyWith(c.expected)) << c.name;
        EXPECT_EQ(test::await(dao().findByUuid("each")), updated) << c.name;
        EXPECT_EQ(announcements(), before + 1) << c.name;
    }
}

// The sent mark writes only its three columns: a status that is past "not sent yet"
// (a receipt that came first, a recall) stays, every other column is kept as stored.
TEST_F(ChatMessageDaoTest, TheSentMarkSetsSentOnlyOnAMessageNotSentYet) {
    // Walks the status values by number, which relies on them being contiguous from 0 with
    // notAContact as the last. A status added after it is tested only if this bound moves too.
    for (int index = 0; index <= int(ChatMessageStatus::notAContact); ++index) {
        const auto status = ChatMessageStatus(index);
        const QString uuid = QStringLiteral("s%1").arg(index);
        ChatMessageEntity m = message(uuid, std::nullopt, status, kMe);
        // The server text must be cleared by the mark and the read time must survive it, so both
        // are given values first.
        m.statusTextFromServer = QStringLiteral("504");
        m.readAt = utc(12);
        test::await(dao().insert(m));
        const ChatMessageEntity stored = *test::await(dao().findByUuid(uuid));
        const int before = announcements();

        // True means that the row was found, not that its status changed: a message already past
        // sending still gets its server time and still returns true.
        EXPECT_TRUE(test::await(dao().markSent(uuid, utc(400))));

        ChatMessageEntity expected = stored;
        // Only a status that counts as not sent yet moves to sent. Writing sent without this
        // condition would take a delivered or read message backwards.
        expected.status = isNotSentYet(status) ? ChatMessageStatus::sent : status;
        expected.serverReceivedAt = utc(400);
        expected.statusTextFromServer.reset();
        EXPECT_EQ(test::await(dao().findByUuid(uuid)), expected) << "status " << index;
        EXPECT_EQ(announcements(), before + 1) << "status " << index;
    }
    const int before = announcements();
    // With no matching row the result is false and nothing is announced, so listeners do not
    // reload for a write that changed nothing.
    EXPECT_FALSE(test::await(dao().markSent(QStringLiteral("nope"), utc(400))));
    EXPECT_EQ(announcements(), before);
}

// A receipt's write takes its columns from the record and keeps every other column as
// stored, for one row (a statement of its own) and for several (one batch).
TEST_F(ChatMessageDaoTest, TheReceiptWriteChangesOnlyTheReceiptColumns) {
    // One record and three take different write paths, so both run the same checks. The count is
    // part of each uuid, giving r1-0 and then r3-0 to r3-2, which keeps the two rounds from
    // colliding.
    for (const int count : {1, 3}) {
        std::vector<ChatMessageEntity> stored;
        std::vector<ChatMessageEntity> written;
        for (int i = 0; i < count; ++i) {
            ChatMessageEntity m =
                message(QStringLiteral("r%1-%2").arg(count).arg(i), 10, ChatMessageStatus::sent, kMe);
            m.statusTextFromServer = QStringLiteral("504");
            m.readAt = utc(11);
            m.deliveredRecipientCount = 1;
            test::await(dao().insert(m));
            // The record handed to the write starts from the stored row, since it needs the
            // assigned id.
            stored.push_back(*test::await(dao().findByUuid(m.uuid)));
            ChatMessageEntity r = stored.back();
            r.status = ChatMessageStatus::delivered;
            r.statusTextFromServer.reset();
            // Each row gets its own time, 20, 21 and 22, so values bound to the wrong row of a
            // batch would show.
            r.serverReceivedAt = utc(20 + i);
            r.readAt.reset();
            r.ackStatus = ChatMessageAckStatus::acked;
            // The four counts are all different, so two swapped columns cannot go unnoticed. They
            // need not be plausible together: 4 acknowledged out of 3 is stored as given.
            r.totalRecipientCount = 3;
            r.deliveredRecipientCount = 2;
            r.ackedRecipientCount = 4;
            r.readRecipientCount = 5;
            // Columns no receipt changes: a stale or altered copy of them is not written.
            r.text = QStringLiteral("stale");
            r.isStarred = true;
            r.senderName = QStringLiteral("someone else");
            r.conversationUuid = kOther;
            written.push_back(r);
        }
        const int before = announcements();

        test::await(dao().updateReceiptColumns(written));

        for (int i = 0; i < count; ++i) {
            // Starts from the written record and puts back the four columns altered above. What
            // remains must have reached the database, including the cleared server text and read
            // time.
            ChatMessageEntity expected = written[i];
            expected.text = stored[i].text;
            expected.isStarred = stored[i].isStarred;
            expected.senderName = stored[i].senderName;
            expected.conversationUuid = stored[i].conversationUuid;
            EXPECT_EQ(test::await(dao().findByUuid(stored[i].uuid)), expected) << count << " rows, row " << i;
        }
        EXPECT_EQ(announcements(), before + 1) << count << " rows";
    }
    // This is an update and not an upsert: a record whose row does not exist is neither inserted
    // nor announced.
    ChatMessageEntity unknown = message(QStringLiteral("nope"), 10);
    unknown.id = 999999;
    const int before = announcements();
    test::await(dao().updateReceiptColumns({unknown}));
    EXPECT_EQ(announcements(), before);
    EXPECT_FALSE(test::await(dao().findById(999999)));
}

TEST_F(ChatMessageDaoTest, ConcurrentSafeUpdatesOfOneMessageAllApply) {
    test::await(dao().insert(message("m", 10)));
    // Each update reads inside its own transaction, so none overwrites another.
    std::vector<QCoro::Task<ChatMessageEntity>> updates;
    // All four updates are created before the first is awaited, and each touches a different
    // column. An update that wrote back a row read too early would undo another one's column, and
    // the final checks would find an old value.
    updates.push_back(dao().safeMessageUpdate("m", {.isStarred = toOptional(true)}));
    updates.push_back(dao().safeMessageUpdate("m", {.deliveredRecipientCount = toOptional<std::int64_t>(2)}));
    updates.push_back(
        dao().safeMessageUpdate("m", {.statusTextFromServer = toOptional(QStringLiteral("202"))}));
    updates.push_back(dao().safeMessageUpdate("m", {.priority = toOptional(ChatMessagePriority::urgent)}));
    // A task can only be moved, hence the reference and std::move. Awaiting every one makes sure
    // that all writes are done before the row is read.
    for (auto& update : updates) {
        test::await(std::move(update));
    }
    const ChatMessageEntity stored = *test::await(dao().findByUuid("m"));
    EXPECT_TRUE(stored.isStarred);
    EXPECT_EQ(stored.deliveredRecipientCount, 2);
    EXPECT_EQ(stored.statusTextFromServer, QStringLiteral("202"));
    EXPECT_EQ(stored.priority, ChatMessagePriority::urgent);
}

// The ids a list write reports are the rows' stored ids, for one row and for several,
// a stored uuid (replaced in place) and a uuid listed twice (one row) among them.
TEST_F(ChatMessageDaoTest, AListUpsertReportsEachRowsStoredId) {
    // This id is the reference for each later write of old, which must report the existing row and
    // not a new one.
    const std::int64_t kept = test::await(dao().insert(message("old", 5)));
    struct Case {
        const char* name;
        std::vector<ChatMessageEntity> rows;
    };
    // In the last case x appears first and fourth. Four rows go in, so four ids come back, but the
    // first and the last are the same, because both refer to one stored row.
    const Case cases[] = {
        {"one new row", {message("one", 10)}},
        {"one stored row", {message("old", 20)}},
        {"several", {message("x", 1), message("old", 2), message("y", 3), message("x", 4)}},
    };
    for (const Case& c : cases) {
        const int before = announcements();
        const std::vector<std::int64_t> ids = test::await(dao().upsertListReturningIds(c.rows));
        // The loop indexes ids and rows together, so a difference in length has to end the test
        // here.
        ASSERT_EQ(ids.size(), c.rows.size()) << c.name;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const std::optional<ChatMessageEntity> stored = test::await(dao().findByUuid(c.rows[i].uuid));
            ASSERT_TRUE(stored) << c.name;
            // A row without an id becomes -1, so it cannot be mistaken for a reported id.
            EXPECT_EQ(ids[i], stored->id.value_or(-1)) << c.name << " row " << i;
            if (c.rows[i].uuid == QLatin1String("old")) {
                EXPECT_EQ(ids[i], kept) << c.name << ": a stored row keeps its id";
            }
        }
        EXPECT_EQ(announcements(), before + 1) << c.name;
    }
    // For a uuid listed twice the later entry wins: x ends with server time 4, not 1. The order of
    // the list therefore matters to the caller.
    EXPECT_EQ(test::await(dao().findByUuid("x"))->serverReceivedAt, utc(4));
}

TEST_F(ChatMessageDaoTest, ListWritesAnnounceOnceAndEmptyListsNothing) {
    // Empty lists are accepted as no work. They also stay silent, which the count of zero confirms
    // for all three calls together.
    test::await(dao().updateList({}));
    test::await(dao().upsertList({}));
    test::await(dao().deleteList({}));
    EXPECT_EQ(announcements(), 0);

    test::await(dao().upsertList({message("a", 1), message("b", 2), message("c", 3)}));
    EXPECT_EQ(announcements(), 1);
    // The rows are read back because update and delete are given stored entities with their ids,
    // which the messages passed to the upsert did not have.
    std::vector<ChatMessageEntity> stored = test::await(dao().findAllByUuids({"a", "b"}));
    for (ChatMessageEntity& m : stored) {
        m = m.copyWith({.status = ChatMessageStatus::read});
    }
    test::await(dao().updateList(stored));
    EXPECT_EQ(announcements(), 2);
    EXPECT_EQ(test::await(dao().findAllByStatuses({ChatMessageStatus::read})).size(), 2u);
    test::await(dao().deleteList(stored));
    EXPECT_EQ(announcements(), 3);
    // Only c was left out of both the update and the deletion, so it alone must still be found.
    EXPECT_EQ(uuids(test::await(dao().findAllByStatuses(chatMessageStatusWithoutDeleted()))),
              QStringList{"c"});
}

} // namespace
} // namespace orvo
