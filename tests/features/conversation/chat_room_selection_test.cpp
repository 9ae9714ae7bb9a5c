// The selection of messages in the open conversation and forwarding it: toggles and their
// order, targets, the display order, and forwards through alice's real chat engine over
// the stand-in, counted in her encrypted user database.
#include "features/conversation/chat_room_selection_cubit.h"
#include "features/conversation/conversation_fixture.h"
#include "support/engine_peer_process.h"

#include <gtest/gtest.h>

#include <map>

namespace orvo {
namespace {

using test::await;
using test::waitUntil;

// Uses the uuid as the text too, so a failed comparison is easy to read. With serverMs empty,
// serverReceivedAt stays unset, which is how these tests make an unsent message; 1'000 gives one
// second after the epoch in UTC.
ChatMessageEntity at(const QString& uuid, std::optional<qint64> serverMs) {
    ChatMessageEntity m;
    m.uuid = uuid;
    m.senderOrvoId = 1002;
    m.text = uuid;
    if (serverMs) {
        m.serverReceivedAt = QDateTime::fromMSecsSinceEpoch(*serverMs, Qt::UTC);
    }
    return m;
}

// Keeps the vector's order and does no sorting, so comparing the result with a list checks the
// order of the selection as well as its members.
QStringList chatRoomSelectionUuids(const std::vector<ChatMessageEntity>& messages) {
    QStringList out;
    for (const auto& m : messages) {
        out << m.uuid;
    }
    return out;
}

class SelectionTest : public test::ConversationTest {
protected:
    // Builds the cubit on the fixture's settings and keeps it in holder. Call it once per test:
    // another call would destroy the earlier cubit without awaiting its close() and leave
    // references to it dangling.
    ChatRoomSelectionCubit&
    cubit(ChatRoomSelectionDependencies deps = ChatRoomSelectionDependencies::standard()) {
        holder = std::make_unique<ChatRoomSelectionCubit>(userSettings, std::move(deps));
        return *holder;
    }
    // The cubit is closed before the base fixture is torn down, because it works on that fixture's
    // settings. The holder is null in a test that never called cubit().
    void TearDown() override {
        if (holder) {
            await(holder->close());
        }
        test::ConversationTest::TearDown();
    }
    std::unique_ptr<ChatRoomSelectionCubit> holder;
};

// Messages are added as 3000, 1000, no time, 2000 and must read as no time, 1000, 2000, 3000, so
// the order cannot come from the order of selection.
TEST_F(SelectionTest, TogglesKeepServerTimeOrderWithUnsentFirstAndASecondSelectRemoves) {
    ChatRoomSelectionCubit& selection = cubit();
    // Starting with delete_ makes the last check meaningful: cancelling has to bring the action
    // back to forward, which differs from the one set here.
    selection.startSelection(MessageSelectionAction::delete_, at(QStringLiteral("late"), 3'000));
    selection.selectMessage(at(QStringLiteral("early"), 1'000));
    selection.selectMessage(at(QStringLiteral("unsent"), std::nullopt));
    selection.selectMessage(at(QStringLiteral("middle"), 2'000));
    EXPECT_EQ(selection.state().action, MessageSelectionAction::delete_);
    EXPECT_EQ(chatRoomSelectionUuids(selection.state().selectedMessages),
              (QStringList{QStringLiteral("unsent"), QStringLiteral("early"), QStringLiteral("middle"),
                           QStringLiteral("late")}));
    // This is a newly built entity with the same uuid as the one selected before, so the removal
    // cannot depend on object identity.
    selection.selectMessage(at(QStringLiteral("early"), 1'000));
    EXPECT_EQ(chatRoomSelectionUuids(selection.state().selectedMessages),
              (QStringList{QStringLiteral("unsent"), QStringLiteral("middle"), QStringLiteral("late")}));
    // Targets toggle like messages: b, a, b leaves only a, since the second b takes the first one
    // out.
    selection.selectConversation(QStringLiteral("b"));
    selection.selectConversation(QStringLiteral("a"));
    selection.selectConversation(QStringLiteral("b"));
    EXPECT_EQ(selection.state().conversationIdList, QStringList{QStringLiteral("a")});
    selection.cancelSelection();
    EXPECT_TRUE(selection.state().selectedMessages.empty());
    EXPECT_TRUE(selection.state().conversationIdList.isEmpty());
    EXPECT_EQ(selection.state().action, MessageSelectionAction::forward);
}

// The setting changes after the cubit exists, so reading it once at construction would not be
// enough. Cancelling resets the selection but must leave this order alone, as it belongs to the
// settings.
TEST_F(SelectionTest, FollowsTheDisplayOrderAndKeepsItWhenCancelled) {
    ChatRoomSelectionCubit& selection = cubit();
    UserSettingsBean settings = userSettings.state();
    settings.contactsDisplayOrder = ContactsNameOrder::firstNameLastName;
    userSettings.setSettings(settings);
    ASSERT_TRUE(waitUntil(
        [&] { return selection.state().displayNameOrder == ContactsNameOrder::firstNameLastName; }));
    selection.cancelSelection();
    EXPECT_EQ(selection.state().displayNameOrder, ContactsNameOrder::firstNameLastName);
}

// Both functions under test are static, so no cubit, settings or database is needed here.
TEST(ForwardingLine, IsAddedOnceAndNotAgainToAMessageForwardedBefore) {
    IndividualEntity bob;
    bob.orvoId = 1002;
    bob.firstName = QStringLiteral("Bob");
    bob.lastName = QStringLiteral("Tester");
    // The line is the label, a space, the full name and a line feed, which puts the message's own
    // text on the next line.
    const QString line = ChatRoomSelectionCubit::forwardingLine(QStringLiteral("Forwarded from"), bob);
    EXPECT_EQ(line, QStringLiteral("Forwarded from Bob Tester\n"));
    ChatMessageEntity message = at(QStringLiteral("m"), 1'000);
    message.text = QStringLiteral("Bed 4 needs a review");
    const ChatMessageEntity once = ChatRoomSelectionCubit::withForwardingLine(message, line);
    EXPECT_EQ(once.text, line + QStringLiteral("Bed 4 needs a review"));
    // Applying the line to a text that already starts with it returns the text unchanged, so
    // forwarding a forward does not stack lines.
    EXPECT_EQ(ChatRoomSelectionCubit::withForwardingLine(once, line).text, once.text);
    // With neither first nor last name set, the email takes the name's place in the line.
    IndividualEntity nameless;
    nameless.orvoId = 1003;
    nameless.email = QStringLiteral("rita@orvo.test");
    EXPECT_EQ(ChatRoomSelectionCubit::forwardingLine(QStringLiteral("Fwd"), nameless),
              QStringLiteral("Fwd rita@orvo.test\n"));
}

// The sender is needed for the forwarding line, so a failed lookup must reach the caller before
// anything is sent. The selection stays, and the user can try again.
TEST_F(SelectionTest, AnUnresolvableSenderForwardsNothingAndKeepsTheSelection) {
    ChatRoomSelectionDependencies deps = ChatRoomSelectionDependencies::standard();
    int forwards = 0;
    // The co_return after the throw is never reached, but it makes the lambda a coroutine. Without
    // it the exception would leave the call itself instead of being carried by the task.
    deps.resolveSender = [](std::int64_t) -> QCoro::Task<IndividualEntity> {
        throw StateError(QStringLiteral("no such contact"));
        co_return IndividualEntity{};
    };
    // Only counts its calls, so zero shows that forwardMessages stopped before handing anything
    // over.
    deps.forward = [&](QStringList, ContactsNameOrder, std::vector<ChatMessageEntity>) -> QCoro::Task<> {
        ++forwards;
        co_return;
    };
    ChatRoomSelectionCubit& selection = cubit(std::move(deps));
    selection.startSelection(MessageSelectionAction::forward, at(QStringLiteral("m1"), 1'000));
    selection.selectConversation(QStringLiteral("target"));
    EXPECT_THROW(await(selection.forwardMessages(QStringLiteral("Fwd"))), StateError);
    EXPECT_EQ(forwards, 0);
    EXPECT_EQ(selection.state().selectedMessages.size(), 1U);
}

class ForwardThroughEngineTest : public SelectionTest {
protected:
    void SetUp() override {
        SelectionTest::SetUp();
        startEngine();
    }
    // The messages of a conversation whose text carries the forwarding line, and how many lines each has.
    std::vector<ChatMessageEntity> forwardedIn(const QString& conversation) {
        std::vector<ChatMessageEntity> out;
        for (const ChatMessageEntity& m :
             await(ChatRepository::getAllMessagesByConversationUuid(conversation))) {
            // The match is on this literal label, so tests using this helper must pass the same
            // words to the forward. Messages without the line are left out, and a size of 3 means
            // three that carry it.
            if (m.text.contains(QStringLiteral("Forwarded from"))) {
                out.push_back(m);
            }
        }
        return out;
    }
    // Reads back the whole conversation, not just the new rows, so the result has count entries
    // only if the conversation was empty before.
    std::vector<ChatMessageEntity> storedFrom(const ConversationEntity& source, int count) {
        storeMessages(source, count);
        return await(ChatRepository::getAllMessagesByConversationUuid(source.uuid));
    }
};

TEST_F(ForwardThroughEngineTest, ThreeMessagesToTwoConversationsMakeSixEachWithOneLine) {
    // Bob's own engine receives what Alice forwards.
    test::EnginePeerProcess bob(*service, QStringLiteral("bob"));
    ASSERT_TRUE(bob.ready());
    const ConversationEntity source = bobConversation(QStringLiteral("c-source"));
    const ConversationEntity first = bobConversation(QStringLiteral("c-first"));
    const ConversationEntity second = bobConversation(QStringLiteral("c-second"));
    std::vector<ChatMessageEntity> messages = storedFrom(source, 3);
    ASSERT_EQ(messages.size(), 3U);
    // One of them was itself forwarded by Bob before: it gets no second line.
    messages[0].text = QStringLiteral("Forwarded from Bob Tester\n") + messages[0].text;
    ChatRoomSelectionCubit& selection = cubit();
    // The line added to messages[0] exists only in this copy; the stored source row is unchanged.
    selection.startSelection(MessageSelectionAction::forward, messages[0]);
    selection.selectMessage(messages[1]);
    selection.selectMessage(messages[2]);
    selection.selectConversation(first.uuid);
    selection.selectConversation(second.uuid);
    await(selection.forwardMessages(QStringLiteral("Forwarded from")));
    EXPECT_TRUE(selection.state().selectedMessages.empty()) << "the forward ends the selection";
    ASSERT_TRUE(
        waitUntil([&] { return forwardedIn(first.uuid).size() == 3 && forwardedIn(second.uuid).size() == 3; },
                  std::chrono::seconds(10)));
    for (const QString& target : {first.uuid, second.uuid}) {
        for (const ChatMessageEntity& m : forwardedIn(target)) {
            EXPECT_EQ(m.text.count(QStringLiteral("Forwarded from")), 1) << m.text.toStdString();
            // A forwarded message belongs to the person forwarding it; the original sender
            // survives only in the line of text.
            EXPECT_EQ(m.senderOrvoId, user.orvoId);
        }
    }
    // At the peer: six messages from Alice, three in each conversation, one line each.
    ASSERT_TRUE(waitUntil([&] { return bob.count("message") >= 6; }, std::chrono::seconds(30)))
        << bob.count("message") << " reached Bob";
    // Counted per conversation because a total of six would also fit an uneven split such as four
    // and two.
    std::map<std::string, int> perConversation;
    for (const Json& m : bob.events("message")) {
        const QString text = QString::fromStdString(m.value("text", ""));
        EXPECT_EQ(text.count(QStringLiteral("Forwarded from")), 1) << text.toStdString();
        // The default is a qint64 because its type decides what value() returns. An event without
        // a sender reads as 0 and fails the comparison.
        EXPECT_EQ(m.value("sender", qint64{0}), user.orvoId);
        ++perConversation[m.value("conversation", "")];
    }
    // The wait above accepts six or more; this exact check also fails on a duplicate that has
    // arrived by now.
    EXPECT_EQ(bob.count("message"), 6);
    EXPECT_EQ(perConversation,
              (std::map<std::string, int>{{first.uuid.toStdString(), 3}, {second.uuid.toStdString(), 3}}));
}

TEST_F(ForwardThroughEngineTest, ANewConversationWithTwoChosenTargetsSendsToAllThree) {
    const ConversationEntity source = bobConversation(QStringLiteral("c-source"));
    const ConversationEntity first = bobConversation(QStringLiteral("c-first"));
    const ConversationEntity second = bobConversation(QStringLiteral("c-second"));
    const std::vector<ChatMessageEntity> messages = storedFrom(source, 1);
    // The real store, with the stored row kept for the checks below.
    ChatRoomSelectionDependencies deps = ChatRoomSelectionDependencies::standard();
    std::optional<QString> createdUuid;
    // The entity is taken by value so that the coroutine owns it while suspended. The capture is
    // used after the co_await, so the closure must outlive the task; the cubit holding it does.
    deps.insertConversation = [&createdUuid](ConversationEntity c) -> QCoro::Task<ConversationEntity> {
        ConversationEntity stored = co_await ChatRepository::insertConversation(std::move(c));
        createdUuid = stored.uuid;
        co_return stored;
    };
    ChatRoomSelectionCubit& selection = cubit(std::move(deps));
    selection.startSelection(MessageSelectionAction::forward, messages[0]);
    selection.selectConversation(first.uuid);
    selection.selectConversation(second.uuid);
    IndividualEntity rita = test::person(1003, QStringLiteral("Rita"));
    await(selection.forwardToNewConversation(rita, std::nullopt, QStringLiteral("Forwarded from"),
                                             QStringLiteral("Night handover")));
    // Still empty if the forward never created a conversation through this dependency.
    ASSERT_TRUE(createdUuid);
    // Read again from the database, so the checks below cover what was saved rather than what the
    // insert returned.
    const std::optional<ConversationEntity> created =
        await(ChatRepository::getConversationByUuid(*createdUuid));
    ASSERT_TRUE(created);
    EXPECT_EQ(created->subject, std::optional<QString>(QStringLiteral("Night handover")));
    // A uuid in its usual form has 36 characters; without its 4 dashes 32 remain.
    EXPECT_EQ(created->uuid.size(), 32) << "a version-4 uuid without dashes";
    EXPECT_FALSE(created->uuid.contains(QLatin1Char('-')));
    EXPECT_TRUE(waitUntil(
        [&] {
            return forwardedIn(first.uuid).size() == 1 && forwardedIn(second.uuid).size() == 1 &&
                   forwardedIn(created->uuid).size() == 1;
        },
        std::chrono::seconds(10)));
}

} // namespace
} // namespace orvo
