// What the status line, the priority pill and the acknowledge bar show of a message.
#include "features/conversation/message_status_presentation.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Leaves the recipient total unset unless a case gives one, so the plain cases take the path
// without counters.
ChatMessageEntity message(ChatMessageStatus status, std::optional<QString> serverText = std::nullopt,
                          std::optional<std::int64_t> total = std::nullopt) {
    ChatMessageEntity m;
    m.status = status;
    m.statusTextFromServer = std::move(serverText);
    m.totalRecipientCount = total;
    return m;
}

// Pairs a message with the complete list of rows expected for it. A missing, extra or swapped row
// fails the case.
struct RowCase {
    const char* name;
    ChatMessageEntity message;
    std::vector<MessageStatusRow> rows;
};

using Icon = MessageStatusIcon;
using Colour = MessageStatusColour;

// Shortens the expected rows. The server-text flag comes last here because nearly all cases leave
// it false, although it is third in the row itself. With the flag set, text holds the server's own
// words instead of a translation key.
MessageStatusRow row(Icon icon, const char* text, Colour colour, std::optional<QString> detail = std::nullopt,
                     std::optional<std::pair<std::int64_t, std::int64_t>> counts = std::nullopt,
                     bool serverText = false) {
    // The values are matched by position, so a reordered MessageStatusRow needs the same change
    // here.
    return {icon, QString::fromUtf8(text), serverText, std::move(detail), counts, colour};
}

class MessageStatusRowsTest : public ::testing::TestWithParam<RowCase> {};

TEST_P(MessageStatusRowsTest, EachStatusShowsItsIconTextAndColour) {
    const RowCase& c = GetParam();
    EXPECT_EQ(messageStatusRows(c.message), c.rows) << c.name;
}

// The delivered and read counts are optional so that a case can tell an absent counter from one
// that is zero.
ChatMessageEntity counted(ChatMessageStatus status, std::int64_t total, std::optional<std::int64_t> delivered,
                          std::optional<std::int64_t> read) {
    ChatMessageEntity m = message(status, std::nullopt, total);
    m.deliveredRecipientCount = delivered;
    m.readRecipientCount = read;
    return m;
}

// A server text is used in two ways: an error keeps its label and shows the text as detail, while
// for sent the text replaces the label. Counts appear only with several recipients: a total of 1
// gives the plain single row even though counters are set. A group of 5 gets a delivered row and a
// read row, absent counters showing as 0 of 5. Once the group's status is read, one row without
// counts is enough.
INSTANTIATE_TEST_SUITE_P(
    Statuses, MessageStatusRowsTest,
    ::testing::Values(
        RowCase{"temporary with server text",
                message(ChatMessageStatus::temporaryError, QStringLiteral("Busy")),
                {row(Icon::error, "label.temporary_error", Colour::error, QStringLiteral("Busy"))}},
        RowCase{"permanent without server text",
                message(ChatMessageStatus::permanentError),
                {row(Icon::error, "label.permanent_error", Colour::error)}},
        RowCase{
            "pending", message(ChatMessageStatus::pending), {row(Icon::none, "label.pending", Colour::hint)}},
        RowCase{"sending",
                message(ChatMessageStatus::sending),
                {row(Icon::progress, "label.sending", Colour::hint)}},
        RowCase{"sent",
                message(ChatMessageStatus::sent),
                {row(Icon::delivered, "label.waiting_recipient", Colour::normal)}},
        RowCase{"sent with server text",
                message(ChatMessageStatus::sent, QStringLiteral("Queued")),
                {row(Icon::delivered, "Queued", Colour::normal, std::nullopt, std::nullopt, true)}},
        RowCase{"delivered",
                message(ChatMessageStatus::delivered),
                {row(Icon::delivered, "label.delivered", Colour::normal)}},
        RowCase{"read", message(ChatMessageStatus::read), {row(Icon::read, "label.read", Colour::normal)}},
        RowCase{"received", message(ChatMessageStatus::received), {row(Icon::none, "", Colour::normal)}},
        RowCase{"recalled",
                message(ChatMessageStatus::recalled),
                {row(Icon::recalled, "label.recalled", Colour::hint)}},
        RowCase{"undecipherable",
                message(ChatMessageStatus::failedToDecrypt),
                {row(Icon::undecipherable, "label.failed_to_decrypt", Colour::error)}},
        RowCase{"not a contact",
                message(ChatMessageStatus::notAContact),
                {row(Icon::none, "label.not_a_contact", Colour::error)}},
        RowCase{"one recipient with counters",
                counted(ChatMessageStatus::sent, 1, 1, 0),
                {row(Icon::delivered, "label.waiting_recipient", Colour::normal)}},
        RowCase{"group sent, counters absent",
                counted(ChatMessageStatus::sent, 5, std::nullopt, std::nullopt),
                {row(Icon::delivered, "label.delivered_to", Colour::normal, std::nullopt, std::pair{0, 5}),
                 row(Icon::read, "label.read_by", Colour::normal, std::nullopt, std::pair{0, 5})}},
        RowCase{"group delivered",
                counted(ChatMessageStatus::delivered, 5, 3, 1),
                {row(Icon::delivered, "label.delivered", Colour::normal, std::nullopt, std::pair{3, 5}),
                 row(Icon::read, "label.read_by", Colour::normal, std::nullopt, std::pair{1, 5})}},
        RowCase{"group read is one row",
                counted(ChatMessageStatus::read, 5, 5, 5),
                {row(Icon::read, "label.read", Colour::normal)}}),
    [](const ::testing::TestParamInfo<RowCase>& info) {
        // GoogleTest accepts only letters, digits and underscores in a test name, so every other
        // character is replaced: "group sent, counters absent" becomes
        // "group_sent__counters_absent". Two case names that differ only in such characters would
        // collide.
        std::string name = info.param.name;
        for (char& ch : name) {
            // The cast is needed because std::isalnum has undefined behaviour for negative values,
            // which a plain char can hold.
            if (!std::isalnum(static_cast<unsigned char>(ch))) {
                ch = '_';
            }
        }
        return name;
    });

