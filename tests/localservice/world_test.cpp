// The organisation the run seeds (--world), read back through the REST side the way the client
// reads it.
#include "api/http/http_error.h"
#include "database/entities/group_entities.h"
#include "database/entities/individual_entity.h"
#include "domain/config/config_data.h"
#include "domain/contacts/orvo_user.h"
#include "domain/settings/security_settings_bean.h"
#include "foundation/crypto/crypto_util.h"
#include "localservice/rest_session.h"
#include "support/local_service.h"
#include "support/test_support.h"

#include <QDateTime>

#include <algorithm>

#include <gtest/gtest.h>

#include <map>

namespace orvo {
namespace {

// Each test builds its own LocalService from these settings, so a presence set, a group joined or
// a conversation flagged in one test is made on that test's instance alone.
const test::LocalService::Settings kWorld{.world = true};

// Each colleague signs in with the printed e-mail and password, and is found by id (a
// conversation's contact) and in the others' directory pages (Contacts) by name and profession,
// with a picture the service serves.
TEST(World, ColleaguesSignInAndAreFoundByIdAndByName) {
    test::LocalService service(kWorld);
    // These values must agree with the organisation the service seeds. The ids are not consecutive
    // (1002 is followed by 1004), so they are written out rather than counted.
    const struct {
        qint64 id;
        const char* email;
        const char* password;
        const char* name;
        const char* profession;
    } colleagues[] = {{1001, "alice@orvo.test", "alice-Password-1", "Alice Archer", "Nurse"},
                      {1002, "bob@orvo.test", "bob-Password-2", "Bob Baker", "Physician"},
                      {1004, "carol@orvo.test", "carol-Password-4", "Carol Chen", "Pharmacist"},
                      {1005, "dan@orvo.test", "dan-Password-5", "Dan Dorsey", "Radiologist"},
                      {1006, "erin@orvo.test", "erin-Password-6", "Erin Evans", "Ward clerk"}};
    // An ASSERT that fails inside this loop returns from the whole test, so the colleagues after
    // the failing one are not checked. The trace puts the e-mail in the failure text to show which
    // row it was.
    for (const auto& colleague : colleagues) {
        SCOPED_TRACE(colleague.email);
        test::RestSession session(service, QString::fromLatin1(colleague.email),
                                  QString::fromLatin1(colleague.password));

        // Each colleague asks for his or her own record here, with his or her own session. The
        // other direction, a colleague seen by somebody else, is covered by the directory page
        // further down and by the presence test.
        const HttpResponse byId = session.call(
            QStringLiteral("GET"), QStringLiteral("/contacts/get_entity_info/%1").arg(colleague.id));
        ASSERT_EQ(byId.statusCode, 200);
        // The answer goes through the client's own mapping instead of being compared as raw JSON,
        // so a field the service names differently from what the client expects shows up as a
        // wrong or empty value.
        const IndividualEntity entry = IndividualEntity::fromMap(json::requireObject(*byId.json(), "data"));
        EXPECT_EQ(entry.formattedName(), QString::fromLatin1(colleague.name));
        EXPECT_EQ(entry.profession, QString::fromLatin1(colleague.profession));
        EXPECT_EQ(entry.email, QString::fromLatin1(colleague.email));
        // The avatar may be absent, so it has to be asserted before its url is read through the
        // arrow on the next lines.
        ASSERT_TRUE(entry.avatar);
        const QString picturePath = QStringLiteral("/avatars/%1.png").arg(colleague.id);
        // The url is absolute: for Alice it is the service's origin followed by /avatars/1001.png.
        EXPECT_EQ(entry.avatar->url, service.origin() + picturePath);
        // This session is given no e-mail or password, and its base URL is replaced by the bare
        // origin, because the picture's path hangs directly off the origin. The signed-in session
        // keeps its own base URL for the calls that follow.
        test::RestSession pictures(service);
        pictures.http.baseOptions()->baseUrl = service.origin();
        const HttpResponse picture =
            pictures.call(QStringLiteral("GET"), picturePath, std::nullopt, ResponseType::bytes);
        ASSERT_EQ(picture.statusCode, 200);
        // Asking for bytes should leave a QByteArray in the variant. The alternative is checked
        // first because std::get throws when the variant holds another one.
        ASSERT_TRUE(std::holds_alternative<QByteArray>(picture.data));
        // A PNG file opens with the byte 0x89 and the letters PNG. The escape ends before the P,
        // which is not a hexadecimal digit.
        EXPECT_TRUE(std::get<QByteArray>(picture.data).startsWith("\x89PNG"));

        const HttpResponse page = session.call(
            QStringLiteral("GET"),
            QStringLiteral("/profile/paginated_contacts?orvo_id=%1&page=1&per_page=50").arg(colleague.id));
        ASSERT_EQ(page.statusCode, 200);
        QStringList names;
        for (const Json& row : json::requireArray(*page.json(), "data")) {
            names << IndividualEntity::fromMap(row).formattedName();
        }
        // Five colleagues less the one who asks leaves four, and a page of 50 holds them all, so
        // one request is enough. The check after it makes sure the one left out is the asker and
        // not somebody else.
        EXPECT_EQ(names.size(), 4);
        EXPECT_FALSE(names.contains(QString::fromLatin1(colleague.name)));
    }
}

// Every feature switch the client reads is on, Add contact is allowed, the on-call group has a
// rota, and Alice's visits are today's.
TEST(World, SwitchesEveryFeatureOnAndPlansTheDay) {
    test::LocalService service(kWorld);
    test::RestSession alice(service, QStringLiteral("alice@orvo.test"), QStringLiteral("alice-Password-1"));

    const HttpResponse config =
        alice.call(QStringLiteral("POST"), QStringLiteral("/ami_orvo_user"), Json{{"orvo_id", 1001}});
    ASSERT_EQ(config.statusCode, 200);
    const ConfigData data = ConfigData::fromMap(*config.json());
    ASSERT_TRUE(data.featuresInfo);
    // The switches are walked by name from the map the entity writes, so one added to that map
    // later is checked here without a change to the test.
    const Json switches = data.featuresInfo->toMap();
    for (const auto& [name, on] : switches.items()) {
        // EXPECT lets the loop go on, so a single run names every switch that is off. The
        // comparison is with a JSON true, so a null, a number or a string fails as well.
        EXPECT_EQ(on, true) << name;
    }

    const HttpResponse policy = alice.call(QStringLiteral("GET"), QStringLiteral("/security_settings"));
    ASSERT_EQ(policy.statusCode, 200);
    EXPECT_TRUE(SecuritySettingsBean::fromMap(json::requireObject(*policy.json(), "data")).personalContacts);

    const HttpResponse onCall = alice.call(QStringLiteral("GET"), QStringLiteral("/oncall/groups"));
    ASSERT_EQ(onCall.statusCode, 200);
    // The size is asserted before the first element is taken, since index 0 of an empty array
    // would not be valid.
    ASSERT_EQ(json::requireArray(*onCall.json(), "data").size(), 1u);
    const OnCallGroupEntity group = OnCallGroupEntity::fromMap(json::requireArray(*onCall.json(), "data")[0]);
    // The comparison depends on order as well as content: Alice, Bob and Dan, in that order.
    EXPECT_EQ(group.members, (std::vector<std::int64_t>{1001, 1002, 1005}));
    EXPECT_TRUE(group.canGroupMessage);
    ASSERT_EQ(group.shifts.size(), 2u);
    EXPECT_EQ(group.shifts[0].primaryMembers, QList<qint64>{1002});
    // A shift's schedules are optional, so their presence is asserted before the count of seven is
    // read through the arrow.
    ASSERT_TRUE(group.shifts[0].schedules);
    EXPECT_EQ(group.shifts[0].schedules->size(), 7);

    // A run reaches the cloud store: the EMR's group names its account.
    const HttpResponse groups = alice.call(QStringLiteral("GET"), QStringLiteral("/profile/groups"));
    ASSERT_EQ(groups.statusCode, 200);
    // This stays empty when group 900003 is not in the list or names no account. Comparing the
    // optional itself with 1090 then fails with a message, where dereferencing it would be
    // undefined.
    std::optional<qint64> cloudStore;
    for (const Json& row : json::requireArray(*groups.json(), "data")) {
        const OrganizationGroupEntity ward = OrganizationGroupEntity::fromMap(row);
        if (ward.orvoId == 900003 && ward.pellaryAccount) {
            cloudStore = ward.pellaryAccount->orvoId;
        }
    }
    EXPECT_EQ(cloudStore, 1090);

    const HttpResponse visits =
        alice.call(QStringLiteral("POST"), QStringLiteral("/get_visit_schedules"), Json::object());
    ASSERT_EQ(visits.statusCode, 200);
    const Json& schedules = json::requireArray(*visits.json(), "data");
    ASSERT_EQ(schedules.size(), 3u);
    for (const Json& visit : schedules) {
        // The service sends seconds since the epoch. They are turned into local time, and the date
        // is compared with the local current date, so a visit counts as today's by the clock of
        // the machine running the test.
        const QDateTime start = QDateTime::fromSecsSinceEpoch(visit["expected_start_time"].get<qint64>());
        EXPECT_EQ(start.date(), QDate::currentDate());
    }
}

// Each organisation group Alice is a member of (from the start, or once she joins it) lists her
// among its members, and the groups she writes to hand her their key pair as entity info does,
// the private key opened by the group's id.
TEST(World, EachGroupAliceBelongsToListsHerAndHandsHerItsKey) {
    test::LocalService service(kWorld);
    test::RestSession alice(service, QStringLiteral("alice@orvo.test"), QStringLiteral("alice-Password-1"));
    const HttpResponse groups = alice.call(QStringLiteral("GET"), QStringLiteral("/profile/groups"));
    ASSERT_EQ(groups.statusCode, 200);
    std::vector<qint64> joined;
    for (const Json& row : json::requireArray(*groups.json(), "data")) {
        const OrganizationGroupEntity group = OrganizationGroupEntity::fromMap(row);
        // The listing also holds groups Alice is not in, such as 900003, which she joins further
        // down, so only rows with the member flag are collected.
        if (group.isMember) {
            joined.push_back(group.orvoId);
        }
    }
    // Vectors compare element by element, so the service must list 900001 before 900002, and a
    // third membership would fail as well.
    EXPECT_EQ(joined, (std::vector<qint64>{900001, 900002})) << "Ward 4 Nursing and Cardiology";
    // Every call asks the service again and keeps no earlier answer, which is what lets the same
    // helper be used before joining, after joining and after leaving.
    const auto listsAlice = [&](qint64 id) {
        const HttpResponse members =
            alice.call(QStringLiteral("GET"), QStringLiteral("/contacts/group_members/%1").arg(id));
        std::vector<qint64> ids;
        for (const Json& row : json::requireArray(*members.json(), "data")) {
            ids.push_back(IndividualEntity::fromMap(row).orvoId);
        }
        return std::find(ids.begin(), ids.end(), 1001) != ids.end();
    };
    for (const qint64 id : joined) {
        EXPECT_TRUE(listsAlice(id)) << id;
    }
    // Joining a group lists her in it, leaving it no longer.
    const auto change = [&](const char* list) {
        // Both lists go out in every request: the one named by the caller holds 900003 and the
        // other stays empty. The lambda hands back the status because an ASSERT cannot be used in
        // a function that returns a value; the caller asserts it instead.
        Json data{{"groups_orvo_ids_to_join", Json::array()}, {"groups_orvo_ids_to_leave", Json::array()}};
        data[list].push_back(900003);
        return alice.call(QStringLiteral("PUT"), QStringLiteral("/group_memberships"), Json{{"data", data}})
            .statusCode;
    };
    // She must be absent beforehand, or finding her after the join would prove nothing. The join
    // in turn has to come before the leave, which needs a membership to remove.
    ASSERT_FALSE(listsAlice(900003));
    ASSERT_EQ(change("groups_orvo_ids_to_join"), 200);
    EXPECT_TRUE(listsAlice(900003));
    ASSERT_EQ(change("groups_orvo_ids_to_leave"), 200);
    EXPECT_FALSE(listsAlice(900003));

    // The kind travels with the id in the key request: an organisation group is asked for as
    // group, a messaging group as multiparty. The last part of this test shows that the wrong
    // pairing is refused.
    for (const auto& [id, kind] : {std::pair<qint64, const char*>{900002, "group"}, {940001, "multiparty"}}) {
        SCOPED_TRACE(id);
        const HttpResponse key = alice.call(QStringLiteral("POST"), QStringLiteral("/get_key"),
                                            Json{{"orvo_id", id}, {"contact_type", kind}});
        ASSERT_EQ(key.statusCode, 200);
        const HttpResponse info =
            alice.call(QStringLiteral("GET"), QStringLiteral("/contacts/get_entity_info/%1").arg(id));
        ASSERT_EQ(info.statusCode, 200);
        const Json& attributes = (*info.json())["data"]["attributes"];
        // The public key and its hash come from two endpoints and must agree, so that a client
        // holding the entity info and one that fetched the key work with the same pair.
        EXPECT_EQ((*key.json())["pubkey"], attributes["pubkey"]);
        EXPECT_EQ((*key.json())["xhash"], attributes["xhash"]);
        // The value is checked to be a string before it is read as one, because get throws on
        // another JSON type, a null included.
        ASSERT_TRUE((*key.json())["privkey"].is_string());
        // The passphrase is the group's id in decimal, so the key of group 900002 is opened with
        // the text 900002.
        EXPECT_TRUE(CryptoUtil::privateKeyRePassword(
            QString::fromStdString((*key.json())["privkey"].get<std::string>()), QString::number(id)));
    }
    // The call reports an error status by throwing, so the line after it is reached only when the
    // service wrongly answers. The id is the one accepted as a group in the loop above; only the
    // kind differs.
    try {
        alice.call(QStringLiteral("POST"), QStringLiteral("/get_key"),
                   Json{{"orvo_id", 900002}, {"contact_type", "multiparty"}});
        ADD_FAILURE() << "an organisation group was handed out as a messaging group";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.statusCode(), 422);
    }
}

// A run's stand-in knows the conversations its messages named, so a person can star, mute or
// archive them; a new conversation's flags, sent before its first message arrives, create its
// record; removing one nobody named is refused.
TEST(World, AConversationCanBeFlaggedOverRestBeforeOrAfterAMessageNamedIt) {
    test::LocalService service(kWorld);
    const std::string uuid = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
    // Bob's message to Alice must be in place before she stars the conversation, since it is what
    // makes this uuid known to the service.
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/sip/chat"),
                    Json{{"from", 1002}, {"to", 1001}, {"text", "Hi"}, {"conversation_uuid", uuid}});
    test::RestSession alice(service, QStringLiteral("alice@orvo.test"), QStringLiteral("alice-Password-1"));
    const HttpResponse starred = alice.call(QStringLiteral("PUT"), QStringLiteral("/conversations"),
                                            Json{{"uuid", uuid}, {"starred", true}});
    EXPECT_EQ(starred.statusCode, 200);
    // No message carries this uuid, so the mute below has to create the record by itself.
    const std::string fresh = "11111111-2222-4333-8444-555555555555";
    const HttpResponse muted = alice.call(QStringLiteral("PUT"), QStringLiteral("/conversations"),
                                          Json{{"uuid", fresh}, {"muted", true}});
    EXPECT_EQ(muted.statusCode, 200);
    const HttpResponse listed = alice.call(QStringLiteral("GET"), QStringLiteral("/conversations"));
    ASSERT_EQ(listed.statusCode, 200);
    // Keying the rows by id makes the checks independent of the order in which the service lists
    // them.
    std::map<std::string, Json> byUuid;
    for (const Json& row : (*listed.json())["data"]) {
        byUuid[row["id"].get<std::string>()] = row["attributes"];
    }
    // Exactly the two conversations are expected. Asserting the count first also matters because
    // indexing the map with a missing uuid would quietly add a null entry.
    ASSERT_EQ(byUuid.size(), 2u);
    EXPECT_EQ(byUuid[uuid]["starred"], true);
    EXPECT_EQ(byUuid[fresh]["muted"], true);
    // Only muted was sent for the new conversation, so the flag left out must read as false rather
    // than be missing.
    EXPECT_EQ(byUuid[fresh]["starred"], false);
    // The two refusals differ: the first uuid is malformed and cannot create a record even by a
    // flag change, while the second is well formed but unknown, so there is nothing to remove.
    // Both answer 404.
    for (const auto& [method, body] :
         {std::pair{QStringLiteral("PUT"), Json{{"uuid", "not a uuid"}, {"muted", true}}},
          std::pair{QStringLiteral("DELETE"), Json{{"uuid", "21111111-2222-4333-8444-555555555555"}}}}) {
        try {
            alice.call(method, QStringLiteral("/conversations"), body);
            ADD_FAILURE() << method.toStdString() << " " << body.dump();
        } catch (const HttpError& error) {
            EXPECT_EQ(error.statusCode(), 404);
        }
    }
}

