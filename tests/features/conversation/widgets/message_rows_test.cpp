// Turning a new list of messages into row operations, and the model that applies them
// off the interface thread.
#include "features/chat_list/chat_fixtures.h"
#include "features/conversation/widgets/conversation_message_model.h"
#include "features/conversation/widgets/message_rows.h"
#include "support/test_support.h"

#include <QAbstractItemModelTester>
#include <QPersistentModelIndex>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::chatMessage;
using test::person;
using test::recent;

// Builds lists of numbered messages, has buildMessageRows turn them into rows and checks what
// diffMessageRows says changed between two such lists. The operations are replayed on a plain
// vector, so a diff passes only if applying it to the old rows yields exactly the new ones. A
// later test pages through a room with a MessageRowsCache handed from step to step and compares
// each result with rows built without one. The last test drives ConversationMessageModel, which
// updates after setMessages has returned, so its results are read only once isUpdating() is false.
constexpr std::int64_t kMe = 1001;
constexpr std::int64_t kMessageRowsBob = 1002;

// Messages "m<i>" for the given numbers, newest first as the room holds them; `edited`
// ones carry another text.
std::vector<ChatMessageItem> messages(const std::vector<int>& numbers, const std::vector<int>& edited = {}) {
    // Numbers are given in ascending order and walked backwards, so {1, 2, 3} comes out as m3, m2,
    // m1. An edited number differs only in its status, which is enough for its row to count as
    // changed.
    std::vector<ChatMessageItem> out;
    for (auto it = numbers.rbegin(); it != numbers.rend(); ++it) {
        ChatMessageEntity m =
            chatMessage(QStringLiteral("m%1").arg(*it), QStringLiteral("c"), kMessageRowsBob, recent(*it));
        if (std::find(edited.begin(), edited.end(), *it) != edited.end()) {
            m.status = ChatMessageStatus::read;
        }
        out.push_back(m);
    }
    return out;
}

std::vector<MessageRow> rows(const std::vector<int>& numbers, const std::vector<int>& edited = {}) {
    MessageRowsInput input;
    input.messages = messages(numbers, edited);
    input.userId = kMe;
    return buildMessageRows(input);
}

// A template because the rows come both as a plain vector and as the model's own list; only
// iteration is needed.
template <typename Rows> QStringList messageRowsUuids(const Rows& rows) {
    QStringList out;
    for (const MessageRow& row : rows) {
        out.append(row.message().uuid);
    }
    return out;
}

// Plays the operations on the old rows as a view would see them.
std::vector<MessageRow> play(std::vector<MessageRow> old, const MessageRowsDiff& diff) {
    // A reset carries no usable operations, so the new rows are taken whole.
    if (diff.reset) {
        return diff.rows.toVector();
    }
    // Each range includes its last row, hence the + 1, and is applied to what the ranges before it
    // left behind. A diff with several removals must therefore list them in an order in which its
    // indexes still fit.
    for (const auto& [first, last] : diff.removals) {
        old.erase(old.begin() + first, old.begin() + last + 1);
    }
    // The same index is used for the place in the old rows and for the source in the new ones.
    // That holds only when removals are done and insertions run from the top down, so that
    // everything above `first` is already in its final position.
    for (const auto& [first, last] : diff.insertions) {
        old.insert(old.begin() + first, diff.rows.begin() + first, diff.rows.begin() + last + 1);
    }
    // Changes come last because their indexes count in the finished list.
    for (int changed : diff.changes) {
        old[std::size_t(changed)] = diff.rows[std::size_t(changed)];
    }
    return old;
}

// The three counts are numbers of ranges or, for changes, of rows: three new rows side by side
// make one insertion.
struct DiffCase {
    const char* name;
    std::vector<int> before;
    std::vector<int> after;
    std::vector<int> editedAfter;
    std::size_t removals;
    std::size_t insertions;
    std::size_t changes;
    bool reset;
};

// GoogleTest finds this overload through the argument's namespace and prints the case's name on
// failure in place of its raw bytes.
void PrintTo(const DiffCase& c, std::ostream* out) {
    *out << c.name;
}

class MessageRowsDiffTest : public ::testing::TestWithParam<DiffCase> {};

