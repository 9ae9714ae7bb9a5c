// What a recalled message's bubble still shows: a received one only its sender and the
// recalled text, an own one everything it carried, marked recalled.
#include "features/chat_list/chat_fixtures.h"
#include "features/conversation/widgets/chat_message_voice.h"
#include "features/conversation/widgets/message_bubble.h"
#include "ui/widgets/interaction.h"

#include <QTextDocument>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Lays out recalled messages without a widget and checks which parts the layout keeps.
// recalledRow() builds a row for each kind of content, and both tests use the same rows, differing
// in whether the message is the user's own. The own case therefore also proves that the row really
// carries the part which the received case expects to be gone.
constexpr std::int64_t kRecalledBob = 2002;

enum class Carried { voice, location, file, urgentWithPhone };

// One parameter of the suite. The name ends up in the test's name, so it has to be unique and made
// of letters, digits or underscores.
struct RecalledCase {
    const char* name;
    Carried carried;
};

// Builds a read, recalled message with the given content. The flag for an own message goes on the
// row alone; the sender id stays the same.
MessageRow recalledRow(Carried carried, bool own) {
    ChatMessageWithAttachment item;
    // Assigns just the message part of the object, leaving the media file at its defaults for the
    // cases below to fill.
    static_cast<ChatMessageEntity&>(item) =
        chatMessage(QStringLiteral("m"), QStringLiteral("c"), kRecalledBob, QDateTime::currentDateTimeUtc(),
                    ChatMessageStatus::recalled);
    item.readAt = QDateTime::currentDateTimeUtc();
    bool withFile = false;
    switch (carried) {
    case Carried::voice:
        item.text.clear();
        item.payloadType = ChatMessagePayloadType::audio;
        item.payload = QStringLiteral("null");
        item.mediaFile.fileName = QStringLiteral("voice.m4a");
        item.mediaFile.mediaType = MediaFileType::audio;
        withFile = true;
        break;
    case Carried::location:
        item.text.clear();
        item.payloadType = ChatMessagePayloadType::location;
        item.payload = QStringLiteral(R"({"lat":"51.5","lng":"-0.12","description":"Ward 4"})");
        break;
    case Carried::file:
        item.text = QStringLiteral("The scan");
        item.mediaFile.fileName = QStringLiteral("scan.pdf");
        item.mediaFile.mediaType = MediaFileType::document;
        withFile = true;
        break;
    case Carried::urgentWithPhone:
        item.text = QStringLiteral("Call 555-123-4567 now");
        item.priority = ChatMessagePriority::urgent;
        item.isAckRequired = true;
        break;
    }
    MessageRow row;
    row.isOwn = own;
    row.senderName = QStringLiteral("Bob Baker");
    if (withFile) {
        // The message points at its file by id, so both ids have to be the same.
        item.mediaFileId = 9;
        item.mediaFile.id = 9;
        row.item = item;
    } else {
        // The row's item can hold either type. The cast stores a plain message, so kinds without a
        // file do not carry an empty one.
        row.item = static_cast<const ChatMessageEntity&>(item);
    }
    return row;
}

class RecalledBubbleTest : public ::testing::TestWithParam<RecalledCase> {};

TEST_P(RecalledBubbleTest, AReceivedOneShowsOnlyItsSenderAndTheRecalledText) {
    const MessageRow row = recalledRow(GetParam().carried, false);
    const auto layout = MessageBubbleLayout::build(row, std::nullopt, BubbleStyle{}, 480);
    EXPECT_TRUE(layout->voiceRect().isNull());
    EXPECT_FALSE(layout->location());
    EXPECT_FALSE(layout->attachment());
    EXPECT_FALSE(layout->quote());
    EXPECT_FALSE(layout->priorityText());
    EXPECT_FALSE(layout->ackText());
    ASSERT_NE(layout->document(), nullptr);
    // Holds for voice and location too, whose own text is empty: the recalled text is put in, not
    // just swapped for existing words.
    EXPECT_EQ(layout->document()->toPlainText(), uiText(QStringLiteral("label.message_recalled")));
    EXPECT_TRUE(layout->document()->defaultFont().italic());
    // Nothing in the bubble answers a press but the bubble and its text.
    int others = 0;
    // Probes the bubble on a grid, every 2 pixels down and 4 across, starting 1 inside the edge,
    // and counts the points that answer as something else.
    for (double y = layout->bubbleRect().top() + 1; y < layout->bubbleRect().bottom(); y += 2) {
        for (double x = layout->bubbleRect().left() + 1; x < layout->bubbleRect().right(); x += 4) {
            const MessageBubbleLayout::Hit hit = layout->hitTest(QPointF(x, y)).kind;
            others += hit != MessageBubbleLayout::Hit::bubble && hit != MessageBubbleLayout::Hit::text;
        }
    }
    EXPECT_EQ(others, 0);
}

TEST_P(RecalledBubbleTest, AnOwnOneKeepsWhatItCarriedMarkedRecalled) {
    const MessageRow row = recalledRow(GetParam().carried, true);
    const auto layout = MessageBubbleLayout::build(row, std::nullopt, BubbleStyle{}, 480);
    // Each kind is checked for the part it brought along.
    switch (GetParam().carried) {
    case Carried::voice:
        EXPECT_FALSE(layout->voiceRect().isNull());
        break;
    case Carried::location:
        // Must hold before the next line reads through it.
        ASSERT_TRUE(layout->location());
        EXPECT_TRUE(layout->location()->blur);
        break;
    case Carried::file:
        EXPECT_TRUE(layout->attachment());
        break;
    case Carried::urgentWithPhone:
        EXPECT_TRUE(layout->priorityText());
        EXPECT_TRUE(layout->ackText());
        ASSERT_NE(layout->document(), nullptr);
        // The original words stay, where a received message shows the recalled text instead.
        EXPECT_EQ(layout->document()->toPlainText(), QStringLiteral("Call 555-123-4567 now"));
        break;
    }
}

// Four kinds and two tests make eight runs.
INSTANTIATE_TEST_SUITE_P(Kinds, RecalledBubbleTest,
                         ::testing::Values(RecalledCase{"voice", Carried::voice},
                                           RecalledCase{"location", Carried::location},
                                           RecalledCase{"file", Carried::file},
                                           RecalledCase{"urgentWithPhone", Carried::urgentWithPhone}),
                         [](const ::testing::TestParamInfo<RecalledCase>& info) {
                             // Without this, the runs would be named by index, 0 to 3, instead of
                             // by kind.
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace orvo
