/*
 * Pins how location and audio payloads turn into JSON text, what a reload result concludes from
 * its two lists, and how a push message is read from a map. Location coordinates travel as decimal
 * text, so a payload goes out through toPayloadJson and must come back equal through fromJson.
 * Input of the wrong shape or range has to end in JsonReadError rather than in a half-filled
 * record.
 */
#include "domain/chat/message_payload.h"
#include "domain/chat/push_viva_dodu_message.h"
#include "domain/chat/reload_messages_result.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

TEST(MessageRecordsTest, LocationPayloadWritesShortestDecimalTextsAndReadsBack) {
    const LocationMessagePayload location(40.5, -3.0);
    // A whole number keeps its ".0", so -3.0 is written as "-3.0" and not "-3". A missing
    // description is written as null, not left out.
    EXPECT_EQ(location.toPayloadJson(), QStringLiteral(R"({"lat":"40.5","lng":"-3.0","description":null})"));
    EXPECT_EQ(LocationMessagePayload::fromJson(location.toPayloadJson()), location);
    EXPECT_EQ(location.messagePayloadType(), ChatMessagePayloadType::location);

    // In doubles 0.1 + 0.2 is not 0.3, and 17 digits are the shortest text that reads back to the
    // same value. The int 12 becomes a double and is written as "12.0".
    const LocationMessagePayload described(0.1 + 0.2, 12, QStringLiteral("Ward 7"));
    EXPECT_EQ(described.toPayloadJson(),
              QStringLiteral(R"({"lat":"0.30000000000000004","lng":"12.0","description":"Ward 7"})"));
    EXPECT_EQ(LocationMessagePayload::fromJson(described.toPayloadJson()), described);
}

TEST(MessageRecordsTest, LocationPayloadRejectsMissingNonTextNonNumericOrImpossibleCoordinates) {
    // The rows in turn: no lat, a JSON number where text is required, text that is no number,
    // non-finite values, then a latitude above 90 and a longitude below -180.
    for (const char* text :
         {R"({"lng":"1.0"})", R"({"lat":1.0,"lng":"1.0"})", R"({"lat":"north","lng":"1.0"})",
          R"({"lat":"nan","lng":"inf"})", R"({"lat":"1.0","lng":"-inf"})", R"({"lat":"90.5","lng":"1.0"})",
          R"({"lat":"1.0","lng":"-180.01"})"}) {
        EXPECT_THROW(LocationMessagePayload::fromJson(QString::fromUtf8(text)), JsonReadError) << text;
    }
    // The limits themselves are valid, so the range check has to include both ends.
    const LocationMessagePayload edge =
        LocationMessagePayload::fromJson(QStringLiteral(R"({"lat":"-90.0","lng":"180.0"})"));
    EXPECT_EQ(edge.lat, -90.0);
    EXPECT_EQ(edge.lng, 180.0);
}

TEST(MessageRecordsTest, AudioPayloadsAreEqualAndWriteNull) {
    EXPECT_EQ(AudioMessagePayload(), AudioMessagePayload::instance());
    EXPECT_EQ(AudioMessagePayload::instance().toPayloadJson(), QStringLiteral("null"));
    EXPECT_EQ(AudioMessagePayload::instance().messagePayloadType(), ChatMessagePayloadType::audio);
}

TEST(MessageRecordsTest, ReloadResultProperties) {
    // With nothing failed there is nothing left over, which counts as all reloaded. An empty
    // reloaded list alone must therefore not be taken as a failure.
    const ReloadMessagesResult empty;
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_TRUE(empty.reloadedAllMessages());
    EXPECT_FALSE(empty.reloadedSomeMessages());
    EXPECT_FALSE(empty.reloadFailed());

    // Three failed and one came back, so 3 - 1 = 2 are left.
    const ReloadMessagesResult partly{{"a", "b", "c"}, {"a"}};
    EXPECT_TRUE(partly.reloadedSomeMessages());
    EXPECT_FALSE(partly.reloadedAllMessages());
    EXPECT_EQ(partly.leftUnprocessed(), 2);
    EXPECT_EQ(partly.toString(),
              QStringLiteral("ReloadMessagesResult(failedMessages: [a, b, c], reloadedMessages: [a])"));

    const ReloadMessagesResult failed{{"a"}, {}};
    EXPECT_TRUE(failed.reloadFailed());
}

TEST(MessageRecordsTest, PushMessageReadsWithDefaultsAndRejectsBadShapes) {
    const PushVivaDoduMessage push = PushVivaDoduMessage::fromMap(json::parse(
        QStringLiteral(R"({"message":"{}","xHash":"h","xHeaders":{"X-a":"1"},"deviceReceivedAt":1000})")));
    EXPECT_EQ(push.message, QStringLiteral("{}"));
    // The map has no callId, and the record answers with an empty string instead of an error.
    EXPECT_EQ(push.callId, QString());
    EXPECT_EQ(push.xHeaders.value(QStringLiteral("X-a")), QStringLiteral("1"));
    // The time arrives as milliseconds since the epoch, and the record holds it as local time.
    EXPECT_EQ(push.deviceReceivedAt.toMSecsSinceEpoch(), 1000);
    EXPECT_EQ(push.deviceReceivedAt.timeSpec(), Qt::LocalTime);
    // The text leaves out deviceReceivedAt, and the absent ids show up as empty strings.
    EXPECT_EQ(
        push.toString(),
        QStringLiteral(
            R"({"message":"{}","xHash":"h","callId":"","pushId":"","fromUser":"","toUser":"","xHeaders":{"X-a":"1"}})"));

    // Here the headers are a list instead of a map; in the case after it the time is text instead
    // of a number.
    EXPECT_THROW(
        PushVivaDoduMessage::fromMap(json::parse(QStringLiteral(R"({"xHeaders":[],"deviceReceivedAt":1})"))),
        JsonReadError);
    EXPECT_THROW(PushVivaDoduMessage::fromMap(
                     json::parse(QStringLiteral(R"({"xHeaders":{},"deviceReceivedAt":"soon"})"))),
                 JsonReadError);
}

} // namespace
} // namespace orvo
