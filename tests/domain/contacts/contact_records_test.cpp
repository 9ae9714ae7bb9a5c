/*
 * Checks how contact records are read from JSON and written back as stored text. Small value
 * records share one round-trip helper that compares the written text exactly, so key order and
 * explicit nulls are part of the contract. Null input gives no record, while a missing or mistyped
 * key throws JsonReadError. The user record has its own tests, because it reads the sign-in map
 * and its own output under partly different keys and is lenient about some ids only.
 */
#include "domain/contacts/address.h"
#include "domain/contacts/avatar.h"
#include "domain/contacts/base_orvo_contact.h"
#include "domain/contacts/organization_info.h"
#include "domain/contacts/orvo_user.h"
#include "domain/contacts/parent_group.h"
#include "domain/contacts/participant_extension.h"
#include "domain/contacts/pellary_account.h"
#include "domain/contacts/sip_info.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

Json parsed(const char* text) {
    return json::parse(QString::fromUtf8(text));
}

// Each value record: its map read from `source`, written back as `written`
// (the stored JSON text), and that text read back to the same record.
template <typename R> void expectRoundTrip(const char* source, const R& expected, const char* written) {
    // Puts the source text into a failure message, as many calls share the checks below.
    SCOPED_TRACE(source);
    // An optional result leaves room for null input, which gives no record.
    const std::optional<R> record = R::fromMap(parsed(source));
    // ASSERT leaves only this helper, not the calling test, and it guards the dereferences below.
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(*record, expected);
    // Comparing text rather than parsed JSON makes a changed key order fail.
    EXPECT_EQ(record->toJson().toStdString(), written);
    // toJson must give the same text as dumping toMap, so the two ways of writing cannot drift
    // apart.
    EXPECT_EQ(json::dump(record->toMap()).toStdString(), written);
    // Reads the written form, not the source, because the two may differ in keys, order or number
    // form.
    EXPECT_EQ(R::fromJson(QString::fromUtf8(written)), expected);
}

