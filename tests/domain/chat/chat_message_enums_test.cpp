/*
 * Pins the numbers, names, wire strings and ordering rules of the chat message enums, so that a
 * change to any of them fails a test. Table checks come first and fix each enumerator's index and
 * texts. The parser tests that follow rely on those texts: they feed wire strings, names or
 * indices back in and check what is accepted, what comes back as absent and what raises an
 * argument error. The last tests cover the status predicates, the status lists and a ranking of
 * MessageStatus that is independent of its stored numbers.
 */
#include "domain/chat/chat_message_ack_status.h"
#include "domain/chat/chat_message_payload_type.h"
#include "domain/chat/chat_message_priority.h"
#include "domain/chat/chat_message_status.h"
#include "domain/chat/chat_message_type.h"
#include "domain/chat/message_status.h"
#include "domain/enum_table.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::argumentErrorOf;
using test::expectEnumTable;

// A row holds the enumerator, its integer index and its name. Rows of the three enums that travel
// as text add a fourth column with the wire string, which may differ from the name or be empty.
TEST(ChatMessageEnumsTest, StoredIndicesNamesAndWireStrings) {
    using S = ChatMessageStatus;
    // These indices are the numbers chatMessageStatusFromIndex accepts, so 0 must stay
    // permanentError and 13 notAContact. Inserting an enumerator anywhere but at the end would
    // shift the later ones and change the meaning of numbers already stored.
    expectEnumTable<S>("ChatMessageStatus", {
                                                {S::permanentError, 0, "permanentError"},
                                                {S::temporaryError, 1, "temporaryError"},
                                                {S::pending, 2, "pending"},
                                                {S::sending, 3, "sending"},
                                                {S::sent, 4, "sent"},
                                                {S::delivered, 5, "delivered"},
                                                {S::read, 6, "read"},
                                                {S::received, 7, "received"},
                                                {S::synced, 8, "synced"},
                                                {S::recalled, 9, "recalled"},
                                                {S::deleted, 10, "deleted"},
                                                {S::failedToSendAttachment, 11, "failedToSendAttachment"},
                                                {S::failedToDecrypt, 12, "failedToDecrypt"},
                                                {S::notAContact, 13, "notAContact"},
                                            });
    using M = MessageStatus;
    // Many names also occur in ChatMessageStatus, but the numbers differ: sent is 4 there and 11
    // here, read is 6 there and 7 here. An integer taken from one enum therefore must not be cast
    // to the other.
    expectEnumTable<M>("MessageStatus",
                       {
                           {M::textFromServer, 0, "textFromServer"},
                           {M::none, 1, "none"},
                           {M::created, 2, "created"},
                           {M::sending, 3, "sending"},
                           {M::received, 4, "received"},
                           {M::ackSending, 5, "ackSending"},
                           {M::ackReceived, 6, "ackReceived"},
                           {M::read, 7, "read"},
                           {M::ackSentToServer, 8, "ackSentToServer"},
                           {M::ackDelivered, 9, "ackDelivered"},
                           {M::ackSynced, 10, "ackSynced"},
                           {M::sent, 11, "sent"},
                           {M::receivedByAnotherDevice, 12, "receivedByAnotherDevice"},
                           {M::recalled, 13, "recalled"},
                           {M::sentToPellary, 14, "sentToPellary"},
                           {M::pushNotificationSentByServer, 15, "pushNotificationSentByServer"},
                           {M::deleted, 16, "deleted"},
                           {M::delivered, 17, "delivered"},
                           {M::pending, 18, "pending"},
                           {M::userLoggedOut, 19, "userLoggedOut"},
                           {M::synced, 20, "synced"},
                           {M::messageTooBig, 21, "messageTooBig"},
                           {M::recipientStatus, 22, "recipientStatus"},
                           {M::deletedByRetention, 23, "deletedByRetention"},
                       });
    using P = ChatMessagePriority;
    // Two priorities have a wire string unlike their name: forYouInformation travels as "fyi" and
    // asSoonAsPossible as "asap". Only unknown has an empty wire string, which is why it can still
    // be read back without ambiguity.
    expectEnumTable<P>("ChatMessagePriority", {
                                                  {P::unknown, 0, "unknown", ""},
                                                  {P::normal, 1, "normal", "normal"},
                                                  {P::forYouInformation, 2, "forYouInformation", "fyi"},
                                                  {P::asSoonAsPossible, 3, "asSoonAsPossible", "asap"},
                                                  {P::urgent, 4, "urgent", "urgent"},
                                              });
    using T = ChatMessagePayloadType;
    // Both none and unknown write an empty string, so that difference is lost on the wire. The
    // audio entry is named "audio" but written as "audio_message", and the payload parser accepts
    // only the latter.
    expectEnumTable<T>("ChatMessagePayloadType",
                       {
                           {T::none, 0, "none", ""},
                           {T::unknown, 1, "unknown", ""},
                           {T::contact, 2, "contact", "contact"},
                           {T::location, 3, "location", "location"},
                           {T::quotedMessage, 4, "quotedMessage", "quoted_message"},
                           {T::audio, 5, "audio", "audio_message"},
                           {T::unprocessedMessage, 6, "unprocessedMessage", "unprocessed_message"},
                       });
    using Y = ChatMessageType;
    // Here unknown and regular share the empty wire string, and the parser settles the tie in
    // favour of regular. A type of unknown that is written and read again therefore comes back as
    // regular.
    expectEnumTable<Y>("ChatMessageType", {
                                              {Y::unknown, 0, "unknown", ""},
                                              {Y::regular, 1, "regular", ""},
                                              {Y::event, 2, "event", "event"},
                                          });
    using A = ChatMessageAckStatus;
    expectEnumTable<A>("ChatMessageAckStatus", {
                                                   {A::none, 0, "none"},
                                                   {A::awaitingAck, 1, "awaitingAck"},
                                                   {A::acked, 2, "acked"},
                                               });
}

