// The composer of the open conversation: what it hands to the conversation's holder,
// what it keeps when a message cannot go, and the unsent text kept per conversation
// and user in the secure key-value store.
#include "database/service/database_service.h"
#include "database/sqlite/commit_sync.h"
#include "domain/chat/message_payload.h"
#include "engine/media/media_file_manager.h"
#include "features/conversation/chat_room_input_cubit.h"
#include "features/conversation/conversation_fixture.h"
#include "ui/ui_test_support.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTextCursor>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::await;

// Drives the composer on a room of the conversation fixture and checks the outcome in the stored
// messages and in the composer's own text and state. SetUp starts the engine and creates the
// conversation; a test then opens or loads a room and attaches an input to it through composer().
// Sending is awaited and read back with sent(), while drafts go through close() and come back
// through load(). The inputs belong to this fixture and are closed and destroyed before the base
// fixture is torn down.
class ChatRoomInputTest : public test::ConversationTest {
protected:
    void SetUp() override {
        test::ConversationTest::SetUp();
        startEngine();
        conversation = bobConversation();
    }

    void TearDown() override {
        for (auto& input : inputs) {
            // Closing is asynchronous, so it is awaited while the rooms and the engine still
            // exist. An input that a test has already closed is closed here a second time, and one
            // test arrives here with its database closed.
            await(input->close());
        }
        inputs.clear();
        test::ConversationTest::TearDown();
    }

    // The reference stays valid when more composers are added, because the vector holds pointers.
    // Their order is the order of creation, which the draft test relies on when it picks one by
    // index.
    ChatRoomInputCubit& composer(ChatRoomCubit& room) {
        inputs.push_back(std::make_unique<ChatRoomInputCubit>(room, media));
        return *inputs.back();
    }

    // Returns everything stored for the conversation, including messages a test put there itself.
    // Tests that store some first pick out the user's own by sender 1001.
    std::vector<ChatMessageEntity> sent() {
        return await(ChatRepository::getAllMessagesByConversationUuid(conversation.uuid));
    }

    QTemporaryDir folder;
    // Must stay declared after the folder, because members are initialised in that order and this
    // one takes the folder's path.
    std::shared_ptr<MediaFileManager> media = std::make_shared<MediaFileManager>(folder.path());
    ConversationEntity conversation;
    std::vector<std::unique_ptr<ChatRoomInputCubit>> inputs;
};

TEST_F(ChatRoomInputTest, TheTrimmedTextGoesAsOneMessageAndEverythingIsReset) {
    ChatRoomCubit& room = loadRoom(conversation);
    ChatRoomInputCubit& input = composer(room);
    input.setText(QStringLiteral("  hi  "));
    input.setPriority(ChatMessagePriority::asSoonAsPossible);
    input.setAcknowledge(true);
    input.toggleEmoji();
    await(input.sendMessage());
    const auto messages = sent();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, QStringLiteral("hi"));
    EXPECT_EQ(messages[0].priority, ChatMessagePriority::asSoonAsPossible);
    EXPECT_TRUE(messages[0].isAckRequired);
    // Comparing with a default state checks priority, acknowledgement and the emoji toggle at
    // once; each was changed above so that there is something to reset.
    EXPECT_EQ(input.state(), ChatRoomInputState{});
    EXPECT_TRUE(input.text().isEmpty());
}

// The expected flag is the acknowledge choice, or true whenever the priority is urgent.
struct AckCase {
    ChatMessagePriority priority;
    bool acknowledge;
    bool required;
};

class ChatRoomInputAckTest : public ChatRoomInputTest, public ::testing::WithParamInterface<AckCase> {};

TEST_P(ChatRoomInputAckTest, AnUrgentMessageAlwaysAsksForAcknowledgement) {
    const AckCase& c = GetParam();
    ChatRoomCubit& room = loadRoom(conversation);
    ChatRoomInputCubit& input = composer(room);
    input.setText(QStringLiteral("Bed 4"));
    input.setPriority(c.priority);
    input.setAcknowledge(c.acknowledge);
    await(input.sendMessage());
    const auto messages = sent();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].isAckRequired, c.required);
}

// The last row is the one where the flags differ: acknowledge is false, yet the urgent message is
// stored with the flag set.
INSTANTIATE_TEST_SUITE_P(Priorities, ChatRoomInputAckTest,
                         ::testing::Values(AckCase{ChatMessagePriority::normal, false, false},
                                           AckCase{ChatMessagePriority::normal, true, true},
                                           AckCase{ChatMessagePriority::urgent, false, true}));