TEST(ContactRecordsTest, ValueRecordsRoundTripWithKeyOrder) {
    expectRoundTrip<Avatar>(R"({"url":"https://a/1.png","thumbnail_url":"https://a/1t.png"})",
                            Avatar{"https://a/1.png", QString("https://a/1t.png")},
                            R"({"url":"https://a/1.png","thumbnail_url":"https://a/1t.png"})");
    // The older key is read when the new one is absent, and written under the new one.
    expectRoundTrip<Avatar>(R"({"thumb_url":"t","url":"u"})", Avatar{"u", QString("t")},
                            R"({"url":"u","thumbnail_url":"t"})");
    // A missing thumbnail is written as an explicit null instead of being left out.
    expectRoundTrip<Avatar>(R"({"url":"u"})", Avatar{"u", std::nullopt},
                            R"({"url":"u","thumbnail_url":null})");

    // The source keys are in reverse order, which shows that the record and not the input decides
    // the order written.
    expectRoundTrip<Address>(R"({"zip":"02139","state":"MA","city":"Cambridge","address":"1 Main St"})",
                             Address{"1 Main St", "Cambridge", "MA", "02139"},
                             R"({"address":"1 Main St","city":"Cambridge","state":"MA","zip":"02139"})");

    // With a nested "business_address" its parts win, so address becomes "a" and the outer "top"
    // is ignored. npi is still read from the outer map, and the record is written flat.
    expectRoundTrip<OrganizationInfo>(
        R"({"npi":"123","business_address":{"address":"a","city":"c","state":"s","zip":"z"},"address":"top"})",
        OrganizationInfo{"a", "c", "s", "z", QString("123")},
        R"({"address":"a","city":"c","state":"s","zip":"z","npi":"123"})");
    // Without the nested map the parts are read from the top level, so the record can read its own
    // flat output.
    expectRoundTrip<OrganizationInfo>(R"({"address":"a","city":"c","state":"s","zip":"z"})",
                                      OrganizationInfo{"a", "c", "s", "z", std::nullopt},
                                      R"({"address":"a","city":"c","state":"s","zip":"z","npi":null})");

    // An id sent as text is written back as an integer.
    expectRoundTrip<ParentGroup>(R"({"orvo_id":"1234","name":"Cardiology"})",
                                 ParentGroup{1234, std::nullopt, "Cardiology"},
                                 R"({"orvo_id":1234,"name":"Cardiology"})");
    // 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold; through a double
    // it would come back as ...992. The id therefore has to stay an integer all the way. The
    // acronym is written only when present: the case above has no such key at all, unlike the null
    // of npi.
    expectRoundTrip<ParentGroup>(R"({"name":"Cardiology","acronym":"CAR","orvo_id":9007199254740993})",
                                 ParentGroup{9007199254740993, QString("CAR"), "Cardiology"},
                                 R"({"orvo_id":9007199254740993,"acronym":"CAR","name":"Cardiology"})");

    // This id is also accepted as text, "77", and written as the number 77.
    expectRoundTrip<PellaryAccount>(R"({"orvo_id":"77","sip_uri":"sip:77@x","email":"p@x","manager":true})",
                                    PellaryAccount{77, "sip:77@x", "p@x", true},
                                    R"({"orvo_id":77,"sip_uri":"sip:77@x","email":"p@x","manager":true})");

    expectRoundTrip<SipInfo>(R"({"url":"sip.example","transport":"tls","port":5061})",
                             SipInfo{5061, "tls", "sip.example"},
                             R"({"port":5061,"transport":"tls","url":"sip.example"})");
}

// Null means that there is no record and is not an error, whether it comes as a parsed value or as
// text.
TEST(ContactRecordsTest, ValueRecordsAnswerAbsentForNull) {
    EXPECT_EQ(Avatar::fromMap(Json(nullptr)), std::nullopt);
    EXPECT_EQ(Address::fromJson("null"), std::nullopt);
    EXPECT_EQ(OrganizationInfo::fromJson("null"), std::nullopt);
    EXPECT_EQ(ParentGroup::fromJson("null"), std::nullopt);
    EXPECT_EQ(PellaryAccount::fromJson("null"), std::nullopt);
    EXPECT_EQ(SipInfo::fromJson("null"), std::nullopt);
}

TEST(ContactRecordsTest, ValueRecordsRejectMissingOrMistypedKeys) {
    // The reader is a generic parameter because each lambda below has its own type. The text is
    // added to the message to tell the calls apart.
    const auto fails = [](auto read, const char* text) {
        EXPECT_THROW(read(QString::fromUtf8(text)), JsonReadError) << text;
    };
    const auto avatar = [](const QString& t) { return Avatar::fromJson(t); };
    const auto address = [](const QString& t) { return Address::fromJson(t); };
    const auto organization = [](const QString& t) { return OrganizationInfo::fromJson(t); };
    const auto parent = [](const QString& t) { return ParentGroup::fromJson(t); };
    const auto pellary = [](const QString& t) { return PellaryAccount::fromJson(t); };
    const auto sip = [](const QString& t) { return SipInfo::fromJson(t); };

    // Only the thumbnail may be missing; an avatar without a url is refused.
    fails(avatar, R"({"thumbnail_url":"t"})");
    fails(avatar, R"({"url":5})");
    // This is valid JSON but a string instead of an object. The next text is cut off in the
    // middle, and that syntax error has to surface as JsonReadError too.
    fails(avatar, R"("u")");
    fails(avatar, R"({"url":)");
    fails(address, R"({"address":"a","city":"c","state":"s"})");
    // A zip must be text, since a number cannot keep a leading zero: "02139" would turn into 2139.
    fails(address, R"({"address":"a","city":"c","state":"s","zip":2139})");
    // With "business_address" present the parts must be inside it.
    fails(organization, R"({"business_address":{"address":"a"},"city":"c","state":"s","zip":"z"})");
    // npi may be absent, but when present it must be text; it does not get the leniency of the
    // ids.
    fails(organization, R"({"address":"a","city":"c","state":"s","zip":"z","npi":123})");
    // An id may come as text, but the whole text must be an integer. "12a" is not cut to 12, empty
    // text is not 0, and 1.5 in the row after is not rounded.
    fails(parent, R"({"orvo_id":"12a","name":"n"})");
    fails(parent, R"({"orvo_id":"","name":"n"})");
    fails(parent, R"({"orvo_id":1.5,"name":"n"})");
    fails(parent, R"({"name":"n"})");
    // The name is required, while the acronym may be missing.
    fails(parent, R"({"orvo_id":1})");
    fails(pellary, R"({"orvo_id":"x","sip_uri":"s","email":"e","manager":false})");
    // A missing manager flag is an error and does not default to false.
    fails(pellary, R"({"orvo_id":1,"sip_uri":"s","email":"e"})");
    // The port gets no leniency: "5061" as text is refused, unlike an orvo_id sent as text.
    fails(sip, R"({"port":"5061","transport":"tls","url":"u"})");
    fails(sip, R"({"port":5061,"url":"u"})");
}

TEST(ContactRecordsTest, BaseContactComparesIdAndType) {
    // Both parts count: the same id "42" under another type is a different contact.
    const BaseOrvoContact a{"42", OrvoContactType::user};
    EXPECT_EQ(a, (BaseOrvoContact{"42", OrvoContactType::user}));
    EXPECT_NE(a, (BaseOrvoContact{"42", OrvoContactType::messagingGroup}));
    EXPECT_NE(a, (BaseOrvoContact{"43", OrvoContactType::user}));
}

// A sign-in answer with the forms the reader has to cope with: ids as number and as text, the
// avatar under its older thumbnail key, the organization under "organization_name", and a
// public_key that must not be taken over.
constexpr const char* kSignInUser = R"({
    "orvo_id": 1001,
    "chat_user_id": "2002",
    "email": "ann@example.org",
    "first_name": "Ann",
    "middle_name": "B",
    "last_name": "Lee",
    "display_name": "Dr Ann Lee",
    "title": "MD",
    "mobile_number": "+15550100",
    "status": "active",
    "organization_name": "General Hospital",
    "is_setup_completed": true,
    "avatar": {"url": "https://a/ann.png", "thumb_url": "https://a/ann_t.png"},
    "presence_status": "dnd",
    "presence_message": "In surgery",
    "forwarding_orvo_id": "1003",
    "xhash": "abc123",
    "public_key": "ignored"
})";