// Covers the strict parser: text that matches no wire string raises an argument error instead of
// falling back to unknown.
TEST(ChatMessageEnumsTest, PriorityParserReadsWireStringsAndRejectsOthers) {
    for (const ChatMessagePriority value :
         {ChatMessagePriority::unknown, ChatMessagePriority::normal, ChatMessagePriority::forYouInformation,
          ChatMessagePriority::asSoonAsPossible, ChatMessagePriority::urgent}) {
        // Round trip through the wire form, for example asSoonAsPossible to "asap" and back. The
        // unknown value goes through the empty string, so the parser has to accept empty text.
        EXPECT_EQ(chatMessagePriorityFrom(toWire(value)), value);
    }
    // Matching is case-sensitive, and the error quotes the input exactly as it was given.
    EXPECT_EQ(argumentErrorOf([] { chatMessagePriorityFrom("URGENT"); }),
              "Could not convert \"URGENT\" to ChatMessagePriority");
    // An enumerator name is not accepted in place of its wire string; this priority is only read
    // from "fyi".
    EXPECT_EQ(argumentErrorOf([] { chatMessagePriorityFrom("forYouInformation"); }),
              "Could not convert \"forYouInformation\" to ChatMessagePriority");
}

// Unlike the priority and message type parsers, this one reports unmatched text by returning an
// empty optional, so callers have to handle the absent result rather than an exception.
TEST(ChatMessageEnumsTest, PayloadTypeParserAnswersAbsentForUnknownText) {
    using T = ChatMessagePayloadType;
    // Empty text and absent text are separate cases: an empty string gives none, while nullopt
    // gives nullopt. The last two rows show that a name ("audio") and a different case ("Contact")
    // find no match.
    const struct {
        std::optional<QString> text;
        std::optional<T> expected;
    } cases[] = {
        {QString(""), T::none},
        {QString("contact"), T::contact},
        {QString("location"), T::location},
        {QString("quoted_message"), T::quotedMessage},
        {QString("audio_message"), T::audio},
        {QString("unprocessed_message"), T::unprocessedMessage},
        {std::nullopt, std::nullopt},
        {QString("audio"), std::nullopt},
        {QString("Contact"), std::nullopt},
    };
    for (const auto& c : cases) {
        // The placeholder label keeps a failure in the absent row distinguishable from one in the
        // empty-string row.
        SCOPED_TRACE(c.text.value_or("<absent>").toStdString());
        EXPECT_EQ(chatMessagePayloadTypeFrom(c.text), c.expected);
    }
    // Both empty-string values read back as none.
    EXPECT_EQ(chatMessagePayloadTypeFrom(toWire(T::unknown)), T::none);
}

