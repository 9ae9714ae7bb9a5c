/*
 * Checks the chat repository end to end against scratch databases: rows go in through repository
 * calls, DAOs or raw SQL, and come back through one-off reads and live queries. The fixture opens
 * the databases and seeds two conversations with one contact; a helper then links a message to
 * them when a test needs them listed. Live queries are captured by a recorder, and a test waits
 * for the first emission before writing, so that a later emission can be put down to the write.
 * Claims that nothing re-ran need the event queue drained before the emissions are counted.
 * Several tests start two writes before awaiting either, or run a whole batch in one transaction,
 * to show that no change is lost or half kept.
 */
#include "database/database_exceptions.h"
#include "database/entities/conversation_entity.h"
#include "database/repositories/chat_repository.h"
#include "database/secrets/database_secret.h"
#include "database/service/database_service.h"
#include "domain/contacts/contact_activity_status.h"
#include "support/database_test_support.h"
#include "support/test_support.h"

#include <QSet>

#include <gtest/gtest.h>

namespace orvo {
namespace {

QDateTime utc(qint64 ms) {
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

// The first id is the user the databases are opened for and is passed to the counters as the own
// sender; the second is the contact of both seeded conversations and the default sender. The
// second also appears as a plain 77 in the raw SQL of SetUp and of the bulk insert, so those must
// change with it.
constexpr std::int64_t kChatRepositoryMe = 12;
constexpr std::int64_t kPeer = 77;
const QString kConv = QStringLiteral("conv-a");
const QString kOther = QStringLiteral("conv-b");

// Builds an unsaved message without setting a row id, so tests that need the id take it from the
// insert's result or read the row back. Two messages built with the same uuid stand for the same
// stored row. Leaving out serverMs leaves the server time empty, which the ordering treats as a
// case of its own.
ChatMessageEntity message(const QString& uuid, std::optional<qint64> serverMs,
                          ChatMessageStatus status = ChatMessageStatus::received, std::int64_t sender = kPeer,
                          const QString& conversation = kConv) {
    ChatMessageEntity m;
    m.uuid = uuid;
    m.conversationUuid = conversation;
    // Both times are the same in each message built here, so differences in order come from the
    // server time or the row id.
    m.createdAt = utc(1000);
    m.deviceReceivedAt = utc(1000);
    if (serverMs) {
        m.serverReceivedAt = utc(*serverMs);
    }
    m.senderOrvoId = sender;
    m.text = QStringLiteral("text of ") + uuid;
    m.type = ChatMessageType::regular;
    m.status = status;
    m.priority = ChatMessagePriority::normal;
    return m;
}

// An item is either a plain message or a message with its attachment, so the uuid is taken through
// messageOf, which accepts both.
QStringList uuids(const std::vector<ChatMessageItem>& items) {
    QStringList list;
    for (const ChatMessageItem& item : items) {
        list << messageOf(item).uuid;
    }
    return list;
}

QStringList uuids(const std::vector<ChatMessageEntity>& items) {
    QStringList list;
    for (const ChatMessageEntity& item : items) {
        list << item.uuid;
    }
    return list;
}

// Collects a live query's emissions.
template <typename T> struct Recorder {
    // The listener stores this, so a recorder has to stay at one address for as long as it is
    // subscribed. Code that keeps several of them holds them by pointer.
    explicit Recorder(LiveQuery<T> query)
        : stream(std::move(query)) {
        subscription = stream.listen([this](const T& value) { values.push_back(value); });
    }
    // Succeeds once at least count emissions have arrived, so it cannot show that there were no
    // more. A test that wants an exact number drains the events afterwards and compares
    // values.size().
    bool waitFor(std::size_t count) {
        return test::waitUntil([&] { return values.size() >= count; });
    }
    LiveQuery<T> stream;
    std::vector<T> values;
    // Declared last, so it is destroyed first, before the vector its callback appends to and the
    // stream it came from.
    Subscription subscription;
};

class ChatRepositoryTest : public ::testing::Test {
protected:
    // Leaves both conversations without a message to display. Tests that read conversation lists
    // or the total unread count call showConversations() or set that column themselves.
    void SetUp() override {
        auto database = DatabaseService::userDatabase();
        for (const QString& uuid : {kConv, kOther}) {
            ConversationEntity c = ConversationEntity::initial();
            c.uuid = uuid;
            c.contactOrvoId = kPeer;
            c.contactType = OrvoContactType::user;
            test::await(database->conversationDao().insert(c));
        }
        // Gives the peer a contact row of its own; the 77 in the values is kPeer written out.
        sql("INSERT INTO individuals (type, first_name, shared_group_orvo_ids, shared_role_orvo_ids, "
            "orvo_id, "
            "contact_type, contact_activity_status, is_starred, last_updated_at) VALUES ('user', 'Ann', "
            "'[]', "
            "'[]', 77, 1, 0, 0, 0)");
    }
    void TearDown() override {}

    // Runs one statement outside the DAOs and waits for it, so the row is in place before the next
    // line of the test.
    static void sql(const QString& statement, SqlArgs args = {}) {
        test::await(DatabaseService::userDatabase()->database()->execute(statement, std::move(args)));
    }

    // Puts both conversations into conversation_view.
    static void showConversations(std::int64_t messageId) {
        // There is no WHERE clause, so both conversations point at the same message even though it
        // belongs to one of them. That is enough to make them visible, but a test that cares about
        // the message shown must set it per conversation.
        sql(QStringLiteral("UPDATE conversations SET last_message_to_display_id = ?1"),
            {static_cast<long long>(messageId)});
    }

    // Built with the fixture and therefore before SetUp runs, which needs the user database to be
    // open already. GoogleTest makes a new fixture for each test, so rows do not carry over from
    // one test to the next.
    test::ScratchDatabases m_databases{kChatRepositoryMe};
};

// Closes the database the fixture opened and then checks two kinds of failure: the first four
// calls report a closed database, while the streams and the attachment read report an unavailable
// query adapter.
TEST_F(ChatRepositoryTest, EveryOperationFailsAtOnceWhileNoUserDatabaseIsOpen) {
    test::await(DatabaseService::closeUserDatabase());
    EXPECT_THROW(test::await(ChatRepository::getMessage(1)), UserDatabaseClosedException);
    EXPECT_THROW(test::await(ChatRepository::insertChatMessage(message("m", 1))),
                 UserDatabaseClosedException);
    EXPECT_THROW(test::await(ChatRepository::countConversationMessagesSince(kConv, utc(0))),
                 UserDatabaseClosedException);
    EXPECT_THROW(test::await(ChatRepository::isNewUpdate(1, {MessageStatus::read}, utc(0))),
                 UserDatabaseClosedException);
    // The three stream calls are neither awaited nor listened to, so their error has to come out
    // of the call itself. The attachment read is awaited, and its error arrives through the task.
    const std::function<void()> raw[] = {
        [] { ChatRepository::streamChatMessages(); },
        [] { ChatRepository::streamAllUnreadMessagesCount(kChatRepositoryMe); },
        [] { ChatRepository::streamAllMessagesCount(); },
        [] { test::await(ChatRepository::getMessageWithAttachment("m")); },
    };
    for (const auto& call : raw) {
        // A plain try block is used because the message text is checked as well as the type. If
        // the call returns normally, ADD_FAILURE records it; an exception of another type passes
        // this handler and fails the test.
        try {
            call();
            ADD_FAILURE() << "no failure";
        } catch (const QueryAdapterUnavailableError& error) {
            EXPECT_EQ(error.toString(),
                      QStringLiteral("UserDatabase should be opened before accessing to its QueryAdapter."));
        }
    }
}

// One stored list is read through different filters, and each expected list fixes both which rows
// appear and their order. The deleted message has the latest server time, 900, so it would show up
// near the top if it were not filtered out.
TEST_F(ChatRepositoryTest, MessageStreamsFilterOrderAndGrowByRaisingTheLimit) {
    std::vector<ChatMessageEntity> list{
        message("old", 100),
        message("tieLow", 200),
        message("tieHigh", 200),
        message("unsent", std::nullopt, ChatMessageStatus::pending, kChatRepositoryMe),
        message("deleted", 900, ChatMessageStatus::deleted),
        message("other", 300, ChatMessageStatus::received, kPeer, kOther)};
    list[0].isStarred = true;
    // Both tied messages are urgent and come from the peer, but the second is also acknowledged.
    // The case that asks for urgent messages not yet acknowledged must therefore return tieLow
    // alone.
    list[1].priority = ChatMessagePriority::urgent;
    list[2].priority = ChatMessagePriority::urgent;
    list[2].ackStatus = ChatMessageAckStatus::acked;
    test::await(ChatRepository::upsertChatMessagesList(list));

    // Ties at server time 200 are settled by row id, higher first, in both directions: tieHigh is
    // stored after tieLow and precedes it even in the ascending case. A further page is had by
    // raising the limit, not by an offset: limit 2 gives the first two rows, and limit 4 gives
    // those same two and the next two.
    const struct {
        const char* name;
        ChatMessagesQuery query;
        QStringList expected;
    } cases[] = {
        {"conversation, newest first", {.byConversationUuid = kConv}, {"unsent", "tieHigh", "tieLow", "old"}},
        {"ascending keeps unsent first and ties by id descending",
         {.byConversationUuid = kConv, .descending = false},
         {"unsent", "old", "tieHigh", "tieLow"}},
        {"urgent, not acked, not mine",
         {.excludeOrvoId = kChatRepositoryMe,
          .notAcked = true,
          .prioritiesList = {ChatMessagePriority::urgent}},
         {"tieLow"}},
        {"starred", {.onlyStarred = true}, {"old"}},
        {"first page", {.byConversationUuid = kConv, .limit = 2}, {"unsent", "tieHigh"}},
        {"two pages", {.byConversationUuid = kConv, .limit = 4}, {"unsent", "tieHigh", "tieLow", "old"}},
        {"every conversation", {}, {"unsent", "other", "tieHigh", "tieLow", "old"}},
    };
    for (const auto& c : cases) {
        // A new recorder for each case means values[0] belongs to that case's query.
        Recorder<std::vector<ChatMessageItem>> recorder(ChatRepository::streamChatMessages(c.query));
        ASSERT_TRUE(recorder.waitFor(1)) << c.name;
        EXPECT_EQ(uuids(recorder.values[0]), c.expected) << c.name;
    }

    // A page stream re-runs on message writes.
    Recorder<std::vector<ChatMessageItem>> page(
        ChatRepository::streamChatMessages({.byConversationUuid = kConv, .limit = 2}));
    // Without this wait the insert could land before the first run, and a single emission might
    // already hold the new message.
    ASSERT_TRUE(page.waitFor(1));
    // Server time 5000 makes this the latest timed message, but the unsent one without a server
    // time still sorts ahead of it. With a limit of 2 the page becomes unsent and newest, and
    // tieHigh drops off the end.
    test::await(ChatRepository::insertChatMessage(message("newest", 5000)));
    ASSERT_TRUE(page.waitFor(2));
    EXPECT_EQ(uuids(page.values[1]), (QStringList{"unsent", "newest"}));
}

// Follows a file's data into the messages that carry it, both in a single read and in a stream.
// The stream has to pick up a changed file name once the messages are rewritten, not when the file
// row changes.
TEST_F(ChatRepositoryTest, MessagesWithAFileComeWithTheirAttachmentAndReRunWhenTheFileIsRewritten) {
    MediaFileEntity file;
    file.mime = QStringLiteral("image/png");
    file.fileName = QStringLiteral("x.png");
    file.fileExt = QStringLiteral("png");
    file.size = 10;
    file.timestamp = utc(5);
    file.mediaType = MediaFileType::image;
    // The row id is set to 7 by hand, so that the message below can refer to it without reading it
    // back.
    sql(QStringLiteral(
        "INSERT INTO media_files (id, mime, file_name, file_ext, size, status, timestamp, is_starred, "
        "is_signed, media_type, is_attachment, is_hidden_by_retention) VALUES (7, 'image/png', "
        "'x.png', 'png', 10, 0, 5, 0, 0, 2, 1, 0)"));
    ChatMessageEntity withFile = message("with-file", 100);
    withFile.mediaFileId = 7;
    // One message with a file and one without, so that both forms of an item come out of the same
    // table.
    test::await(ChatRepository::upsertChatMessagesList({withFile, message("plain", 50)}));

    const std::optional<ChatMessageItem> item =
        test::await(ChatRepository::getMessageWithAttachment("with-file"));
    ASSERT_TRUE(item);
    ASSERT_TRUE(std::holds_alternative<ChatMessageWithAttachment>(*item));
    EXPECT_EQ(std::get<ChatMessageWithAttachment>(*item).mediaFile.fileName, QStringLiteral("x.png"));
    const std::optional<ChatMessageItem> plain =
        test::await(ChatRepository::getMessageWithAttachment("plain"));
    ASSERT_TRUE(plain);
    EXPECT_TRUE(std::holds_alternative<ChatMessageEntity>(*plain));
    // An unknown uuid gives an empty result instead of an exception.
    EXPECT_FALSE(test::await(ChatRepository::getMessageWithAttachment("nope")));

    Recorder<std::vector<ChatMessageItem>> stream(
        ChatRepository::streamChatMessages({.byConversationUuid = kConv}));
    ASSERT_TRUE(stream.waitFor(1));
    sql(QStringLiteral("UPDATE media_files SET file_name = 'renamed.png' WHERE id = 7"));
    // Gives an unwanted second run the chance to arrive; without it the size check could pass
    // merely because it came too early.
    test::drainEvents();
    EXPECT_EQ(stream.values.size(), 1u) << "a media file change alone does not re-run the list";
    // Rewriting the messages that carry file 7 is what wakes the stream, and the new run then
    // reads the changed file name.
    test::await(ChatRepository::updateChatMessagesWithMediaFile(7));
    ASSERT_TRUE(stream.waitFor(2));
    // Index 0 is the message with the file, because its server time of 100 is later than the 50 of
    // the plain one.
    EXPECT_EQ(std::get<ChatMessageWithAttachment>(stream.values[1][0]).mediaFile.fileName,
              QStringLiteral("renamed.png"));
    test::await(ChatRepository::updateChatMessagesWithMediaFile(8)); // no message carries it
    test::drainEvents();
    EXPECT_EQ(stream.values.size(), 2u);
}

// The stream is opened from a point in time, but the time is turned into a row limit with a floor
// of 50. The test has one start that falls below the floor and one that lies well above it.
TEST_F(ChatRepositoryTest, AConversationStreamReachesBackToATimeWithAtLeastFiftyRows) {
    std::vector<ChatMessageEntity> list;
    for (int i = 0; i < 130; ++i) {
        // Server times run from 1000 to 1129, one millisecond apart, so a start time translates
        // directly into a number of rows.
        list.push_back(message(QStringLiteral("m%1").arg(i), 1000 + i));
    }
    list.push_back(message("no-time", std::nullopt, ChatMessageStatus::pending, kChatRepositoryMe));
    list.push_back(message("gone", 5000, ChatMessageStatus::deleted));
    test::await(ChatRepository::upsertChatMessagesList(list));

    // Times 1123 to 1129 make 7. The message without a server time is not counted, nor is the
    // deleted one, although its time of 5000 lies after the start.
    EXPECT_EQ(test::await(ChatRepository::countConversationMessagesSince(kConv, utc(1123))), 7);
    // From 1123 on there are just 7 messages, so the floor of 50 decides. From 1010 on there are
    // 120, from 1010 to 1129. The 121 in the second pair adds the untimed message and is turned
    // back into 120 in the check below, because the limit cuts the list there.
    for (const auto& [sinceMs, rows] : {std::pair{1123, 50}, std::pair{1010, 121}}) {
        auto stream =
            test::await(ChatRepository::streamByConversationAndMessageServerReceivedAt(kConv, utc(sinceMs)));
        Recorder<std::vector<ChatMessageItem>> recorder(std::move(stream));
        ASSERT_TRUE(recorder.waitFor(1));
        // 120 timed messages at or after 1010 give a limit of 120; "no-time" sorts first.
        EXPECT_EQ(static_cast<int>(recorder.values[0].size()), rows == 121 ? 120 : rows) << sinceMs;
    }
    // The untimed message is the one row written under the own id, so it is counted although it
    // has no server time.
    EXPECT_EQ(test::await(ChatRepository::countAllMessagesByUserInConversation(kChatRepositoryMe, kConv)), 1);
}

// Seven messages, each in a different state, are counted by eight live counters. Afterwards one
// message is read and one conversation hidden, to see which counters move and how often.
TEST_F(ChatRepositoryTest, CountersCountTheirRowsAndFollowTheirTables) {
    std::vector<ChatMessageEntity> list{
        message("unread", 10),
        message("read", 11),
        message("mine", 12, ChatMessageStatus::sent, kChatRepositoryMe),
        message("recalled", 13, ChatMessageStatus::recalled),
        message("undecrypted", 14, ChatMessageStatus::failedToDecrypt),
        message("stranger", 15, ChatMessageStatus::notAContact, kPeer, kOther),
        message("other-unread", 16, ChatMessageStatus::received, kPeer, kOther)};
    // A read time takes this message out of the unread counts, though its status stays received.
    list[1].readAt = utc(20);
    list[2].isStarred = true;
    list[3].isStarred = true;
    test::await(ChatRepository::upsertChatMessagesList(list));
    // The total unread count also depends on the conversations, so they need a message to display
    // before the counters are compared.
    showConversations(test::await(ChatRepository::getMessageByUuid("unread"))->id.value());

    // In conv-a just one message is unread: the others are read, own, recalled or undecrypted. The
    // total adds other-unread from conv-b and reaches 2, leaving out the one from a stranger.
    // Starred counts 2 because a recalled message keeps its star. One sent and six received make
    // up the seven. The code below addresses the first two entries by index, so they must stay in
    // front.
    const struct {
        const char* name;
        LiveQuery<std::int64_t> query;
        std::int64_t expected;
    } cases[] = {
        {"unread in conversation",
         ChatRepository::streamCountUnreadMessagesByConversationUuid(kConv, kChatRepositoryMe), 1},
        {"all unread", ChatRepository::streamAllUnreadMessagesCount(kChatRepositoryMe), 2},
        {"unprocessed everywhere", ChatRepository::streamUnprocessedMessagesCount(QString()), 2},
        {"unprocessed in one", ChatRepository::streamUnprocessedMessagesCount(kOther), 1},
        {"starred", ChatRepository::streamStarredMessagesCount(), 2},
        {"sent", ChatRepository::streamAllSentMessagesCount(kChatRepositoryMe), 1},
        {"received", ChatRepository::streamAllReceivedMessagesCount(kChatRepositoryMe), 6},
        {"all", ChatRepository::streamAllMessagesCount(), 7},
    };
    // Held by pointer because the vector may move its elements as it grows, while each listener
    // keeps the address of its recorder.
    std::vector<std::unique_ptr<Recorder<std::int64_t>>> recorders;
    for (const auto& c : cases) {
        recorders.push_back(std::make_unique<Recorder<std::int64_t>>(c.query));
    }
    for (std::size_t i = 0; i < recorders.size(); ++i) {
        ASSERT_TRUE(recorders[i]->waitFor(1)) << cases[i].name;
        EXPECT_EQ(recorders[i]->values[0], cases[i].expected) << cases[i].name;
    }

    // One batch of reads re-runs each counter once; the total also follows conversations.
    ChatMessageEntity read = *test::await(ChatRepository::getMessageByUuid("unread"));
    // The read time alone is changed; the status stays as it was, so the drop in the counters
    // comes from this field.
    read.readAt = utc(30);
    test::await(ChatRepository::updateListOfMessages({read}));
    // Waits for the new total and then drains, so that the comparisons with whole vectors would
    // also catch a surplus run.
    ASSERT_TRUE(recorders[1]->waitFor(2));
    test::drainEvents();
    EXPECT_EQ(recorders[0]->values, (std::vector<std::int64_t>{1, 0}));
    EXPECT_EQ(recorders[1]->values, (std::vector<std::int64_t>{2, 1}));
    auto database = DatabaseService::userDatabase();
    // Hiding conv-b takes its one unread message out of the total, which goes from 1 to 0 without
    // any message being written.
    test::await(database->conversationDao().safeConversationUpdate(
        kOther, [](const ConversationEntity& c) { return c.copyWith({.isHiddenByRetention = true}); }));
    ASSERT_TRUE(recorders[1]->waitFor(3));
    EXPECT_EQ(recorders[1]->values[2], 0);
    test::drainEvents();
    EXPECT_EQ(recorders[0]->values.size(), 2u) << "per-conversation count watches chat_messages only";
}

// Checks paging and the conversation counters first, then archives, stars and hides conversations
// one step at a time. The list and the active and starred counters follow these changes, while the
// count by contact type stays the same.
TEST_F(ChatRepositoryTest, ConversationListPagesAndConversationCountersFollowStatusAndHiding) {
    const ChatMessageEntity stored = test::await(ChatRepository::insertChatMessage(message("m1", 5000)));
    showConversations(*stored.id);
    // Gives conv-b a far later update time than conv-a, so that it leads the list. The page with a
    // limit of 1 below depends on this.
    sql(QStringLiteral("UPDATE conversations SET last_updated_at = 4102444800000 WHERE uuid = ?1"), {kOther});

    Recorder<std::vector<ConversationView>> firstPage(ChatRepository::streamActiveConversationViews(1));
    Recorder<std::vector<ConversationView>> list(ChatRepository::streamActiveConversationViews(30));
    Recorder<std::int64_t> active(ChatRepository::streamConversationsCount());
    Recorder<std::int64_t> starred(ChatRepository::streamStarredConversationsCount());
    Recorder<std::int64_t> users(
        ChatRepository::streamConversationsCountByContactType({OrvoContactType::user}));
    Recorder<std::int64_t> groups(
        ChatRepository::streamConversationsCountByContactType({OrvoContactType::messagingGroup}));
    // The checks below call back() on each of these vectors, which is undefined on an empty one,
    // so all six streams must have emitted first.
    ASSERT_TRUE(firstPage.waitFor(1) && list.waitFor(1) && active.waitFor(1) && starred.waitFor(1) &&
                users.waitFor(1) && groups.waitFor(1));
    ASSERT_EQ(firstPage.values.back().size(), 1u);
    EXPECT_EQ(firstPage.values.back()[0].uuid, kOther); // latest first
    EXPECT_EQ(list.values.back().size(), 2u);
    EXPECT_EQ(active.values.back(), 2);
    EXPECT_EQ(starred.values.back(), 0);
    EXPECT_EQ(users.values.back(), 2);
    EXPECT_EQ(groups.values.back(), 0);

    // Archiving, starring and hiding go through the conversation DAO so the streams re-run.
    auto& conversations = DatabaseService::userDatabase()->conversationDao();
    // The callback receives the stored conversation and returns the row to write, so it copies it
    // and changes a single field, leaving the rest as stored.
    test::await(conversations.safeConversationUpdate(kOther, [](const ConversationEntity& c) {
        ConversationEntity changed = c;
        changed.status = ConversationStatus::archived;
        return changed;
    }));
    test::await(conversations.safeConversationUpdate(kConv, [](const ConversationEntity& c) {
        ConversationEntity changed = c;
        changed.isStarred = true;
        return changed;
    }));
    // Waits for the final values and not for a number of emissions, because the two updates touch
    // the streams separately and the intermediate results are of no interest here.
    ASSERT_TRUE(test::waitUntil([&] { return active.values.back() == 1 && starred.values.back() == 1; }));
    ASSERT_TRUE(test::waitUntil([&] { return list.values.back().size() == 1; }));
    EXPECT_EQ(list.values.back()[0].uuid, kConv);

    test::await(conversations.safeConversationUpdate(kConv, [](const ConversationEntity& c) {
        ConversationEntity changed = c;
        changed.isHiddenByRetention = true;
        return changed;
    }));
    // conv-a is still active and starred at this point, so hiding alone has to bring both counters
    // down to 0.
    ASSERT_TRUE(test::waitUntil([&] { return active.values.back() == 0 && starred.values.back() == 0; }));
    test::drainEvents();
    EXPECT_EQ(users.values.back(), 2); // whatever the status or hiding
}

// Lets every announcement and the runs it causes finish: the worker runs in order,
// so a round trip through it returns after the runs started before it.
void settle() {
    // Each round delivers queued events, which may start new queries, and then waits behind those
    // queries on the worker. Their results can queue events again, hence several rounds and one
    // more drain after the loop.
    for (int i = 0; i < 3; ++i) {
        test::drainEvents();
        test::await(DatabaseService::userDatabase()->database()->execute(QStringLiteral("SELECT 1")));
    }
    test::drainEvents();
}

// Writes messages, log entries and conversations in one transaction and counts how often four
// streams run. The same batch is then made to fail at its end, after which neither rows nor
// emissions may have been added.
TEST_F(ChatRepositoryTest, ABatchInOneTransactionReRunsEachWatchingStreamOnceOrRollsBackWhole) {
    const ChatMessageEntity first = test::await(ChatRepository::insertChatMessage(message("m0", 100)));
    showConversations(*first.id);
    Recorder<std::vector<ConversationView>> list(ChatRepository::streamActiveConversationViews(30));
    Recorder<std::vector<ChatMessageItem>> page(
        ChatRepository::streamChatMessages({.byConversationUuid = kConv}));
    Recorder<std::int64_t> unread(ChatRepository::streamAllUnreadMessagesCount(kChatRepositoryMe));
    Recorder<std::int64_t> all(ChatRepository::streamAllMessagesCount());
    // The page's rows become messages on the thread pool, which settle() does not wait
    // for: each stream is waited for first, then settled so a second run would show.
    auto settleAt = [&](std::size_t count) {
        // waitFor() accepts more emissions than asked for, so exactness comes from settling
        // afterwards and comparing sizes in the test.
        EXPECT_TRUE(list.waitFor(count) && page.waitFor(count) && unread.waitFor(count) &&
                    all.waitFor(count));
        settle();
    };
    settleAt(1);
    // Fixes the starting point at one emission per stream, so that a size of 2 after the batch
    // means a single further run.
    ASSERT_EQ(list.values.size(), 1u);
    ASSERT_EQ(page.values.size(), 1u);
    ASSERT_EQ(unread.values.size(), 1u);
    EXPECT_EQ(unread.values.back(), 1);

    auto writeBatch = [](int count, bool fail) {
        // count and fail are captured by value because the parameters of writeBatch are gone once
        // it has returned its task.
        return ChatRepository::runInTransaction(
            [count, fail](const ChatTransaction& stores) -> QCoro::Task<> {
                std::vector<ChatMessageEntity> batch;
                QStringList uuids;
                // Odd numbers go to conv-a and even ones to conv-b, so a batch of 40 puts 20
                // messages into each.
                for (int i = 1; i <= count; ++i) {
                    batch.push_back(message(QStringLiteral("b%1").arg(i), 1000 + i,
                                            ChatMessageStatus::received, kPeer, i % 2 ? kConv : kOther));
                    uuids << batch.back().uuid;
                }
                co_await stores.messages().upsertList(batch);
                // The entities in the batch carry no row ids, and the log entries and
                // conversations need them, so the messages are read back within the same
                // transaction.
                std::vector<ChatMessageEntity> stored = co_await stores.messages().findAllByUuids(uuids);
                std::vector<ChatMessageStatusLogEntity> log;
                std::map<QString, std::int64_t> last;
                for (const ChatMessageEntity& m : stored) {
                    ChatMessageStatusLogEntity entry;
                    entry.messageId = *m.id;
                    entry.timestamp = m.createdAt;
                    entry.messageStatus = MessageStatus::delivered;
                    log.push_back(entry);
                    // Keeps the highest id per conversation and so does not depend on the order in
                    // which the rows are read back. A missing map entry starts at 0, which a
                    // stored id exceeds.
                    last[m.conversationUuid] = std::max(last[m.conversationUuid], *m.id);
                }
                co_await stores.statusLog().upsertAll(log);
                std::vector<ConversationEntity> conversations =
                    co_await stores.conversations().findAllByUuids({kConv, kOther});
                for (ConversationEntity& c : conversations) {
                    // Reading a conversation with no message in the batch would give 0 here. Both
                    // batch sizes used below fill the two conversations, so this does not arise.
                    c.lastMessageToDisplayId = last[c.uuid];
                }
                co_await stores.conversations().upsertList(conversations);
                // Fails after the writes to all three stores, so the rollback has messages, log
                // entries and conversations to undo.
                if (fail) {
                    throw StateError(QStringLiteral("batch failed"));
                }
            });
    };
    test::await(writeBatch(40, false));
    settleAt(2);
    EXPECT_EQ(list.values.size(), 2u) << "three tables written, one run";
    EXPECT_EQ(page.values.size(), 2u);
    EXPECT_EQ(unread.values.size(), 2u);
    EXPECT_EQ(all.values.size(), 2u);
    EXPECT_EQ(uuids(page.values.back()).size(), 21); // m0 and the 20 odd ones
    // m0 plus the 40 new messages, since this count covers both conversations while the page above
    // shows conv-a alone.
    EXPECT_EQ(unread.values.back(), 41);
    ASSERT_EQ(list.values.back().size(), 2u);
    EXPECT_EQ(test::await(ChatRepository::getStatusLogForMessage(
                              *test::await(ChatRepository::getMessageByUuid("b40"))->id))
                  .size(),
              1u);

    // A failing batch leaves nothing behind and re-runs nothing.
    sql(QStringLiteral("DELETE FROM chat_message_log"));
    // Lets anything still under way finish, so that the emission counts compared after the failing
    // batch can be affected by that batch alone.
    settle();
    // With 60 messages the batch rewrites b1 to b40, which are stored already, and would add b41
    // to b60.
    EXPECT_THROW(test::await(writeBatch(60, true)), StateError);
    settle();
    // b50 exists in the failing batch but not in the successful one, so finding it would mean that
    // part of the batch had been kept.
    EXPECT_FALSE(test::await(ChatRepository::getMessageByUuid("b50")).has_value());
    EXPECT_EQ(test::await(ChatRepository::getStatusLogForMessage(*first.id)).size(), 0u);
    EXPECT_EQ(list.values.size(), 2u);
    EXPECT_EQ(page.values.size(), 2u);
    EXPECT_EQ(unread.values.size(), 2u);
}

// Looks up group conversations by their members. The members must match as a set, neither order
// nor repetition matters, and deleted groups and deleted conversations are left out.
TEST_F(ChatRepositoryTest, GroupConversationsAreFoundByTheExactMemberSetOfTheirMessagingGroup) {
    auto database = DatabaseService::userDatabase();
    // 500 and 502 have the same three members in a different order, but 502 is marked deleted. 501
    // has a subset of them, which catches a lookup that accepts partial matches.
    const struct {
        std::int64_t id;
        const char* members;
        ContactActivityStatus activity;
    } groups[] = {
        {500, "[1,2,3]", ContactActivityStatus::active},
        {501, "[1,2]", ContactActivityStatus::active},
        {502, "[3,2,1]", ContactActivityStatus::deleted},
    };
    for (const auto& g : groups) {
        // members_count is 3 for each group, even for 501 with its two members, so a lookup that
        // relied on this column would not find that group by its members.
        sql(QStringLiteral("INSERT INTO messaging_groups (members, is_member, is_name_generated, name, "
                           "members_count, orvo_id, contact_type, contact_activity_status, is_starred, "
                           "last_updated_at) VALUES (?1, 1, 0, 'g', 3, ?2, 3, ?3, 0, 0)"),
            {QString::fromLatin1(g.members), static_cast<long long>(g.id), static_cast<int>(g.activity)});
    }
    // Three conversations share group 500 to separate the statuses: active and archived are found,
    // deleted is not. g502 has the latest update time, so it would head the result if its deleted
    // group were let through.
    const struct {
        const char* uuid;
        std::int64_t group;
        ConversationStatus status;
        qint64 updatedAt;
    } conversations[] = {
        {"g500-old", 500, ConversationStatus::active, 1000},
        {"g500-archived", 500, ConversationStatus::archived, 3000},
        {"g500-deleted", 500, ConversationStatus::deleted, 4000},
        {"g501", 501, ConversationStatus::active, 2000},
        {"g502", 502, ConversationStatus::active, 5000},
    };
    for (const auto& c : conversations) {
        ConversationEntity row = ConversationEntity::initial();
        row.uuid = QString::fromLatin1(c.uuid);
        row.contactOrvoId = c.group;
        row.contactType = OrvoContactType::messagingGroup;
        row.status = c.status;
        row.lastUpdatedAt = utc(c.updatedAt);
        test::await(database->conversationDao().insert(row));
        const ChatMessageEntity last = test::await(ChatRepository::insertChatMessage(
            message(QStringLiteral("m-") + c.uuid, 10, ChatMessageStatus::received, 1, row.uuid)));
        // Sets the message for this one conversation, unlike showConversations(), so each row
        // points at its own message and can appear in the view.
        sql(QStringLiteral("UPDATE conversations SET last_message_to_display_id = ?1 WHERE uuid = ?2"),
            {static_cast<long long>(*last.id), row.uuid});
    }
    // Keeps the order of the result, so the comparisons below check the sorting as well as the
    // contents.
    auto found = [](QList<std::int64_t> ids) {
        QStringList uuids;
        for (const ConversationView& view : test::await(ChatRepository::findAllWithMPCMembers(ids))) {
            uuids << view.uuid;
        }
        return uuids;
    };
    // The archived conversation was updated at 3000 and the active one at 1000, so the archived
    // one comes first. The ids are passed in another order than they are stored.
    EXPECT_EQ(found({3, 1, 2}), (QStringList{"g500-archived", "g500-old"}))
        << "latest first, deleted left out";
    EXPECT_EQ(found({2, 2, 1, 3, 1}), (QStringList{"g500-archived", "g500-old"})) << "repetitions ignored";
    EXPECT_EQ(found({1, 2}), QStringList{"g501"});
    EXPECT_TRUE(found({1, 2, 3, 4}).isEmpty()) << "one member more";
    EXPECT_TRUE(found({1}).isEmpty()) << "one member fewer";
    EXPECT_TRUE(found({}).isEmpty());
}

// In SQL LIKE patterns, % and _ are wildcards. Each search term here contains one of them and is
// paired with a lookalike text that would match as well if the term were used without escaping.
TEST_F(ChatRepositoryTest, SearchesAndQuickMessagesMatchUserTextLiterally) {
    ChatMessageEntity literal = message("m1", 5000);
    literal.text = QStringLiteral("50% off_now");
    ChatMessageEntity lookalike = message("m2", 6000);
    // Differs from the first text in just the two places where that one has % and _. A wildcard
    // reading of the search term would return both messages.
    lookalike.text = QStringLiteral("50X offYnow");
    test::await(ChatRepository::insertChatMessage(literal));
    const ChatMessageEntity last = test::await(ChatRepository::insertChatMessage(lookalike));
    showConversations(*last.id);
    EXPECT_EQ(uuids(test::await(ChatRepository::searchChatMessagesByMessage(QStringLiteral("50% off_")))),
              QStringList{QStringLiteral("m1")});
    EXPECT_EQ(
        uuids(test::await(ChatRepository::searchChatMessagesByConversation(QStringLiteral("0% o"), kConv))),
        QStringList{QStringLiteral("m1")});
    // Both texts contain 50, yet with these extra arguments neither message comes back.
    EXPECT_TRUE(
        test::await(ChatRepository::searchChatMessagesByMessage(QStringLiteral("50"), {}, true)).empty());

    // Quick messages get their ids from the test, so the results can be named q1 to q3 in advance.
    auto quick = [](std::int64_t id, const QString& text) {
        QuickMessageEntity entity;
        entity.id = id;
        entity.uuid = QStringLiteral("q%1").arg(id);
        entity.message = text;
        return entity;
    };
    test::await(ChatRepository::upsertQuickMessages(
        {quick(1, QStringLiteral("call me_back")), quick(2, QStringLiteral("call meXback"))}));
    const QuickMessageEntity third = quick(3, QStringLiteral("on my way"));
    EXPECT_EQ(test::await(ChatRepository::upsertQuickMessage(third)).uuid, third.uuid);
    // Read as a pattern, the underscore would also match the X in the second text and give two
    // results.
    auto found = test::await(ChatRepository::getAllQuickMessages(QStringLiteral("me_")));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].uuid, QStringLiteral("q1"));
    // With no search text all three are returned, and the one with the highest id, added last,
    // comes first.
    EXPECT_EQ(test::await(ChatRepository::getAllQuickMessages()).front().uuid, QStringLiteral("q3"));
    test::await(ChatRepository::deleteQuickMessage(third));
    EXPECT_EQ(test::await(ChatRepository::getAllQuickMessages()).size(), 2u);
    test::await(ChatRepository::deleteAllQuickMessages());
    EXPECT_TRUE(test::await(ChatRepository::getAllQuickMessages()).empty());
}

// Covers inserting, reading and updating conversations, and then which muted conversations are
// reported when one of them is archived and another hidden.
TEST_F(ChatRepositoryTest, ConversationWritesKeepIdsAndMutedUuidsSkipHiddenAndArchived) {
    ConversationEntity third = ConversationEntity::initial();
    third.uuid = QStringLiteral("conv-c");
    third.contactOrvoId = kPeer;
    third.isMuted = true;
    const ConversationEntity inserted = test::await(ChatRepository::insertConversation(third));
    ASSERT_TRUE(inserted.id.has_value());
    // A plain insert refuses a conversation that is already stored; it neither overwrites it nor
    // adds a second row.
    EXPECT_THROW(test::await(ChatRepository::insertConversation(third)), std::exception);
    EXPECT_EQ(test::await(ChatRepository::getConversationByUuid(third.uuid)), inserted);
    // A uuid that is not stored is left out of the result without an error, so the result can be
    // shorter than the request.
    EXPECT_EQ(
        test::await(ChatRepository::getConversationsByUuids({third.uuid, QStringLiteral("none")})).size(),
        1u);

    // Mutes all three conversations and then rules out conv-b by its status and conv-a by hiding,
    // so that conv-c is the one left.
    sql(QStringLiteral("UPDATE conversations SET is_muted = 1"));
    sql(QStringLiteral("UPDATE conversations SET status = 1 WHERE uuid = ?1"), {kOther});
    sql(QStringLiteral("UPDATE conversations SET is_hidden_by_retention = 1 WHERE uuid = ?1"), {kConv});
    EXPECT_EQ(test::await(ChatRepository::getAllMutedConversationUuids()), QStringList{third.uuid});

    const ConversationEntity updated =
        test::await(ChatRepository::updateConversation(third.uuid, [](const ConversationEntity& c) {
            ConversationEntity changed = c;
            changed.isStarred = true;
            return changed;
        }));
    EXPECT_TRUE(updated.isStarred);
    EXPECT_EQ(updated.id, inserted.id);
    // An update does not create a missing conversation. The callback returns its argument
    // unchanged, so the error comes from the lookup.
    EXPECT_THROW(test::await(ChatRepository::updateConversation(
                     QStringLiteral("none"), [](const ConversationEntity& c) { return c; })),
                 ConversationNotFoundError);
}

// Checks that rewriting a message keeps its row id, which the status log and the conversations use
// to refer to it, and that a search for a quoted uuid treats the uuid as plain text.
TEST_F(ChatRepositoryTest, WritesKeepRowIdsAndQuotedUuidsMatchLiterally) {
    const ChatMessageEntity first = test::await(ChatRepository::insertChatMessage(message("a_1", 10)));
    ASSERT_TRUE(first.id);
    // A second insert with the same uuid fails, even though the server time differs. Replacing a
    // stored message takes an upsert.
    EXPECT_ANY_THROW(test::await(ChatRepository::insertChatMessage(message("a_1", 20))));
    // The conversation named here does not exist, and a message cannot be stored without one.
    EXPECT_ANY_THROW(test::await(ChatRepository::insertChatMessage(
        message("orphan", 20, ChatMessageStatus::received, kPeer, "no-conv"))));
    ChatMessageEntity edited = message("a_1", 30);
    edited.text = QStringLiteral("edited");
    // The edited message is built without an id, so the match goes by uuid and the stored row
    // keeps its number.
    EXPECT_EQ(test::await(ChatRepository::upsertChatMessage(edited)).id, first.id);

    ChatMessageEntity quoting = message("q1", 40);
    quoting.payload = QStringLiteral("{\"quoted\":{\"uuid\":\"a_1\"}}");
    // The quoted uuid differs from a_1 in just the character where the underscore stands, so a
    // wildcard match would return both messages.
    ChatMessageEntity lookalike = message("q2", 41);
    lookalike.payload = QStringLiteral("{\"quoted\":{\"uuid\":\"aX1\"}}");
    test::await(ChatRepository::upsertChatMessagesList({quoting, lookalike}));
    EXPECT_EQ(uuids(test::await(ChatRepository::getAllWithQuotedUuid("a_1"))), (QStringList{"q1"}));
    EXPECT_TRUE(test::await(ChatRepository::getAllWithQuotedUuid("a%")).empty());

    // Just the two named fields are handed over. The returned message is compared below with a new
    // read of the row, so the result has to match what was stored.
    const ChatMessageEntity updated = test::await(ChatRepository::updateChatMessageWith(
        "a_1", {.readAt = Optional<QDateTime>(utc(50)),
                .status = Optional<ChatMessageStatus>(ChatMessageStatus::read)}));
    EXPECT_EQ(updated.status, ChatMessageStatus::read);
    EXPECT_EQ(test::await(ChatRepository::getMessage(*first.id)), updated);
    // An unknown uuid is an error even when there is nothing to change.
    EXPECT_ANY_THROW(test::await(ChatRepository::updateChatMessageWith("nope", {})));
}

// Logs three statuses for one message and reads them back through the history, the full list and
// the check for newer updates.
TEST_F(ChatRepositoryTest, StatusLogHistoryAndNewerUpdates) {
    const std::int64_t id = test::await(ChatRepository::insertChatMessage(message("m", 10))).id.value();
    test::await(ChatRepository::insertChatMessageStatusLog(id, MessageStatus::received, kPeer, utc(100)));
    test::await(ChatRepository::insertChatMessageStatusLog(id, MessageStatus::read, kPeer, utc(200)));
    // An entry without a contact id. The history for a message leaves it out, while the full list
    // returns it.
    test::await(ChatRepository::insertChatMessageStatusLog(
        id, MessageStatus::deletedByRetention, std::nullopt, utc(300), QStringLiteral("received")));

    QList<MessageStatus> history;
    for (const auto& entry : test::await(ChatRepository::getStatusLogForMessage(id))) {
        history << entry.messageStatus;
        EXPECT_FALSE(entry.isSending);
    }
    // Two of the three logged entries, in the order of their times, 100 and then 200.
    EXPECT_EQ(history, (QList<MessageStatus>{MessageStatus::received, MessageStatus::read}));
    EXPECT_EQ(test::await(ChatRepository::getAllStatusesForMessagesList({id})).size(), 3u);
    EXPECT_EQ(
        test::await(ChatRepository::getAllStatusesForMessagesList({id}, QList{MessageStatus::read})).size(),
        1u);

    // The answer is yes as long as no entry with one of the given statuses is later than the given
    // time. The read entry is at 200: asked with 200 it is not later, so the update counts as new;
    // asked with 199 it is, so it does not. A status that was never logged gives yes even for time
    // 0.
    EXPECT_TRUE(test::await(ChatRepository::isNewUpdate(id, {MessageStatus::read}, utc(200))));
    EXPECT_FALSE(test::await(ChatRepository::isNewUpdate(id, {MessageStatus::read}, utc(199))));
    EXPECT_TRUE(test::await(ChatRepository::isNewUpdate(id, {MessageStatus::delivered}, utc(0))));
    // None of the entries logged here is still being sent, so there is nothing to report.
    EXPECT_TRUE(test::await(ChatRepository::getNotSentStatuses()).empty());
}

// The server's statuses arrive while the chat engine sets the conversation's new
// last message: neither write may put back what the other changed.
TEST_F(ChatRepositoryTest, ServerStatusesBesideALastMessageUpdateLoseNeither) {
    const ChatMessageEntity m2 = test::await(ChatRepository::insertChatMessage(message("m2", 200)));
    ConversationStatusesUpdate muted;
    muted.uuid = kConv;
    muted.muted = true;
    muted.archived = true;
    // Both updates are started before either is awaited, so that they overlap. Awaiting the first
    // one here would merely test two writes in sequence.
    auto statuses = ChatRepository::updateConversationsStatuses({muted});
    auto lastMessage = ChatRepository::updateConversation(kConv, [&](const ConversationEntity& stored) {
        // Starts from the stored row the callback is given, not from a copy read earlier in the
        // test, so fields set by the other update are carried along.
        return stored.copyWith({.lastMessageToDisplayId = *m2.id, .lastUpdatedAt = utc(200)});
    });
    test::await(std::move(statuses));
    test::await(std::move(lastMessage));
    const ConversationEntity stored = *test::await(ChatRepository::getConversationByUuid(kConv));
    EXPECT_EQ(stored.lastMessageToDisplayId, m2.id);
    EXPECT_EQ(stored.lastUpdatedAt, utc(200));
    EXPECT_TRUE(stored.isMuted);
    EXPECT_EQ(stored.status, ConversationStatus::archived);
}

// A downloaded file rewrites its messages while one of them is marked read.
TEST_F(ChatRepositoryTest, AMediaFileRewriteBesideAReadMarkLosesNeither) {
    sql(QStringLiteral(
        "INSERT INTO media_files (id, mime, file_name, file_ext, size, status, timestamp, is_starred, "
        "is_signed, media_type, is_attachment, is_hidden_by_retention) VALUES (7, 'image/png', "
        "'x.png', 'png', 10, 0, 5, 0, 0, 2, 1, 0)"));
    ChatMessageEntity withFile = message("with-file", 100);
    withFile.mediaFileId = 7;
    test::await(ChatRepository::insertChatMessage(withFile));
    Recorder<std::vector<ChatMessageItem>> page(ChatRepository::streamChatMessages());
    ASSERT_TRUE(page.waitFor(1));

    // Started and left running while the read mark is issued; both are awaited further down.
    auto rewrite = ChatRepository::updateChatMessagesWithMediaFile(7);
    SafeMessageChanges read;
    read.status = Optional<ChatMessageStatus>(ChatMessageStatus::read);
    read.readAt = Optional<QDateTime>(utc(300));
    auto mark = ChatRepository::updateChatMessageWith(QStringLiteral("with-file"), read);
    test::await(std::move(rewrite));
    test::await(std::move(mark));
    const ChatMessageEntity stored = *test::await(ChatRepository::getMessageByUuid("with-file"));
    EXPECT_EQ(stored.status, ChatMessageStatus::read);
    EXPECT_EQ(stored.readAt, utc(300));
    EXPECT_EQ(stored.mediaFileId, 7);
    EXPECT_TRUE(page.waitFor(3)) << "the rewrite and the read mark each re-run the list";
}

// A send gets through while a failed connection marks every pending message: the sent
// one stays sent with its server time, a second mark at the same time changes nothing
// more, and the rest become temporary errors.
TEST_F(ChatRepositoryTest, MarkingPendingMessagesBesideASentMarkLosesNeither) {
    test::await(ChatRepository::insertChatMessage(
        message("p1", std::nullopt, ChatMessageStatus::pending, kChatRepositoryMe)));
    test::await(ChatRepository::insertChatMessage(
        message("p2", std::nullopt, ChatMessageStatus::pending, kChatRepositoryMe)));
    // A message that is not pending, to show that the marks leave other statuses alone.
    test::await(ChatRepository::insertChatMessage(message("r", 50)));
    Recorder<std::vector<ChatMessageItem>> page(ChatRepository::streamChatMessages());
    ASSERT_TRUE(page.waitFor(1));

    auto mark = ChatRepository::changeStatusOfAllMessages(ChatMessageStatus::pending,
                                                          ChatMessageStatus::temporaryError, "504");
    SafeMessageChanges sent;
    sent.status = Optional<ChatMessageStatus>(ChatMessageStatus::sent);
    sent.serverReceivedAt = Optional<QDateTime>(utc(400));
    auto delivered = ChatRepository::updateChatMessageWith(QStringLiteral("p2"), sent);
    // Issued after the sent update, so this is the call that would spoil p2 if it worked from a
    // list of pending messages read too early.
    auto markAgain = ChatRepository::changeStatusOfAllMessages(ChatMessageStatus::pending,
                                                               ChatMessageStatus::temporaryError, "504");
    test::await(std::move(mark));
    test::await(std::move(delivered));
    test::await(std::move(markAgain));

    const ChatMessageEntity p1 = *test::await(ChatRepository::getMessageByUuid("p1"));
    EXPECT_EQ(p1.status, ChatMessageStatus::temporaryError);
    EXPECT_EQ(p1.statusTextFromServer, QStringLiteral("504"));
    const ChatMessageEntity p2 = *test::await(ChatRepository::getMessageByUuid("p2"));
    EXPECT_EQ(p2.status, ChatMessageStatus::sent);
    EXPECT_EQ(p2.serverReceivedAt, utc(400));
    const ChatMessageEntity r = *test::await(ChatRepository::getMessageByUuid("r"));
    EXPECT_EQ(r.status, ChatMessageStatus::received);
    // Without a matching status the error text is not written either.
    EXPECT_EQ(r.statusTextFromServer, std::nullopt);
    EXPECT_TRUE(page.waitFor(2)) << "the mark re-runs the message lists";
}

// Lists past SQLite's 32,766 bound parameters.
TEST_F(ChatRepositoryTest, IdListsOfAnyLengthAreReadWhole) {
    constexpr int kCount = 40000;
    // Makes the rows in a single statement with a recursive counter, with ids 1 to 40000 and
    // matching uuids. The ids are free because the test starts with no messages. The sender 77 is
    // kPeer.
    sql(QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) "
            "INSERT INTO chat_messages (id, uuid, conversation_uuid, created_at, device_received_at, "
            "sender_orvo_id, text, is_ack_required, priority, is_starred, status) "
            "SELECT i, 'bulk-' || i, ?2, 1, 1, 77, 't', 0, 1, 0, 2 FROM n"),
        {kCount, kConv});
    // Exactly one log entry per message, so the number of statuses found must equal the number of
    // ids asked for.
    sql(QStringLiteral("INSERT INTO chat_message_log (message_id, message_status, timestamp, is_sending) "
                       "SELECT id, 1, 5, 0 FROM chat_messages"));
    std::vector<std::int64_t> ids;
    QStringList uuidList;
    for (int i = 1; i <= kCount; ++i) {
        ids.push_back(i);
        uuidList << QStringLiteral("bulk-%1").arg(i);
    }
    const std::vector<ChatMessageEntity> byId = test::await(ChatRepository::getAllWithIds(ids));
    EXPECT_EQ(byId.size(), static_cast<std::size_t>(kCount));
    // The size alone could hide one row returned twice and another one missing. Counting distinct
    // ids as well rules that out.
    QSet<std::int64_t> seen;
    for (const ChatMessageEntity& m : byId) {
        seen.insert(*m.id);
    }
    EXPECT_EQ(seen.size(), kCount) << "each once";
    EXPECT_EQ(test::await(ChatRepository::getAllMessagesByUuids(uuidList)).size(),
              static_cast<std::size_t>(kCount));
    EXPECT_EQ(test::await(ChatRepository::getAllStatusesForMessagesList(ids)).size(),
              static_cast<std::size_t>(kCount));
    // The message uuids match no conversation, and the one real uuid is appended at position
    // 40001. It is found only if the end of the list is searched too.
    QStringList conversations = uuidList;
    conversations << kOther;
    EXPECT_EQ(test::await(ChatRepository::getConversationsByUuids(conversations)).size(), 1u);
}