TEST_P(MessageRowsDiffTest, TheOperationsTurnTheOldRowsIntoTheNewOnes) {
    const DiffCase& c = GetParam();
    const std::vector<MessageRow> old = rows(c.before);
    const std::vector<MessageRow> next = rows(c.after, c.editedAfter);
    const MessageRowsDiff diff = diffMessageRows(old, next);
    EXPECT_EQ(diff.removals.size(), c.removals);
    EXPECT_EQ(diff.insertions.size(), c.insertions);
    EXPECT_EQ(diff.changes.size(), c.changes);
    EXPECT_EQ(diff.reset, c.reset);
    const std::vector<MessageRow> played = play(old, diff);
    // The uuids are compared first because a mismatch there prints readable lists; the full
    // comparison after it also covers headers, names and status.
    EXPECT_EQ(messageRowsUuids(played), messageRowsUuids(next));
    EXPECT_TRUE(played == next);
}

// In EverythingAtOnce, m3 goes, leaving 2, 4, 6. Then m1 enters at 0, m5 at 3 and m7 at 5, three
// separate ranges since kept rows lie between them. The two changes are m2, which gives up its day
// header to m1, and m4, whose status differs. The lambda turns each name into part of the test's
// name, so names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, MessageRowsDiffTest,
    ::testing::Values(DiffCase{"FirstPage", {}, {1, 2, 3}, {}, 0, 1, 0, false},
                      DiffCase{"NewestArrives", {1, 2, 3}, {1, 2, 3, 4}, {}, 0, 1, 0, false},
                      // The old top row hands its day header to the older rows above it.
                      DiffCase{"OlderPageAtTheTop", {5, 6, 7}, {1, 2, 3, 4, 5, 6, 7}, {}, 0, 1, 1, false},
                      DiffCase{"StatusChangesInPlace", {1, 2, 3}, {1, 2, 3}, {2}, 0, 0, 1, false},
                      DiffCase{
                          "DeletedInTheMiddleAndAtTheEnd", {1, 2, 3, 4, 5}, {1, 3, 4}, {}, 2, 0, 0, false},
                      DiffCase{"EverythingAtOnce", {2, 3, 4, 6}, {1, 2, 4, 5, 6, 7}, {4}, 1, 3, 2, false},
                      DiffCase{"Cleared", {1, 2}, {}, {}, 1, 0, 0, false},
                      DiffCase{"Nothing", {1, 2}, {1, 2}, {}, 0, 0, 0, false}),
    [](const ::testing::TestParamInfo<DiffCase>& info) { return std::string(info.param.name); });

// Removals, insertions and in-place changes cannot express rows that stay but swap order, nor tell
// two rows with one uuid apart. Both cases fall back to a reset, and the reset still hands over
// the full new list, duplicate included: m1, m2, m1 gives three rows.
TEST(MessageRowsDiff, AMovedRowOrARepeatedUuidReplacesEverything) {
    std::vector<MessageRow> moved = rows({1, 2, 3});
    std::swap(moved[0], moved[2]);
    EXPECT_TRUE(diffMessageRows(rows({1, 2, 3}), moved).reset);

    std::vector<MessageRow> repeated = rows({1, 2});
    repeated.push_back(repeated.front());
    const MessageRowsDiff diff = diffMessageRows(rows({1, 2}), repeated);
    EXPECT_TRUE(diff.reset);
    EXPECT_EQ(diff.rows.size(), 3u);
}