// Absent and empty text both mean a regular message, whereas other unmatched text is an error.
// Callers can pass an optional field straight through without checking it first.
TEST(ChatMessageEnumsTest, MessageTypeParserDefaultsToRegularAndRejectsOthers) {
    EXPECT_EQ(chatMessageTypeFrom(std::nullopt), ChatMessageType::regular);
    EXPECT_EQ(chatMessageTypeFrom(QString("")), ChatMessageType::regular);
    EXPECT_EQ(chatMessageTypeFrom(QString("event")), ChatMessageType::event);
    // The name "regular" is refused because that type's wire string is empty; it is expressed by
    // leaving the text out or blank.
    EXPECT_EQ(argumentErrorOf([] { chatMessageTypeFrom(QString("regular")); }),
              "Could not convert \"regular\" to ChatMessageType");
    EXPECT_EQ(argumentErrorOf([] { chatMessageTypeFrom(QString("Event")); }),
              "Could not convert \"Event\" to ChatMessageType");
}

// Lookup goes by enumerator name, not wire string, and a miss gives nullopt. A different case or
// an empty string counts as a miss.
TEST(ChatMessageEnumsTest, StatusFromNameIsExactAndNeverThrows) {
    EXPECT_EQ(chatMessageStatusFromName("sent"), ChatMessageStatus::sent);
    EXPECT_EQ(chatMessageStatusFromName("notAContact"), ChatMessageStatus::notAContact);
    EXPECT_EQ(chatMessageStatusFromName("Sent"), std::nullopt);
    EXPECT_EQ(chatMessageStatusFromName(""), std::nullopt);
    // A deletedByRetention log text names the previous status and reads back.
    for (int i = 0; i < 14; ++i) {
        // The cast is valid because the indices run from 0 to 13 without gaps. The loop bound has
        // to grow with the enum, or a new status would not be covered here.
        const auto status = static_cast<ChatMessageStatus>(i);
        EXPECT_EQ(chatMessageStatusFromName(toName(status)), status);
    }
}

// Checks both ends of the valid range, 0 and 13, and the nearest values outside it. Unlike the
// lookup by name, a bad index raises an argument error.
TEST(ChatMessageEnumsTest, StatusFromIndexRejectsAbsentAndOutOfRange) {
    EXPECT_EQ(chatMessageStatusFromIndex(0), ChatMessageStatus::permanentError);
    EXPECT_EQ(chatMessageStatusFromIndex(13), ChatMessageStatus::notAContact);
    EXPECT_EQ(argumentErrorOf([] { chatMessageStatusFromIndex(14); }),
              "Invalid index value: 14 for ChatMessageStatus");
    // An absent index is an error too, and the message prints it as "null" where a number would
    // otherwise stand.
    EXPECT_EQ(argumentErrorOf([] { chatMessageStatusFromIndex(std::nullopt); }),
              "Invalid index value: null for ChatMessageStatus");
    EXPECT_EQ(argumentErrorOf([] { chatMessageStatusFromIndex(-1); }),
              "Invalid index value: -1 for ChatMessageStatus");
}