TEST(MessageStatusTime, TheServerTimeElseTheDeviceTimeInLocalTime) {
    ChatMessageEntity m;
    m.deviceReceivedAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
    // QDateTime compares moments in time, so this passes whatever the time zone of the result.
    // That the result is in local time is checked separately at the end.
    EXPECT_EQ(messageStatusTime(m), m.deviceReceivedAt.toLocalTime());
    // The server time lies 60 seconds after the device time, so the next check can tell which of
    // the two was taken.
    m.serverReceivedAt = QDateTime::fromMSecsSinceEpoch(1'700'000'060'000, Qt::UTC);
    EXPECT_EQ(messageStatusTime(m).toMSecsSinceEpoch(), 1'700'000'060'000);
    EXPECT_EQ(messageStatusTime(m).timeSpec(), Qt::LocalTime);
}

TEST(MessagePriorityLabel, UnknownTakesTheBarePrefixInBrandBlue) {
    // The key ends with the dot: an unknown priority adds no name to the prefix. The colour is
    // written as ARGB with full opacity.
    EXPECT_EQ(priorityLabel(ChatMessagePriority::unknown),
              (PriorityLabel{QStringLiteral("label.conversation.message.priority."), 0xFF0069A6}));
    EXPECT_EQ(priorityLabel(ChatMessagePriority::urgent),
              (PriorityLabel{QStringLiteral("label.conversation.message.priority.urgent"), 0xFFF80000}));
    // The suffix is "fyi" and not the enumerator's name, so the keys cannot simply be built from
    // the enum names.
    EXPECT_EQ(priorityLabel(ChatMessagePriority::forYouInformation).key,
              QStringLiteral("label.conversation.message.priority.fyi"));
}

// One acknowledge bar to expect. The status matters for incoming messages and the acknowledged
// count for the user's own, as own tells.
struct AckCase {
    const char* name;
    std::optional<ChatMessageAckStatus> status;
    std::optional<std::int64_t> acked;
    bool own;
    AckBar bar;
};

class MessageAckBarTest : public ::testing::TestWithParam<AckCase> {};

TEST_P(MessageAckBarTest, TheBarSaysWhoAcknowledgedAndIgnoresTapsOnceSettled) {
    const AckCase& c = GetParam();
    ChatMessageEntity m;
    m.isAckRequired = true;
    m.ackStatus = c.status;
    m.ackedRecipientCount = c.acked;
    // Every case has five recipients, so the incoming cases also prove that a known total alone
    // puts no counts on the bar.
    m.totalRecipientCount = 5;
    EXPECT_EQ(ackBar(m, c.own), c.bar) << c.name;
}

// The last value of each bar says whether it takes taps. It is false only for the incoming message
// that is already acknowledged; the user's own bars stay tappable, even with the settled icon. For
// an own message a count of 0 gives the awaited bar without numbers, and a count of 2 gives the
// settled one with the pair 2 of 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, MessageAckBarTest,
    ::testing::Values(AckCase{"incoming awaited",
                              ChatMessageAckStatus::awaitingAck,
                              std::nullopt,
                              false,
                              {AckIcon::awaited, QStringLiteral("cta.acknowledge"), std::nullopt, true}},
                      AckCase{"incoming acknowledged",
                              ChatMessageAckStatus::acked,
                              std::nullopt,
                              false,
                              {AckIcon::settled, QStringLiteral("cta.acknowledged"), std::nullopt, false}},
                      AckCase{"own, nobody yet",
                              std::nullopt,
                              0,
                              true,
                              {AckIcon::awaited, QStringLiteral("cta.not_acknowledged"), std::nullopt, true}},
                      AckCase{"own, two of five",
                              ChatMessageAckStatus::none,
                              2,
                              true,
                              {AckIcon::settled, QStringLiteral("cta.acknowledged_by_count_of_total"),
                               std::pair{2, 5}, true}}),
    [](const ::testing::TestParamInfo<AckCase>& info) {
        // The case names contain spaces and commas, which GoogleTest does not allow: "own, two of
        // five" becomes "own__two_of_five".
        std::string name = info.param.name;
        for (char& ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) {
                ch = '_';
            }
        }
        return name;
    });

} // namespace
} // namespace orvo