// The five messages go in newest first and must come out as a to e. Each sender exercises one step
// of the name lookup: b has a contact, c has no contact but a name stored with the message, d has
// neither and gets "?".
TEST(MessageRows, OldestFirstWithADayHeaderPerDayAndTheSenderNameOrItsFallbacks) {
    const QDateTime today = QDateTime::currentDateTime();
    ChatMessageEntity yesterday =
        chatMessage(QStringLiteral("a"), QStringLiteral("c"), kMessageRowsBob, today.addDays(-1));
    ChatMessageEntity known =
        chatMessage(QStringLiteral("b"), QStringLiteral("c"), kMessageRowsBob, today.addSecs(-60));
    ChatMessageEntity named = chatMessage(QStringLiteral("c"), QStringLiteral("c"), 3003, today.addSecs(-50));
    named.senderName = QStringLiteral("Carol Stored");
    ChatMessageEntity nobody =
        chatMessage(QStringLiteral("d"), QStringLiteral("c"), 4004, today.addSecs(-40));
    ChatMessageEntity own = chatMessage(QStringLiteral("e"), QStringLiteral("c"), kMe, today.addSecs(-30));
    // Without a server time the device's counts.
    own.serverReceivedAt.reset();
    MessageRowsInput input;
    input.messages = {own, nobody, named, known, yesterday};
    input.contacts = {person(kMessageRowsBob, QStringLiteral("Bob"))};
    input.userId = kMe;
    input.nameOrder = ContactsNameOrder::firstNameLastName;
    const std::vector<MessageRow> built = buildMessageRows(input);
    ASSERT_EQ(messageRowsUuids(built), (QStringList{"a", "b", "c", "d", "e"}));
    EXPECT_TRUE(built[0].dayHeader.has_value());
    EXPECT_EQ(built[1].dayHeader, std::optional<QDate>(today.date()));
    // Only the first row of a day carries the header, so the three later messages of today have
    // none.
    EXPECT_FALSE(built[2].dayHeader || built[3].dayHeader || built[4].dayHeader);
    EXPECT_EQ(built[1].senderName, QStringLiteral("Bob Tester"));
    EXPECT_EQ(built[2].senderName, QStringLiteral("Carol Stored"));
    EXPECT_EQ(built[3].senderName, QStringLiteral("?"));
    EXPECT_TRUE(built[4].isOwn);
}

TEST(MessageRows, ARespondButtonOnlyForAMembersReplyInASentBroadcastAndAckOnlyWhileActive) {
    struct Case {
        ConversationType type;
        std::vector<std::int64_t> members;
        bool active;
        bool respond;
    };
    // The first two cases differ only in the member list, so the sender's membership alone decides
    // the respond button there. Acknowledging follows `active` in all three.
    for (const Case& c : {Case{ConversationType::sentBroadcast, {kMessageRowsBob}, true, true},
                          Case{ConversationType::sentBroadcast, {}, true, false},
                          Case{ConversationType::chat, {kMessageRowsBob}, false, false}}) {
        MessageRowsInput input;
        input.messages = messages({1});
        input.contacts = {person(kMessageRowsBob, QStringLiteral("Bob"))};
        input.userId = kMe;
        input.conversationType = c.type;
        input.memberIds = c.members;
        input.conversationActive = c.active;
        const std::vector<MessageRow> built = buildMessageRows(input);
        EXPECT_EQ(built[0].canRespond, c.respond);
        EXPECT_EQ(built[0].canAcknowledge, c.active);
    }
}