TEST(ChatMessageEnumsTest, StatusPredicates) {
    using S = ChatMessageStatus;
    // Columns: resend, notSentYet, failedToSend, deletedRecalledFailed, notRecalled, countable, canBeRead.
    const struct {
        S status;
        // Positions follow the column comment above and the order of the checks in the loop below;
        // a new predicate needs its flag at the same place in every row. The two error rows show
        // the finest distinction: both failed to send, but only temporaryError can be resent and
        // still counts as not sent yet.
        bool flags[7];
    } cases[] = {
        {S::permanentError, {false, false, true, true, true, false, true}},
        {S::temporaryError, {true, true, true, true, true, false, true}},
        {S::pending, {false, true, false, false, true, false, true}},
        {S::sending, {false, true, false, false, true, false, true}},
        {S::sent, {false, false, false, false, true, true, true}},
        {S::delivered, {false, false, false, false, true, true, true}},
        {S::read, {false, false, false, false, true, true, true}},
        {S::received, {false, false, false, false, true, false, true}},
        {S::synced, {false, false, false, false, true, false, true}},
        {S::recalled, {false, false, false, true, false, false, false}},
        {S::deleted, {false, false, false, true, true, false, false}},
        {S::failedToSendAttachment, {true, true, true, true, true, false, true}},
        {S::failedToDecrypt, {false, false, false, false, true, false, false}},
        {S::notAContact, {false, false, false, false, true, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(toName(c.status).toStdString());
        EXPECT_EQ(isFailedButCouldBeResend(c.status), c.flags[0]);
        EXPECT_EQ(isNotSentYet(c.status), c.flags[1]);
        EXPECT_EQ(isFailedToSend(c.status), c.flags[2]);
        // Despite the word failed, this is false for failedToDecrypt and notAContact; it covers
        // recalled, deleted and the three statuses that isFailedToSend accepts.
        EXPECT_EQ(isDeletedRecalledFailed(c.status), c.flags[3]);
        EXPECT_EQ(isNotRecalled(c.status), c.flags[4]);
        // Only sent, delivered and read are countable. The received and synced statuses are not,
        // although they can be read.
        EXPECT_EQ(isCountable(c.status), c.flags[5]);
        EXPECT_EQ(canBeRead(c.status), c.flags[6]);
    }
}

TEST(ChatMessageEnumsTest, StatusListsKeepIndexOrder) {
    using S = ChatMessageStatus;
    const QList<S> withoutDeleted = chatMessageStatusWithoutDeleted();
    // All 14 statuses minus deleted. Together with the sort check below, this guards both the
    // content and the order of the list.
    EXPECT_EQ(withoutDeleted.size(), 13);
    EXPECT_FALSE(withoutDeleted.contains(S::deleted));
    EXPECT_TRUE(std::is_sorted(withoutDeleted.begin(), withoutDeleted.end()));
    // List equality depends on order. These ten entries are the rows for which canBeRead is true
    // in the predicate test, so the list and the predicate have to change together.
    EXPECT_EQ(chatMessageStatusCanBeReadList(),
              (QList<S>{S::permanentError, S::temporaryError, S::pending, S::sending, S::sent, S::delivered,
                        S::read, S::received, S::synced, S::failedToSendAttachment}));
    EXPECT_EQ(chatMessageStatusNormalMessageStatuses(),
              (QList<S>{S::sent, S::delivered, S::read, S::received, S::synced}));
}

// A positive result means the first status ranks higher. Comparing stored numbers would give wrong
// answers: read is stored at 7 and delivered at 17, yet read outranks delivered.
TEST(ChatMessageEnumsTest, PrecedenceDiffersFromStorageOrder) {
    using M = MessageStatus;
    EXPECT_GT(compareByPriority(M::read, M::delivered), 0);
    EXPECT_LT(compareByPriority(M::textFromServer, M::received), 0);
    EXPECT_GT(compareByPriority(M::deleted, M::ackSynced), 0);
    EXPECT_EQ(compareByPriority(M::sent, M::sent), 0);
    // sent is stored at 11 but ranks fifth, below synced (stored at 20) and above pending (18).
    EXPECT_LT(compareByPriority(M::sent, M::synced), 0);
    EXPECT_GT(compareByPriority(M::sent, M::pending), 0);

    // Lists all 24 statuses from lowest to highest rank, so the array position is the expected
    // rank. A new MessageStatus needs a place here as well as in the index table.
    const M precedence[] = {M::none,
                            M::created,
                            M::pending,
                            M::sending,
                            M::sent,
                            M::sentToPellary,
                            M::pushNotificationSentByServer,
                            M::synced,
                            M::recipientStatus,
                            M::textFromServer,
                            M::received,
                            M::receivedByAnotherDevice,
                            M::delivered,
                            M::read,
                            M::ackSending,
                            M::ackSentToServer,
                            M::ackReceived,
                            M::ackDelivered,
                            M::ackSynced,
                            M::recalled,
                            M::deleted,
                            M::userLoggedOut,
                            M::messageTooBig,
                            M::deletedByRetention};
    for (std::size_t i = 0; i < std::size(precedence); ++i) {
        for (std::size_t j = 0; j < std::size(precedence); ++j) {
            // Every ordered pair is compared, including each status with itself, and the result
            // must be exactly -1, 0 or 1. For sent at position 4 and synced at position 7, the
            // expected value is -1, and 1 with the arguments swapped.
            const int expected = i < j ? -1 : (i > j ? 1 : 0);
            EXPECT_EQ(compareByPriority(precedence[i], precedence[j]), expected)
                << toName(precedence[i]).toStdString() << " vs " << toName(precedence[j]).toStdString();
        }
    }
    // This order follows neither the stored numbers (17, 7, 22, 6) nor the ranking above, so
    // sorting the list would break the check.
    EXPECT_EQ(messageStatusTotalRecipientCountChangeStatuses(),
              (QList<M>{M::delivered, M::read, M::recipientStatus, M::ackReceived}));
}

} // namespace
} // namespace orvo
