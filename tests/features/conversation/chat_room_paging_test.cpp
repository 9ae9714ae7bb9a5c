// The open conversation's message window: the newest messages in one live query, older
// pages of 100 below them, each followed by a live query of its own range, anchors that
// reach back to a message, and finding a message's position.
#include "features/conversation/conversation_fixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace orvo {
namespace {

using test::await;

// Checks which messages an open conversation holds as it pages back, jumps to an anchor and
// follows changes in the database. Tests store numbered messages, m0 being the oldest, load a room
// on them and compare its list, page count and scroll target. Further pages are requested through
// a shared helper that waits until the debounced fetch has run and the room has settled. Changes
// are written through the repository, so they reach the room only through its live queries and are
// polled for. The number in a uuid gives its place: among 250 messages m120 stands at 249 - 120 =
// 129.
class ChatRoomPagingTest : public test::ConversationTest {
protected:
    // Asks for the next page and waits for its window (or for nothing to be asked).
    void nextPage(ChatRoomCubit& room) {
        // The request is only scheduled here and runs after a debounce. Waiting for a settled room
        // alone could succeed before the fetch has begun, so the pending debounce is checked too.
        // A failed ASSERT leaves this helper but not the calling test.
        room.loadNextPage();
        ASSERT_TRUE(test::waitUntil(
            [&] { return settled(room) && !room.hasPendingDebounce(DebounceKey::named("fetchByPage")); }));
    }
};

// The last page is a short one: 230 messages give 100, 200 and then 230 rows, and the 30 remaining
// rows still count as a third page.
TEST_F(ChatRoomPagingTest, TwoHundredThirtyMessagesLoadAsOneHundredTwoHundredAndAllThenNothingMore) {
    const ConversationEntity conversation = bobConversation();
    storeMessages(conversation, 230);
    ChatRoomCubit& room = loadRoom(conversation);
    struct Step {
        std::size_t rows;
        int pagesLoaded;
    };
    const std::vector<Step> steps{{100, 1}, {200, 2}, {230, 3}};
    for (std::size_t i = 0; i < steps.size(); ++i) {
        // Loading the room has already brought the first page, so the first step asks for nothing.
        if (i > 0) {
            nextPage(room);
        }
        EXPECT_EQ(room.state().messages.size(), steps[i].rows) << i;
        EXPECT_EQ(room.state().pagesLoaded, steps[i].pagesLoaded) << i;
        EXPECT_EQ(messageOf(room.state().messages.front()).uuid, QStringLiteral("m229")) << "newest first";
    }
    // Everything is loaded: a further request asks for nothing.
    room.loadNextPage();
    // Checked straight after the call without waiting: neither a request nor a scheduled one may
    // exist, since the list has reached the oldest message.
    EXPECT_FALSE(room.state().isDataRequested);
    EXPECT_FALSE(room.hasPendingDebounce(DebounceKey::named("fetchByPage")));
}

// With 450 messages there is enough for each of the three requests to bring a page of its own,
// which would end at 400 rows. Joined into one, they end at 200.
TEST_F(ChatRoomPagingTest, RequestsWithinTheDebounceBecomeOneFetch) {
    const ConversationEntity conversation = bobConversation();
    storeMessages(conversation, 450);
    ChatRoomCubit& room = loadRoom(conversation);
    std::vector<int> pages;
    Subscription watching = room.listen([&](const ChatRoomState& s) {
        // Records a page count once its data has arrived and skips repeats, since other emissions
        // may carry the same count. Three separate fetches would leave 2, 3, 4 here instead of the
        // single 2.
        if (!s.isDataRequested && (pages.empty() || pages.back() != s.pagesLoaded)) {
            pages.push_back(s.pagesLoaded);
        }
    });
    room.loadNextPage();
    room.loadNextPage();
    room.loadNextPage();
    ASSERT_TRUE(test::waitUntil([&] { return settled(room) && room.state().messages.size() == 200; }));
    EXPECT_EQ(pages, std::vector<int>{2});
}

// The unread messages are the newest ones, and their number sets the anchor. The remaining fields
// give the rows and page count right after opening, and the rows after one more page.
struct AnchorCase {
    const char* name;
    int unreadNewest;
    std::size_t rows;
    int pagesLoaded;
    std::size_t rowsAfterNextPage;
};

class ChatRoomAnchorTest : public ChatRoomPagingTest, public ::testing::WithParamInterface<AnchorCase> {};

// The anchor is the oldest unread message, and the first window has to be long enough to contain
// it. After that, ordinary paging must carry on from the odd-sized window without a gap.
TEST_P(ChatRoomAnchorTest, OpeningAtTheFirstUnreadReachesBackToItAndScrollsThere) {
    const AnchorCase& c = GetParam();
    const ConversationEntity conversation = bobConversation();
    storeMessages(conversation, 230, c.unreadNewest);
    ChatRoomCubit& room = loadRoom(conversation);
    // With 181 unread among 230 the anchor is m49, and m49 to m229 are the 181 rows expected. With
    // 20 unread it is m210, well inside the 50 rows expected there.
    const QString anchor = QStringLiteral("m%1").arg(230 - c.unreadNewest);
    ASSERT_TRUE(room.state().scrollToMessage);
    EXPECT_EQ(room.state().scrollToMessage->uuid, anchor);
    EXPECT_EQ(room.state().messages.size(), c.rows);
    EXPECT_GE(indexOfMessage(room.state().messages, anchor), 0);
    EXPECT_EQ(room.state().pagesLoaded, c.pagesLoaded);
    // The count follows the first page.
    EXPECT_TRUE(test::waitUntil([&] { return room.state().unreadAmount == c.unreadNewest; }));
    // The scroll target stays in the state until the view reports that it has arrived. Clearing it
    // keeps later emissions from scrolling again.
    room.onScrollToMessageFinished();
    EXPECT_FALSE(room.state().scrollToMessage);
    nextPage(room);
    EXPECT_EQ(room.state().messages.size(), c.rowsAfterNextPage);
}

// The next page brings the window back to a multiple of 100: 181 rows with a page count of 1 grow
// to 200, and 50 rows with a count of 0 grow to 100.
INSTANTIATE_TEST_SUITE_P(Anchors, ChatRoomAnchorTest,
                         ::testing::Values(AnchorCase{"deep", 181, 181, 1, 200},
                                           AnchorCase{"among_the_newest", 20, 50, 0, 100}),
                         [](const ::testing::TestParamInfo<AnchorCase>& info) {
                             return std::string(info.param.name);
                         });

// Asking for the position of a message outside the window extends the window back to it first, so
// the returned index is valid in the room's list afterwards.
TEST_F(ChatRoomPagingTest, AMessageThreeHundredBackIsFoundByReloadingBackToIt) {
    const ConversationEntity conversation = bobConversation();
    storeMessages(conversation, 400);
    ChatRoomCubit& room = loadRoom(conversation);
    ASSERT_EQ(room.state().messages.size(), 100u);
    // m99 is the 301st newest.
    const int index = await(room.getMessageIndex(QStringLiteral("m99")));
    // The index counts from the newest, m399 at 0, so m99 is at 399 - 99 = 300. The list then ends
    // with that message, which makes 301 rows.
    EXPECT_EQ(index, 300);
    EXPECT_EQ(room.state().messages.size(), 301u);
    EXPECT_EQ(messageOf(room.state().messages[std::size_t(index)]).uuid, QStringLiteral("m99"));
    // A loaded one answers at once.
    EXPECT_EQ(await(room.getMessageIndex(QStringLiteral("m399"))), 0);
}

// A uuid with no stored message gives no time to reload back to. The answer is -1, and the lookup
// must not start a fetch or disturb the window.
TEST_F(ChatRoomPagingTest, AnUnknownUuidAnswersMinusOneAndLeavesTheListAlone) {
    const ConversationEntity conversation = bobConversation();
    storeMessages(conversation, 150);
    ChatRoomCubit& room = loadRoom(conversation);
    // A copy of the state, not a reference, so that it still holds the old values after the
    // lookup.
    const ChatRoomState before = room.state();
    EXPECT_EQ(await(room.getMessageIndex(QStringLiteral("never-stored"))), -1);
    test::drainEvents();
    // The list and its paging stay; the contact may still be refreshed by the engine.
    EXPECT_EQ(room.state().messages, before.messages);
    EXPECT_EQ(room.state().pagesLoaded, before.pagesLoaded);
    EXPECT_EQ(room.state().isDataRequested, before.isDataRequested);
    EXPECT_EQ(room.state().scrollToMessage, before.scrollToMessage);
    // No reload may be left waiting either, as it would change the list after this test has
    // compared it.
    EXPECT_FALSE(room.hasPendingDebounce(DebounceKey::named("fetchByTimestamp")));
}

TEST_F(ChatRoomPagingTest, NewAndDeletedMessagesReachTheWindowThroughTheLiveQuery) {
    const ConversationEntity conversation = bobConversation();
    storeMessages(conversation, 3);
    ChatRoomCubit& room = loadRoom(conversation);
    // Inserted without a read time, so it also counts as the one unread message.
    await(ChatRepository::insertChatMessage(test::chatMessage(QStringLiteral("fresh"), conversation.uuid,
                                                              1002, QDateTime::currentDateTimeUtc())));
    ASSERT_TRUE(test::waitUntil([&] { return room.state().messages.size() == 4; }));
    EXPECT_EQ(messageOf(room.state().messages.front()).uuid, QStringLiteral("fresh"));
    // The unread count is a live query of its own: it may come a turn after the row.
    EXPECT_TRUE(test::waitUntil([&] { return room.state().unreadAmount == 1; })) << room.state().unreadAmount;
    ChatMessageEntity gone = *await(ChatRepository::getMessageByUuid(QStringLiteral("m1")));
    // The row stays in the database and only its status changes. The window leaves out deleted
    // messages, so it shrinks from 4 rows to 3.
    gone.status = ChatMessageStatus::deleted;
    await(ChatRepository::upsertChatMessage(gone));
    ASSERT_TRUE(test::waitUntil([&] { return room.state().messages.size() == 3; }));
    EXPECT_EQ(indexOfMessage(room.state().messages, QStringLiteral("m1")), -1);
}

// Once older pages are loaded, the window is covered by several live queries. An edit must show up
// whichever of them holds the row, and an arrival must not push the oldest row out.
TEST_F(ChatRoomPagingTest, OncePagedBackAnOlderRowChangesInPlaceAndAnArrivalAddsOneRowOnTop) {
    const ConversationEntity conversation = bobConversation();
    storeMessages(conversation, 250);
    ChatRoomCubit& room = loadRoom(conversation);
    nextPage(room);
    nextPage(room);
    ASSERT_EQ(room.state().messages.size(), 250u);
    // m10 lies in the third page, m200 in the newest window.
    for (const QString& uuid : {QStringLiteral("m10"), QStringLiteral("m200")}) {
        ChatMessageEntity changed = *await(ChatRepository::getMessageByUuid(uuid));
        changed.text = QStringLiteral("edited");
        await(ChatRepository::upsertChatMessage(changed));
        ASSERT_TRUE(test::waitUntil([&] {
            const int at = indexOfMessage(room.state().messages, uuid);
            return at >= 0 &&
                   messageOf(room.state().messages[std::size_t(at)]).text == QStringLiteral("edited");
        })) << uuid.toStdString();
        EXPECT_EQ(room.state().messages.size(), 250u);
        // The position follows from the number in the uuid: m10 is at 239 and m200 at 49. An edit
        // must not move a row.
        EXPECT_EQ(indexOfMessage(room.state().messages, uuid), 249 - uuid.mid(1).toInt());
    }
    await(ChatRepository::insertChatMessage(test::chatMessage(QStringLiteral("fresh"), conversation.uuid,
                                                              1002, QDateTime::currentDateTimeUtc())));
    // The list grows from 250 to 251 with m0 still last, and the page count stays at 3, so the
    // newest window has grown by a row instead of shifting.
    ASSERT_TRUE(test::waitUntil([&] { return room.state().messages.size() == 251; }));
    EXPECT_EQ(messageOf(room.state().messages.front()).uuid, QStringLiteral("fresh"));
    EXPECT_EQ(messageOf(room.state().messages.back()).uuid, QStringLiteral("m0"));
    EXPECT_EQ(room.state().pagesLoaded, 3);
}

// What happens to m120, in the middle of the first older page, once the room has paged back
// to all 250 messages: the newest window m249..m150, the pages m149..m50 and m49..m0.
struct OlderRowCase {
    const char* name;
    // Applied once all three pages are loaded. It gets the conversation because a late arrival has
    // to be stored in it; the other two changes find m120 by its uuid.
    std::function<QCoro::Task<>(const ConversationEntity&)> change;
    std::size_t rows;
    // Where m120 and a late arrival stand afterwards (-1: not listed), and m120's text.
    int m120At;
    int lateAt;
    const char* m120Text;
};

class ChatRoomOlderRowTest : public ChatRoomPagingTest, public ::testing::WithParamInterface<OlderRowCase> {};

// Compares the pages by address: a page nobody changed must remain the very same object, and only
// the one holding m120 may be replaced. Equal contents in a rebuilt page would not be enough.
TEST_P(ChatRoomOlderRowTest, AChangeInAnOlderPageReachesTheListAndLeavesTheOtherPagesAsTheyWere) {
    const OlderRowCase& c = GetParam();
    const ConversationEntity conversation = bobConversation();
    storeMessages(conversation, 250);
    ChatRoomCubit& room = loadRoom(conversation);
    nextPage(room);
    // The copied list keeps its pages alive, so a new page cannot turn up at the address of an old
    // one and make the comparisons below misleading.
    const ChatMessageList twoPages = room.state().messages;
    nextPage(room);
    const ChatMessageList before = room.state().messages;
    ASSERT_EQ(before.size(), 250u);
    ASSERT_EQ(before.pages().size(), 3u);
    // Paging back keeps the loaded pages themselves and adds one.
    EXPECT_EQ(before.pages()[0].get(), twoPages.pages()[0].get());
    EXPECT_EQ(before.pages()[1].get(), twoPages.pages()[1].get());

    await(c.change(conversation));
    // Waits for the complete expected picture, the row count, both positions and the text, so that
    // an intermediate state does not end the wait. The text is compared only while m120 is listed.
    ASSERT_TRUE(test::waitUntil([&] {
        const ChatMessageList& now = room.state().messages;
        const int m120 = indexOfMessage(now, QStringLiteral("m120"));
        return now.size() == c.rows && m120 == c.m120At &&
               indexOfMessage(now, QStringLiteral("late")) == c.lateAt &&
               (m120 < 0 || messageOf(now[std::size_t(m120)]).text == QString::fromLatin1(c.m120Text));
    }));
    // Gives late emissions time to arrive, so that a needless rebuild of another page would be
    // seen by the address checks.
    test::drainEvents();
    const ChatMessageList& after = room.state().messages;
    ASSERT_EQ(after.size(), c.rows);
    ASSERT_EQ(after.pages().size(), 3u);
    EXPECT_EQ(after.pages()[0].get(), before.pages()[0].get()) << "the newest window is untouched";
    EXPECT_NE(after.pages()[1].get(), before.pages()[1].get());
    EXPECT_EQ(after.pages()[2].get(), before.pages()[2].get()) << "the oldest page is untouched";
    EXPECT_EQ(messageOf(after.back()).uuid, QStringLiteral("m0"));
}

QCoro::Task<> editM120(const ConversationEntity&) {
    const std::optional<ChatMessageEntity> stored =
        co_await ChatRepository::getMessageByUuid(QStringLiteral("m120"));
    ChatMessageEntity m120 = *stored;
    m120.text = QStringLiteral("edited");
    co_await ChatRepository::upsertChatMessage(m120);
}

QCoro::Task<> deleteM120(const ConversationEntity&) {
    const std::optional<ChatMessageEntity> stored =
        co_await ChatRepository::getMessageByUuid(QStringLiteral("m120"));
    ChatMessageEntity m120 = *stored;
    // Deletes by status, keeping the row. The live query of the page has to drop it from the list.
    m120.status = ChatMessageStatus::deleted;
    co_await ChatRepository::upsertChatMessage(m120);
}

// Stored late with a time between m120 and m121: it belongs to the same page.
QCoro::Task<> storeLateArrival(const ConversationEntity& conversation) {
    ChatMessageEntity late =
        test::chatMessage(QStringLiteral("late"), conversation.uuid, 1002, test::recent(120).addMSecs(500));
    // Marked as read at its own creation time, so the arrival changes the page without adding to
    // the unread count.
    late.readAt = late.createdAt;
    co_await ChatRepository::insertChatMessage(late);
}

// Before the change m120 is at 129. Deleting it leaves 249 rows, and its text is then not
// compared. The late arrival is newer than m120, so it takes 129 and moves m120 to 130, for 251
// rows.
INSTANTIATE_TEST_SUITE_P(
    Changes, ChatRoomOlderRowTest,
    ::testing::Values(OlderRowCase{"edited", editM120, 250, 129, -1, "edited"},
                      OlderRowCase{"deleted", deleteM120, 249, -1, -1, ""},
                      OlderRowCase{"arrived_late", storeLateArrival, 251, 130, 129, "text"}),
    [](const ::testing::TestParamInfo<OlderRowCase>& info) { return std::string(info.param.name); });

// Opening must resolve Alice first and Bob second. Deleting the stored row afterwards is reported
// through the deletion callback, not through a new state.
TEST_F(ChatRoomPagingTest, OpeningResolvesBothMembersAndADeletedRowClosesTheConversation) {
    const ConversationEntity conversation = bobConversation();
    storeMessages(conversation, 2);
    ChatRoomCubit& room = loadRoom(conversation);
    ASSERT_EQ(room.state().memberContacts.size(), 2u);
    EXPECT_EQ(room.state().memberContacts[0].orvoId, 1001);
    EXPECT_EQ(room.state().memberContacts[1].orvoId, 1002);
    EXPECT_EQ(toName(room.state().conversationStatus()), toName(ChatRoomStatus::normal));
    EXPECT_TRUE(room.canSendMessageInConversation());
    const ChatRoomState before = room.state();
    await(ChatRepository::deleteConversation(conversation.uuid, false));
    ASSERT_TRUE(test::waitUntil([&] { return deletedCalls == 1; }));
    // The room keeps the last conversation it knew, so whatever still displays it does not see an
    // empty or deleted one while closing.
    EXPECT_EQ(room.state().conversation, before.conversation) << "a deleted row is not emitted";
}

// There is no stored conversation to query, so loading ends in success at once with an empty list
// and no request under way, and writing is already allowed.
TEST_F(ChatRoomPagingTest, AnUnsavedConversationSucceedsAtOnceAndLoadsNothing) {
    ChatRoomCubit& room = openRoom(ConversationEntity::initial(), true);
    await(room.load());
    EXPECT_EQ(room.state().status, StateStatus::success);
    EXPECT_FALSE(room.state().isDataRequested);
    EXPECT_TRUE(room.state().messages.empty());
    EXPECT_TRUE(room.canSendMessageInConversation());
}

// The conversation row is valid, but the contact it names has never been stored by this test. The
// opening must end in a failure state that carries texts to show, and load itself must return
// normally.
TEST_F(ChatRoomPagingTest, ACounterpartThatCannotBeLoadedFailsTheOpeningWithTheLoadFailureTexts) {
    ConversationEntity c = ConversationEntity::initial();
    c.uuid = QStringLiteral("c-ghost");
    c.contactOrvoId = 999999;
    c.contactType = OrvoContactType::user;
    const ConversationEntity conversation = await(ChatRepository::insertConversation(c));
    ChatRoomCubit& room = openRoom(conversation);
    await(room.load());
    EXPECT_EQ(room.state().status, StateStatus::failure);
    // Asserted before the texts are compared, because the descriptor is optional and is
    // dereferenced below.
    ASSERT_TRUE(room.state().statusDescriptor);
    EXPECT_EQ(room.state().statusDescriptor->title,
              QStringLiteral("message.conversation.load_failure.title"));
    EXPECT_EQ(room.state().statusDescriptor->message,
              QStringLiteral("message.conversation.load_failure.message"));
}

} // namespace
} // namespace orvo