// A catch-up body that reaches for the repository instead of its stores: it joins
// the transaction instead of waiting behind it forever.
TEST_F(ChatRepositoryTest, RepositoryCallsInsideATransactionBodyJoinIt) {
    Recorder<std::optional<ConversationEntity>> conversation(ChatRepository::streamConversationByUuid(kConv));
    ASSERT_TRUE(conversation.waitFor(1));
    // Waiting for this flag turns a body that never finishes into a failed assertion.
    bool done = false;
    std::exception_ptr failure;
    auto run = [&](bool fail) -> QCoro::Task<> {
        // The task is not awaited by the test, so an exception is caught here and kept for the
        // checks below.
        try {
            co_await ChatRepository::runInTransaction([fail](const ChatTransaction&) -> QCoro::Task<> {
                const ChatMessageEntity m =
                    co_await ChatRepository::insertChatMessage(message(fail ? "dropped" : "kept", 100));
                // The callback refers to m, which stays alive because it belongs to the body's
                // coroutine frame and the update is awaited here.
                co_await ChatRepository::updateConversation(kConv, [&](const ConversationEntity& stored) {
                    return stored.copyWith({.lastMessageToDisplayId = *m.id});
                });
                const auto found = co_await ChatRepository::getMessageByUuid(m.uuid);
                EXPECT_TRUE(found) << "the body reads its own write";
                // Throws after the insert and the update, so both have to be undone.
                if (fail) {
                    throw std::runtime_error("rolled back");
                }
            });
        } catch (...) {
            failure = std::current_exception();
        }
        // Set last, so that a caller who sees the flag can rely on failure being filled in.
        done = true;
    };
    auto committed = run(false);
    ASSERT_TRUE(test::waitUntil([&] { return done; })) << "the body hung behind its own transaction";
    EXPECT_FALSE(failure);
    EXPECT_TRUE(test::await(ChatRepository::getMessageByUuid("kept")));
    EXPECT_TRUE(conversation.waitFor(2)) << "announced at the commit";

    // Reset before the second run; with the old value the wait below would end at once.
    done = false;
    auto rolledBack = run(true);
    ASSERT_TRUE(test::waitUntil([&] { return done; }));
    EXPECT_TRUE(failure);
    EXPECT_FALSE(test::await(ChatRepository::getMessageByUuid("dropped")))
        << "the repository's write rolled back too";
    const ConversationEntity stored = *test::await(ChatRepository::getConversationByUuid(kConv));
    // The second run had pointed the conversation at the dropped message. After the rollback it
    // still points at the one from the first run.
    EXPECT_EQ(stored.lastMessageToDisplayId, test::await(ChatRepository::getMessageByUuid("kept"))->id);
    test::drainEvents();
    EXPECT_EQ(conversation.values.size(), 2u) << "a rollback announces nothing";
}

} // namespace
} // namespace orvo