TEST(OrvoUserTest, ReadsTheSignInUserMap) {
    const OrvoUser user = OrvoUser::fromMap(parsed(kSignInUser));
    EXPECT_EQ(user.orvoId, 1001);
    // Sent as the text "2002" and kept as a number.
    EXPECT_EQ(user.chatUserId, 2002);
    EXPECT_EQ(user.email, "ann@example.org");
    EXPECT_EQ(user.firstName, "Ann");
    EXPECT_EQ(user.middleName, QString("B"));
    EXPECT_EQ(user.lastName, "Lee");
    EXPECT_EQ(user.displayName, QString("Dr Ann Lee"));
    EXPECT_EQ(user.title, "MD");
    EXPECT_EQ(user.mobileNumber, QString("+15550100"));
    EXPECT_EQ(user.status, QString("active"));
    // Read from "organization_name", which is not the key the record writes.
    EXPECT_EQ(user.organization, QString("General Hospital"));
    EXPECT_EQ(user.isSetupCompleted, true);
    EXPECT_EQ(user.avatar, (Avatar{"https://a/ann.png", QString("https://a/ann_t.png")}));
    EXPECT_EQ(user.password, std::nullopt);
    // The map does contain a public_key, yet the field stays absent: the reader does not fill the
    // key pair from the map.
    EXPECT_EQ(user.publicKey, std::nullopt);
    EXPECT_EQ(user.privateKey, std::nullopt);
    EXPECT_EQ(user.presenceStatus, PresenceStatus::dnd);
    EXPECT_EQ(user.presenceMessage, QString("In surgery"));
    EXPECT_EQ(user.forwardingOrvoId, 1003);
    EXPECT_EQ(user.xhash, QString("abc123"));
}