class ChatRoomInputBlankTest : public ChatRoomInputTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ChatRoomInputBlankTest, BlankTextSendsNothingAndKeepsTheField) {
    ChatRoomCubit& room = loadRoom(conversation);
    ChatRoomInputCubit& input = composer(room);
    const QString blank = QString::fromUtf8(GetParam());
    input.setText(blank);
    await(input.sendMessage());
    EXPECT_TRUE(sent().empty());
    // Refusing blank text is not an error: the status stays at success and the whitespace is left
    // exactly as typed.
    EXPECT_EQ(input.state().status, StateStatus::success);
    EXPECT_EQ(input.text(), blank);
}

INSTANTIATE_TEST_SUITE_P(Blanks, ChatRoomInputBlankTest, ::testing::Values("", "   ", "\n\n", " \n \t "));

TEST_F(ChatRoomInputTest, AKeyWithinOneHundredMillisecondsOfASendIsDropped) {
    ChatRoomCubit& room = loadRoom(conversation);
    ChatRoomInputCubit& input = composer(room);
    input.setText(QStringLiteral("Hi Bob"));
    await(input.sendMessage());
    // Without this check the next step could pass or fail for the wrong reason, since a key only
    // counts as dropped while the window is open.
    ASSERT_TRUE(input.isDroppingInput());
    // Edits the document directly, as a key press in the field would, instead of going through
    // setText().
    QTextCursor(&input.document()).insertText(QStringLiteral("\n"));
    // Lets queued reactions to the edit run before the text is read.
    test::drainEvents();
    EXPECT_TRUE(input.text().isEmpty());
    // Waits for the flag itself instead of sleeping for a fixed time, so a slow machine does not
    // type too early.
    ASSERT_TRUE(test::waitUntil([&] { return !input.isDroppingInput(); }));
    QTextCursor(&input.document()).insertText(QStringLiteral("n"));
    test::drainEvents();
    EXPECT_EQ(input.text(), QStringLiteral("n"));
}

// The field is cleared once the message is stored: what is typed while a slow store runs
// is the next message, and only the sent text goes.
TEST_F(ChatRoomInputTest, TextTypedWhileTheMessageIsStoredStaysInTheField) {
    ChatRoomCubit& room = loadRoom(conversation);
    ChatRoomInputCubit& input = composer(room);
    input.setText(QStringLiteral("Hi Bob"));
    // The probe only delays and hands back the code it was given, so storing takes at least 300 ms
    // but its result is unchanged.
    setOwedSyncProbeForTesting([](int rc) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return rc;
    });
    // Started and not awaited, so the test can go on typing while the message is still being
    // stored.
    auto sending = test::start(input.sendMessage());
    QTextCursor typing(&input.document());
    // The cursor goes to the end first, so that the field reads "Hi Bob", a newline and "Bed 4
    // next" when the store finishes.
    typing.movePosition(QTextCursor::End);
    typing.insertText(QStringLiteral("\nBed 4 next"));
    const bool done = test::waitUntil([&] { return sending->done; });
    // The probe is removed before the assertion, because a failing ASSERT returns at once and
    // would leave later commits slowed.
    setOwedSyncProbeForTesting({});
    ASSERT_TRUE(done);
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent().front().text, QStringLiteral("Hi Bob"));
    // The sent text goes from the front together with the newline after it, so the next message
    // does not start with an empty line.
    EXPECT_EQ(input.text(), QStringLiteral("Bed 4 next"));
    EXPECT_FALSE(input.isDroppingInput()) << "the next message's keys are kept";
}

TEST_F(ChatRoomInputTest, TooLargeAMessageRaisesTheLimitAndKeepsEverything) {
    ChatRoomCubit& room = loadRoom(conversation);
    ChatRoomInputCubit& input = composer(room);
    // One character over the limit is the smallest size that must be refused.
    const QString huge(ChatManager::kMessageSizeLimit + 1, QLatin1Char('x'));
    input.setText(huge);
    input.setPriority(ChatMessagePriority::urgent);
    // Quotes the room's first message if it has one, else one made up here. Wrapping that one as a
    // ChatMessageItem gives both branches of the conditional a common type.
    input.setQuotedMessage(messageOf(room.state().messages.empty()
                                         ? ChatMessageItem(test::chatMessage(
                                               QStringLiteral("q"), conversation.uuid, 1002, test::recent(1)))
                                         : room.state().messages.front()));
    // Caught by hand because the exception's title and message are checked too; a send that
    // returns normally is reported as a failure.
    try {
        await(input.sendMessage());
        ADD_FAILURE() << "no limit raised";
    } catch (const ChatRoomLimitExceededException& limit) {
        EXPECT_EQ(limit.title(), QStringLiteral("message.conversation.message_size_limit.title"));
        EXPECT_EQ(limit.message(), QStringLiteral("message.conversation.message_size_limit.message"));
    }
    // A refused send has to leave the composer ready for another try: status back at success, with
    // priority, quote and text as they were.
    EXPECT_EQ(input.state().status, StateStatus::success);
    EXPECT_EQ(input.state().priority, ChatMessagePriority::urgent);
    EXPECT_TRUE(input.state().quotedMessage);
    EXPECT_EQ(input.text(), huge);
    EXPECT_TRUE(sent().empty());
}