// The colleagues have phone numbers; the presence each sets (Bob is away in surgery) is what the
// others' directory answers, and a change is told to each of them at once (a presence notification waits in
// the catch-up of those not connected).
TEST(World, ColleaguesHaveNumbersAndThePresenceEachSets) {
    test::LocalService service(kWorld);
    test::RestSession alice(service, QStringLiteral("alice@orvo.test"), QStringLiteral("alice-Password-1"));
    // Bob's record is fetched anew on each call, so the same helper shows it before and after his
    // change, through Alice's session.
    const auto bobAsAliceSees = [&] {
        const HttpResponse byId =
            alice.call(QStringLiteral("GET"), QStringLiteral("/contacts/get_entity_info/1002"));
        return IndividualEntity::fromMap(json::requireObject(*byId.json(), "data"));
    };
    // Bob's account is away, in surgery.
    const IndividualEntity before = bobAsAliceSees();
    EXPECT_EQ(before.mobileNumber, QStringLiteral("12175550102"));
    EXPECT_EQ(before.presenceStatus, PresenceStatus::away);
    EXPECT_EQ(before.presenceMessage, QStringLiteral("In surgery"));

    test::RestSession bob(service, QStringLiteral("bob@orvo.test"), QStringLiteral("bob-Password-2"));
    // One request sets the status, the message and the colleague to forward to, here Dan (1005).
    const HttpResponse set =
        bob.call(QStringLiteral("POST"), QStringLiteral("/set_presence_status"),
                 Json{{"presence_status", "dnd"}, {"message", "On call"}, {"forwarding_orvo_id", 1005}});
    ASSERT_EQ(set.statusCode, 200);
    const IndividualEntity after = bobAsAliceSees();
    EXPECT_EQ(after.presenceStatus, PresenceStatus::dnd);
    EXPECT_EQ(after.presenceMessage, QStringLiteral("On call"));
    EXPECT_EQ(after.forwardingOrvoId, 1005);
    const HttpResponse page = alice.call(
        QStringLiteral("GET"), QStringLiteral("/profile/paginated_contacts?orvo_id=1001&page=1&per_page=50"));
    for (const Json& row : json::requireArray(*page.json(), "data")) {
        const IndividualEntity entry = IndividualEntity::fromMap(row);
        // Only Bob's row may have changed: he reads as dnd and the others on the page as online.
        // The row's id is printed to tell which one differs.
        EXPECT_EQ(entry.presenceStatus, entry.orvoId == 1002 ? PresenceStatus::dnd : PresenceStatus::online)
            << entry.orvoId;
        EXPECT_TRUE(entry.mobileNumber.has_value()) << entry.orvoId;
    }

    // The traffic is read after the change and keyed by orvo id as text. Alice is among the
    // recipients too, as her REST session alone does not connect her for messages.
    const Json stored = service.sipTraffic()["stored"];
    for (const char* colleague : {"1001", "1004", "1005", "1006"}) {
        ASSERT_TRUE(stored.contains(colleague)) << colleague;
        // The newest stored entry is taken, and its body is JSON held in a string, so it needs a
        // second parse.
        const Json body = Json::parse(stored[colleague].back()["body"].get<std::string>());
        EXPECT_EQ(body["Message"]["Subject"], "presence") << colleague;
        EXPECT_EQ(body["Message"]["Data"]["orvo_id"], 1002);
        EXPECT_EQ(body["Message"]["Data"]["payload"]["presence_status"], "dnd");
        EXPECT_EQ(body["Message"]["Data"]["payload"]["presence_message"], "On call");
        // The id is text in the notification, although Bob sent it as a number and the directory
        // entry gives it back as one.
        EXPECT_EQ(body["Message"]["Data"]["payload"]["forwarding_orvo_id"], "1005");
    }
    EXPECT_FALSE(stored.contains("1002")) << "Bob's own devices know what he set";

    // His own record still reads as the signed-in user's, so he can sign in again.
    const HttpResponse own = bob.call(QStringLiteral("GET"), QStringLiteral("/profile"));
    ASSERT_EQ(own.statusCode, 200);
    // This reads the profile through the signed-in user's type, not the directory's, so the
    // forwarding set above must be present in both forms.
    EXPECT_EQ(OrvoUser::fromMap((*own.json())["data"]["attributes"]).forwardingOrvoId, 1005);
}