// A room paging back, a message arriving and a contact becoming known: the rows built from
// the last rows of each page are the rows built from scratch, and the pages that kept their
// messages (below a row of the same day) keep their rows.
TEST(MessageRows, RowsOfUnchangedPagesAreKeptAndTheRestBuiltAsFromScratch) {
    const QDateTime now = QDateTime::currentDateTime();
    // Messages n..n-9, newest first, `daysAgo` days back, a minute apart.
    const auto page = [&](int newest, int daysAgo) {
        ChatMessageList::Items items;
        // The time depends on the number alone within a day: m40 lies 60 minutes before `now`, m31
        // 69 and m30, on the next page, 70. Consecutive pages thus join without overlapping.
        for (int i = newest; i > newest - 10; --i) {
            items.push_back(chatMessage(QStringLiteral("m%1").arg(i), QStringLiteral("c"), kMessageRowsBob,
                                        now.addDays(-daysAgo).addSecs(-60 * (100 - i))));
        }
        return std::make_shared<const ChatMessageList::Items>(std::move(items));
    };
    const ChatMessageList::Page newest = page(40, 0);
    // An arrival makes a new page holding a copy of the old items with m41 in front; the older
    // pages stay the same shared objects from step to step.
    const ChatMessageList::Page arrived = [&] {
        ChatMessageList::Items items = *newest;
        items.insert(items.begin(),
                     chatMessage(QStringLiteral("m41"), QStringLiteral("c"), kMessageRowsBob, now));
        return std::make_shared<const ChatMessageList::Items>(std::move(items));
    }();
    // The second page ends on the newest page's day; the third lies two days back.
    const ChatMessageList::Page second = page(30, 0);
    const ChatMessageList::Page third = page(20, 2);
    struct Step {
        const char* name;
        std::vector<ChatMessageList::Page> pages;
        bool bobKnown;
        // Row pages the step's rows share with the step before.
        std::size_t kept;
    };
    // One step's rows are the next step's starting point, so the order matters. On arrival only
    // the newest page has other messages and the two older ones are kept. Once Bob is a contact
    // nothing is kept, as he sent all the messages and his name is part of each row.
    const std::vector<Step> steps{
        {"first page", {newest}, false, 0},
        // The newest page's top row loses its day header to the older page above it.
        {"second page", {newest, second}, false, 0},
        {"third page", {newest, second, third}, false, 1},
        {"arrival", {arrived, second, third}, false, 2},
        {"contact known", {arrived, second, third}, true, 0},
    };
    // Cache and shown rows belong to the same step and move on together at the end of the loop. In
    // the first step the cache pointer is null and the shown list empty.
    std::shared_ptr<const MessageRowsCache> cache;
    MessageRowList shown;
    for (const Step& step : steps) {
        MessageRowsInput input;
        input.messages = ChatMessageList::ofPages(step.pages);
        input.userId = kMe;
        if (step.bobKnown) {
            input.contacts = {person(kMessageRowsBob, QStringLiteral("Bob"))};
        }
        auto next = std::make_shared<MessageRowsCache>();
        const MessageRowList built = buildMessageRows(input, cache.get(), *next);
        const std::vector<MessageRow> expected = buildMessageRows(input);
        EXPECT_TRUE(built.toVector() == expected) << step.name;
        ASSERT_EQ(built.pages().size(), step.pages.size()) << step.name;
        std::size_t kept = 0;
        for (const MessageRowList::Page& rows : built.pages()) {
            // Looks each new page up among the pages shown before; a rebuilt page finds no match
            // and adds nothing.
            kept += std::count(shown.pages().begin(), shown.pages().end(), rows);
        }
        EXPECT_EQ(kept, step.kept) << step.name;
        // The operations from the rows before lead to these rows.
        const MessageRowsDiff diff = diffMessageRows(shown, built);
        EXPECT_FALSE(diff.reset) << step.name;
        EXPECT_TRUE(play(shown.toVector(), diff) == expected) << step.name;
        cache = std::move(next);
        shown = built;
    }
}

TEST(ConversationMessageModel, ListsBecomeRowOperationsKeepingTheRowsThatStay) {
    ConversationMessageModel model;
    // In Fatal mode the tester aborts the run as soon as the model announces rows inconsistently,
    // for instance when a row count doesn't match the insertion signalled.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    int resets = 0;
    QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { ++resets; });
    auto set = [&](const std::vector<int>& numbers, const std::vector<int>& edited = {}) {
        MessageRowsInput input;
        input.messages = messages(numbers, edited);
        input.userId = kMe;
        model.setMessages(std::move(input));
    };
    set({5, 6, 7});
    ASSERT_TRUE(test::waitUntil([&] { return !model.isUpdating(); }));
    ASSERT_EQ(model.rowCount(), 3);
    // Points at m6. Qt shifts a persistent index along with announced insertions and invalidates
    // it on a reset, so it shows whether the model really worked by row operations.
    const QPersistentModelIndex six(model.index(1));
    const std::uint64_t sixRevision = model.revisionAt(1);
    // Lists given while one is being turned into rows: only the latest counts.
    set({4, 5, 6, 7});
    set({3, 4, 5, 6, 7, 8});
    set({1, 2, 3, 4, 5, 6, 7, 8}, {7});
    ASSERT_TRUE(test::waitUntil([&] { return !model.isUpdating(); }));
    EXPECT_EQ(messageRowsUuids(model.rows()), (QStringList{"m1", "m2", "m3", "m4", "m5", "m6", "m7", "m8"}));
    EXPECT_EQ(resets, 0);
    ASSERT_TRUE(six.isValid());
    // Four rows, m1 to m4, were inserted above m5, moving m6 from row 1 to row 5. Its content did
    // not change, so it keeps its revision, while m7 below it carries the new status.
    EXPECT_EQ(six.row(), 5);
    EXPECT_EQ(model.revisionAt(5), sixRevision);
    EXPECT_NE(model.revisionAt(6), sixRevision);
    EXPECT_EQ(model.rowAt(6).message().status, ChatMessageStatus::read);
}

} // namespace
} // namespace orvo