TEST_F(ChatRoomInputTest, AClosedDatabaseGivesTheContentBack) {
    ChatRoomCubit& room = loadRoom(conversation);
    ChatRoomInputCubit& input = composer(room);
    input.setText(QStringLiteral("Check bed 4"));
    input.setPriority(ChatMessagePriority::asSoonAsPossible);
    // Closed only after the room has loaded, so the send is the step that meets the closed
    // database.
    await(DatabaseService::closeUserDatabase());
    test::LogCapture log;
    // Unlike the size limit, this failure does not throw: it shows as one warning in the log and
    // as the content staying in the composer.
    await(input.sendMessage());
    EXPECT_EQ(input.text(), QStringLiteral("Check bed 4"));
    EXPECT_EQ(input.state().status, StateStatus::success);
    EXPECT_EQ(input.state().priority, ChatMessagePriority::asSoonAsPossible);
    EXPECT_FALSE(input.isDroppingInput());
    EXPECT_EQ(log.count(QStringLiteral("Sending message error."), AppLogLevel::warn), 1);
    // All records are joined, so the search covers every captured line and not just the warning.
    EXPECT_FALSE(log.records().join(QLatin1Char('\n')).contains(QStringLiteral("Check bed 4")))
        << "message text never reaches the log";
}

TEST_F(ChatRoomInputTest, UnsentTextSurvivesReopeningPerConversationAndUser) {
    const ConversationEntity other = bobConversation(QStringLiteral("c-other"));
    {
        ChatRoomCubit& room = openRoom(conversation);
        ChatRoomInputCubit& input = composer(room);
        input.setText(QStringLiteral("draft for Bob"));
        // Awaited so that the draft has been written before any of the reopenings below reads it.
        await(input.close());
    }
    struct Reopen {
        ConversationEntity conversation;
        std::int64_t userId;
        QString expected;
    };
    // The first row repeats the conversation and user that wrote the draft; the second changes
    // only the conversation and the third only the user, so both must be part of the key.
    const std::vector<Reopen> reopenings{{conversation, 1001, QStringLiteral("draft for Bob")},
                                         {other, 1001, QString()},
                                         {conversation, 1003, QString()}};
    for (const Reopen& r : reopenings) {
        AppUserEntity someone = user;
        someone.orvoId = r.userId;
        // Built directly because the user differs per row. The room is never loaded, as the draft
        // comes from the composer's own load().
        rooms.push_back(
            std::make_unique<ChatRoomCubit>([] {}, r.conversation, false, someone, sounds, userSettings));
        ChatRoomInputCubit& input = composer(*rooms.back());
        await(input.load());
        EXPECT_EQ(input.text(), r.expected) << r.conversation.uuid.toStdString() << " " << r.userId;
    }
    // Closing with an empty field overwrites the draft.
    ChatRoomInputCubit& first = *inputs[1];
    // This is the first reopened composer, with the draft's own conversation and user; index 0 is
    // the one that typed it.
    first.setText(QString());
    await(first.close());
    ChatRoomInputCubit& again = composer(openRoom(conversation));
    await(again.load());
    EXPECT_TRUE(again.text().isEmpty());
}

// Only the last character counts: a trailing space or newline hides the button, while a trailing
// tab still shows it.
struct ClearButtonCase {
    const char* text;
    bool visible;
};

class ChatRoomInputClearButtonTest : public ChatRoomInputTest,
                                     public ::testing::WithParamInterface<ClearButtonCase> {};

TEST_P(ChatRoomInputClearButtonTest, TheClearButtonShowsWhileTheTextEndsInAVisibleCharacter) {
    ChatRoomInputCubit& input = composer(openRoom(conversation));
    input.onTextFieldChange(QString::fromUtf8(GetParam().text), 1);
    EXPECT_EQ(input.state().clearButtonVisible, GetParam().visible);
}