TEST(OrvoUserTest, WritesTheMapInFieldOrderWithoutTheKeyPair) {
    OrvoUser user = OrvoUser::fromMap(parsed(kSignInUser));
    // The key pair is set so that its absence from the text below means something. The password,
    // in contrast, is written.
    user.publicKey = "PUBLIC";
    user.privateKey = "PRIVATE";
    user.password = "pw";
    // The adjacent literals join into one text, so a change in field order or a key added to the
    // output fails here.
    EXPECT_EQ(
        user.toJson().toStdString(),
        R"({"orvo_id":1001,"chat_user_id":2002,"email":"ann@example.org","first_name":"Ann",)"
        R"("middle_name":"B","last_name":"Lee","display_name":"Dr Ann Lee","title":"MD",)"
        R"("mobile_number":"+15550100","status":"active","organization":"General Hospital",)"
        R"("is_setup_completed":true,"avatar":{"url":"https://a/ann.png","thumbnail_url":"https://a/ann_t.png"},)"
        R"("password":"pw","presence_status":"dnd","presence_message":"In surgery",)"
        R"("forwarding_orvo_id":1003,"xhash":"abc123"})");

    // Only the required keys are given. The title may be empty but has to be there.
    const OrvoUser minimal = OrvoUser::fromMap(
        parsed(R"({"orvo_id":"5","email":"e","first_name":"f","last_name":"l","title":""})"));
    // Absent fields are written as null, except the presence status: it has no absent state and is
    // written as "offline".
    EXPECT_EQ(
        minimal.toJson().toStdString(),
        R"({"orvo_id":5,"chat_user_id":null,"email":"e","first_name":"f","middle_name":null,"last_name":"l",)"
        R"("display_name":null,"title":"","mobile_number":null,"status":null,"organization":null,)"
        R"("is_setup_completed":null,"avatar":null,"password":null,"presence_status":"offline",)"
        R"("presence_message":null,"forwarding_orvo_id":null,"xhash":null})");
}

TEST(OrvoUserTest, OwnMapReadsBackWithoutTheOrganization) {
    OrvoUser user = OrvoUser::fromMap(parsed(kSignInUser));
    // Makes sure there is a forwarding id to carry over. The sign-in map sent it as text, but
    // toMap writes a number, so the reader must take both forms.
    ASSERT_EQ(user.forwardingOrvoId, 1003);
    const OrvoUser again = OrvoUser::fromMap(user.toMap());
    // The record writes "organization" but reads "organization_name", so the value is lost on the
    // way back.
    EXPECT_EQ(again.organization, std::nullopt);
    // Apart from the organization, the whole record must survive, so a new field that is written
    // but not read shows up here.
    OrvoUser expected = user;
    expected.organization.reset();
    EXPECT_EQ(again, expected);
}