// A seeded chat message with its own copy reaches the sender's devices too, under the same
// id, so both sides list it.
TEST(World, ASeededMessageWithItsOwnCopyReachesBothSides) {
    test::LocalService service(kWorld);
    // The call id is chosen by the test so that both stored copies can be recognised by it below.
    const Json answer = service.control(QStringLiteral("POST"), QStringLiteral("/__test/sip/chat"),
                                        Json{{"from", 1001},
                                             {"to", 1002},
                                             {"text", "Morning Bob"},
                                             {"call_id", "5eed-1"},
                                             {"own_copy", true}});
    // The answer counts one stored message although both sides hold an entry afterwards. A missing
    // count reads as 0 and fails.
    EXPECT_EQ(answer.value("stored", 0), 1) << answer.dump();
    const Json stored = service.sipTraffic()["stored"];
    // Both keys are asserted first because indexing a const JSON object with an absent key is
    // undefined.
    ASSERT_TRUE(stored.contains("1001") && stored.contains("1002")) << stored.dump();
    EXPECT_EQ(stored["1001"].back()["call_id"], "5eed-1");
    EXPECT_EQ(stored["1002"].back()["call_id"], "5eed-1");
    // Alice is the sender of her own copy, so this header tells her devices that the conversation
    // is the one with Bob.
    EXPECT_EQ(stored["1001"].back()["headers"]["X-conversation-contact-orvo-id"], "1002");
    EXPECT_NE(stored["1001"].back()["headers"]["X-hash"], stored["1002"].back()["headers"]["X-hash"])
        << "each copy is encrypted for its own reader";
}

} // namespace
} // namespace orvo