INSTANTIATE_TEST_SUITE_P(Texts, ChatRoomInputClearButtonTest,
                         ::testing::Values(ClearButtonCase{"", false}, ClearButtonCase{"hi", true},
                                           ClearButtonCase{"hi ", false}, ClearButtonCase{"hi\n", false},
                                           ClearButtonCase{"hi\t", true}));

TEST_F(ChatRoomInputTest, AQuotedQuoteGoesWithoutItsOwnPayloadAndAQuickMessageJoinsTheText) {
    storeMessages(conversation, 1);
    ChatMessageEntity quoting =
        test::chatMessage(QStringLiteral("quoting"), conversation.uuid, 1002, test::recent(5));
    // The message to be quoted is itself a quote, with a payload of its own pointing at m0.
    quoting.payloadType = ChatMessagePayloadType::quotedMessage;
    quoting.payload = QStringLiteral("{\"uuid\":\"m0\"}");
    await(ChatRepository::insertChatMessage(quoting));
    ChatRoomCubit& room = loadRoom(conversation);
    ChatRoomInputCubit& input = composer(room);
    input.setText(QStringLiteral("Agreed"));
    input.addQuickMessage(QStringLiteral("On my way"));
    // The quick message is added on a new line and does not replace what was typed.
    EXPECT_EQ(input.text(), QStringLiteral("Agreed\nOn my way"));
    input.setQuotedMessage(quoting);
    await(input.sendMessage());
    std::optional<ChatMessageEntity> reply;
    for (const ChatMessageEntity& m : sent()) {
        // The store also holds the messages prepared above, so the reply is recognised by the
        // user's id.
        if (m.senderOrvoId == 1001) {
            reply = m;
        }
    }
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->payloadType, ChatMessagePayloadType::quotedMessage);
    // The reply's payload is the quoted message as JSON, so it can be read back as a message.
    const ChatMessageEntity quoted = ChatMessageEntity::fromJson(*reply->payload);
    EXPECT_EQ(quoted.uuid, QStringLiteral("quoting"));
    // Either no payload type or the type none will do. Dropping the inner quote keeps replies to
    // replies from nesting deeper each time.
    EXPECT_FALSE(quoted.payloadType.has_value() && *quoted.payloadType != ChatMessagePayloadType::none);
    EXPECT_FALSE(input.state().quotedMessage);
}

// A voice message goes with the typed text and the person answered; the quote only counts
// towards the size and is cleared with the rest, and the message carries the voice payload.
TEST_F(ChatRoomInputTest, AVoiceMessageTakesTheTextAndThePersonAnsweredButNotTheQuote) {
    storeMessages(conversation, 1);
    ChatRoomCubit& room = loadRoom(conversation);
    ChatRoomInputCubit& input = composer(room);
    const QString recording = folder.filePath(QStringLiteral("voice.m4a"));
    QFile file(recording);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(2048, '\x01'));
    // Closed before sending, so that the bytes are on disk when the recording is read by its path.
    file.close();
    input.setText(QStringLiteral("  Listen to this  "));
    input.setRespondToContact(RespondToContact{1002, QStringLiteral("Bob")});
    input.setQuotedMessage(messageOf(room.state().messages.front()));
    // The recording is named by the attachment's path, and the two other attachment values are
    // left unset.
    await(input.sendMessage(std::make_shared<const AudioMessagePayload>(),
                            ChatMessageAttachmentParams{recording, std::nullopt, std::nullopt}));
    std::optional<ChatMessageEntity> voice;
    for (const ChatMessageEntity& m : sent()) {
        if (m.senderOrvoId == 1001) {
            voice = m;
        }
    }
    ASSERT_TRUE(voice);
    EXPECT_EQ(voice->text, QStringLiteral("Listen to this"));
    EXPECT_EQ(voice->responseToOrvoId, std::optional<qint64>(1002));
    // A message has a single payload type and the recording takes it, so the quote set above
    // cannot travel as a payload.
    EXPECT_EQ(voice->payloadType, ChatMessagePayloadType::audio);
    EXPECT_TRUE(voice->mediaFileId.has_value());
    // The quote and the person answered are cleared as well, although only the latter went with
    // the message.
    EXPECT_EQ(input.state(), ChatRoomInputState{});
    EXPECT_TRUE(input.text().isEmpty());
}

} // namespace
} // namespace orvo