TEST(OrvoUserTest, LenientIdsAndStrictRequiredFields) {
    // Builds a valid user with one more key. The value is pasted in as raw JSON, so text has to
    // bring its own quotes: "17" gives a number and R"("17")" a string. The joined string lives
    // until parsed returns, which keeps the c_str pointer valid.
    const auto withId = [](const char* key, const char* value) {
        return parsed(
            (std::string(R"({"email":"e","first_name":"f","last_name":"l","title":"t","orvo_id":1,")") + key +
             "\":" + value + "}")
                .c_str());
    };
    // chat_user_id: any value's text; not a number gives absent.
    EXPECT_EQ(OrvoUser::fromMap(withId("chat_user_id", "17")).chatUserId, 17);
    EXPECT_EQ(OrvoUser::fromMap(withId("chat_user_id", R"("17")")).chatUserId, 17);
    EXPECT_EQ(OrvoUser::fromMap(withId("chat_user_id", R"("x")")).chatUserId, std::nullopt);
    EXPECT_EQ(OrvoUser::fromMap(withId("chat_user_id", "true")).chatUserId, std::nullopt);
    EXPECT_EQ(OrvoUser::fromMap(withId("chat_user_id", "null")).chatUserId, std::nullopt);
    // forwarding_orvo_id: a string when present; empty or not a number gives absent.
    EXPECT_EQ(OrvoUser::fromMap(withId("forwarding_orvo_id", R"("")")).forwardingOrvoId, std::nullopt);
    EXPECT_EQ(OrvoUser::fromMap(withId("forwarding_orvo_id", R"("abc")")).forwardingOrvoId, std::nullopt);
    // The number form this record writes itself reads back; other kinds stay errors.
    EXPECT_EQ(OrvoUser::fromMap(withId("forwarding_orvo_id", "1003")).forwardingOrvoId, 1003);
    // The same true under chat_user_id only gives an absent id; here it is an error.
    EXPECT_THROW(OrvoUser::fromMap(withId("forwarding_orvo_id", "true")), JsonReadError);
    // An unknown presence text reads as offline.
    EXPECT_EQ(OrvoUser::fromMap(withId("presence_status", R"("busy")")).presenceStatus,
              PresenceStatus::offline);

    // The rows cover a missing, null, non-numeric or fractional orvo_id, then each other required
    // key left out, then wrong kinds. A bad avatar fails the whole user instead of being dropped,
    // and 1 is not accepted for true.
    for (
        const char* text : {
            R"({"email":"e","first_name":"f","last_name":"l","title":"t"})",
            R"({"orvo_id":null,"email":"e","first_name":"f","last_name":"l","title":"t"})",
            R"({"orvo_id":"x","email":"e","first_name":"f","last_name":"l","title":"t"})",
            R"({"orvo_id":1.5,"email":"e","first_name":"f","last_name":"l","title":"t"})",
            R"({"orvo_id":1,"first_name":"f","last_name":"l","title":"t"})",
            R"({"orvo_id":1,"email":"e","last_name":"l","title":"t"})",
            R"({"orvo_id":1,"email":"e","first_name":"f","title":"t"})",
            R"({"orvo_id":1,"email":"e","first_name":"f","last_name":"l"})",
            R"({"orvo_id":1,"email":"e","first_name":"f","last_name":"l","title":7})",
            R"({"orvo_id":1,"email":"e","first_name":"f","last_name":"l","title":"t","avatar":"u"})",
            R"({"orvo_id":1,"email":"e","first_name":"f","last_name":"l","title":"t","avatar":{}})",
            R"({"orvo_id":1,"email":"e","first_name":"f","last_name":"l","title":"t","is_setup_completed":1})",
        }) {
        EXPECT_THROW(OrvoUser::fromMap(parsed(text)), JsonReadError) << text;
    }
}

// The comma is a separator between two parts that are not empty, so one part alone has none before
// or after it.
TEST(ParticipantExtensionTest, FormattedNameLeavesOutEmptyParts) {
    EXPECT_EQ(ParticipantExtension::formattedName("Ann", "Lee"), "Ann, Lee");
    EXPECT_EQ(ParticipantExtension::formattedName("", "Lee"), "Lee");
    EXPECT_EQ(ParticipantExtension::formattedName("Ann", ""), "Ann");
    EXPECT_EQ(ParticipantExtension::formattedName("", ""), "");
}

} // namespace
} // namespace orvo
