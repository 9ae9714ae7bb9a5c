/*
 * Pins how a call member is read from JSON, written back and printed. Input comes in two shapes, a
 * resource with its values under "attributes" and a flat map, and both end in the same struct. The
 * written text is always the flat shape and is itself valid input, which the round trip relies on.
 * Missing keys take defaults, while values of a wrong type throw JsonReadError.
 */
#include "domain/media/call_member.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Decodes the literal into a QString before parsing, the same text type that toJson returns.
Json callMemberParsed(const char* text) {
    return json::parse(QString::fromUtf8(text));
}

TEST(CallMemberTest, StatusFromStringFallsBackToFailed) {
    using S = CallMemberStatus;
    // Matching is exact: "Joined" differs from "joined" only in case and still ends as failed,
    // just like absent and empty text. Unknown text does not throw here.
    const struct {
        std::optional<QString> text;
        S expected;
    } cases[] = {
        {QString("created"), S::created},   {QString("joined"), S::joined},
        {QString("left"), S::left},         {QString("noanswer"), S::noanswer},
        {QString("declined"), S::declined}, {QString("failed"), S::failed},
        {std::nullopt, S::failed},          {QString("Joined"), S::failed},
        {QString(""), S::failed},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(callMemberStatusStatusFromString(c.text), c.expected)
            << c.text.value_or("<absent>").toStdString();
    }
    const char* names[] = {"created", "joined", "left", "noanswer", "declined", "failed"};
    // Casting 0 to 5 ties the declaration order to the names array, so moving an enumerator breaks
    // this loop even if its name stays.
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(toName(static_cast<S>(i)), names[i]);
        EXPECT_EQ(toString(static_cast<S>(i)), QString("CallMemberStatus.") + names[i]);
    }
}

TEST(CallMemberTest, EmptyMapTakesDefaults) {
    const CallMember member = CallMember::fromMap(Json::object());
    EXPECT_EQ(member, CallMember{});
    EXPECT_EQ(member.orvoId, 0);
    EXPECT_FALSE(member.isInitiator);
    EXPECT_EQ(member.status, CallMemberStatus::failed);
    EXPECT_TRUE(member.fullName.isEmpty());
    EXPECT_TRUE(member.phone.isEmpty());
    EXPECT_EQ(member.avatar, std::nullopt);
    // Absent values are written as explicit nulls instead of being left out, and the key order is
    // part of the compared text.
    EXPECT_EQ(member.toJson().toStdString(),
              R"({"orvo_id":0,"initiator":false,"created_at":null,"accepted_at":null,"requested_at":null,)"
              R"("joined_at":null,"left_at":null,"deleted_at":null,"status":"failed","full_name":"",)"
              R"("avatar":null,"phone_number":""})");
}

TEST(CallMemberTest, ResourceAndFlatFormsReadTheSameMember) {
    const char* resource = R"({"id":"p1","type":"participant","attributes":{
        "phone_number":"+15550100","full_name":"Ann Lee","status":"joined","initiator":true,
        "orvo_id":1001,"created_at":"2024-03-01T10:00:00Z","joined_at":"2024-03-01T10:00:05Z",
        "avatar":{"url":"u","thumb_url":"t"}}})";
    const CallMember member = CallMember::fromMap(callMemberParsed(resource));
    // The id comes from "orvo_id" inside the attributes; the outer "p1" plays no part in it.
    EXPECT_EQ(member.orvoId, 1001);
    EXPECT_TRUE(member.isInitiator);
    EXPECT_EQ(member.createdAt, QString("2024-03-01T10:00:00Z"));
    EXPECT_EQ(member.joinedAt, QString("2024-03-01T10:00:05Z"));
    EXPECT_EQ(member.acceptedAt, std::nullopt);
    EXPECT_EQ(member.status, CallMemberStatus::joined);
    EXPECT_EQ(member.fullName, "Ann Lee");
    EXPECT_EQ(member.avatar, (Avatar{"u", QString("t")}));
    EXPECT_EQ(member.phone, "+15550100");

    const QString written = member.toJson();
    // The thumbnail is read from "thumb_url" but written as "thumbnail_url".
    EXPECT_EQ(written.toStdString(),
              R"({"orvo_id":1001,"initiator":true,"created_at":"2024-03-01T10:00:00Z","accepted_at":null,)"
              R"("requested_at":null,"joined_at":"2024-03-01T10:00:05Z","left_at":null,"deleted_at":null,)"
              R"("status":"joined","full_name":"Ann Lee","avatar":{"url":"u","thumbnail_url":"t"},)"
              R"("phone_number":"+15550100"})");
    // The stored participants column reads back to the same member.
    EXPECT_EQ(CallMember::fromMap(json::parse(written)), member);
}

TEST(CallMemberTest, IdFormsDifferBetweenShapes) {
    // The flat form takes any number and cuts off the fraction.
    EXPECT_EQ(CallMember::fromMap(callMemberParsed(R"({"orvo_id":12.9})")).orvoId, 12);
    // The cut goes towards zero: -3.5 becomes -3, where rounding down would give -4.
    EXPECT_EQ(CallMember::fromMap(callMemberParsed(R"({"orvo_id":-3.5})")).orvoId, -3);
    // This is 2^53 + 1, which a double cannot hold, so an integer id must not pass through
    // floating point on its way in.
    EXPECT_EQ(CallMember::fromMap(callMemberParsed(R"({"orvo_id":9007199254740993})")).orvoId,
              9007199254740993);
    // The resource form wants an integer.
    EXPECT_EQ(CallMember::fromMap(callMemberParsed(R"({"attributes":{"orvo_id":12}})")).orvoId, 12);
    EXPECT_THROW(CallMember::fromMap(callMemberParsed(R"({"attributes":{"orvo_id":12.9}})")), JsonReadError);

    // A present value of the wrong kind is an error even where a missing key would get a default.
    // 1e300 is a number but far beyond 64 bits, an avatar needs its url, and a null "attributes"
    // is not treated as the flat form.
    for (const char* text : {
             R"({"orvo_id":"12"})",
             R"({"orvo_id":1e300})",
             R"({"initiator":"yes"})",
             R"({"status":3})",
             R"({"full_name":null,"joined_at":5})",
             R"({"avatar":{"thumb_url":"t"}})",
             R"({"attributes":null})",
             R"([])",
         }) {
        EXPECT_THROW(CallMember::fromMap(callMemberParsed(text)), JsonReadError) << text;
    }
}

TEST(CallMemberTest, TextForm) {
    CallMember member;
    member.orvoId = 7;
    member.isInitiator = true;
    member.joinedAt = "2024-03-01T10:00:05Z";
    member.status = CallMemberStatus::joined;
    member.fullName = "Ann Lee";
    member.phone = "+15550100";
    // The avatar is set, yet the expected text has no avatar entry, so toString leaves it out.
    member.avatar = Avatar{"u", std::nullopt};
    EXPECT_EQ(
        member.toString().toStdString(),
        "CallMember(orvoId: 7, isInitiator: true, createdAt: null, acceptedAt: null, requestedAt: null, "
        "joinedAt: 2024-03-01T10:00:05Z, leftAt: null, deletedAt: null, status: CallMemberStatus.joined, "
        "fullName: Ann Lee, phone: +15550100)");
}

} // namespace
} // namespace orvo
