/*
 * Checks how contacts, groups, on-call data and invitations are read, written and requested. The
 * ContactsApiParsing tests feed hand-made JSON to the fromMap and toMap code without a server. The
 * ContactsApiTest tests go through the installed Networking client to a local service whose
 * directory is seeded in SetUp, and then compare results and recorded requests. Where a special
 * reply is needed, the test registers it with canned just before the call that should receive it.
 */
#include "api/apis/contacts_api.h"
#include "api/apis/invitations_api.h"
#include "api/apis/oncall_api.h"
#include "api/http/http_error.h"
#include "api/support/api_environment.h"
#include "domain/exceptions/typed_exceptions.h"
#include "foundation/errors/argument_error.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

// The optional gives three cases: service true, service false, and no service key at all. The page
// filter treats the last two differently.
Json contactMap(qint64 id, std::optional<bool> service) {
    Json attributes{{"orvo_id", id}, {"first_name", "A"}, {"last_name", "B"}};
    if (service) {
        attributes["service"] = *service;
    }
    return Json{{"type", "contact"}, {"attributes", attributes}};
}

// json::resource lets this read both maps wrapped in "attributes" and bare ones. The ids keep the
// order of the list, so comparisons also check sorting.
std::vector<qint64> idsOf(const QList<Json>& maps) {
    std::vector<qint64> ids;
    for (const Json& map : maps) {
        ids.push_back(json::resource(map)["orvo_id"].get<qint64>());
    }
    return ids;
}

TEST(ContactsApiParsing, APageKeepsOnlyTheIndividualsMarkedAsNoService) {
    // Of the four contacts, 1 and 2 say service false, 3 says true and 4 has no flag. Only the
    // first two are kept, so a missing flag does not count as false.
    const Json reply{
        {"total_pages", 7},
        {"page", 1},
        {"data", {contactMap(1, false), contactMap(2, false), contactMap(3, true), contactMap(4, {})}}};
    const ContactsPaginationResponse page = ContactsPaginationResponse::fromMap(reply);
    EXPECT_EQ(page.totalPages, 7);
    EXPECT_EQ(idsOf(page.individuals), (std::vector<qint64>{1, 2}));

    // Each of the three top-level keys is required. Every round starts from a fresh copy, so
    // exactly one key is missing at a time.
    for (const char* missing : {"total_pages", "page", "data"}) {
        Json broken = reply;
        broken.erase(missing);
        EXPECT_THROW(ContactsPaginationResponse::fromMap(broken), JsonReadError) << missing;
    }
    Json badElement = reply;
    badElement["data"].push_back(5);
    EXPECT_THROW(ContactsPaginationResponse::fromMap(badElement), JsonReadError)
        << "one bad element fails the page";
}

TEST(ContactsApiParsing, EntityInfoOfEachKindNamesItsParts) {
    const Json keys{{"xhash", "h"}, {"pubkey", "p"}};
    Json multiparty{{"orvo_id", 70}, {"participants", {{{"orvo_id", 1}}, {{"orvo_id", 2}}}}};
    // The key fields are merged into the same map as the group's attributes, because for a
    // multiparty the key pair is read from those attributes and not from a separate object.
    multiparty.update(keys);
    const GetEntityInfoResponse group =
        GetEntityInfoResponse::fromMap(Json{{"data", {{"type", "multiparty"}, {"attributes", multiparty}}}});
    EXPECT_EQ(group.orvoId, 70);
    EXPECT_EQ(group.contactType, OrvoContactType::messagingGroup);
    EXPECT_EQ(group.messagingGroup, multiparty);
    EXPECT_EQ(group.keyPair, multiparty);
    // Only the field matching the entity's kind is filled; the other two stay unset.
    EXPECT_FALSE(group.individual || group.organizationGroup);

    // This type covers two kinds, and the oncall_group flag decides between them: false gives an
    // organization group here, true gives an on-call group below.
    const Json orgData{{"type", "group_contact_extended"},
                       {"attributes", {{"orvo_id", 80}, {"oncall_group", false}}}};
    const GetEntityInfoResponse org = GetEntityInfoResponse::fromMap(Json{{"data", orgData}});
    EXPECT_EQ(org.contactType, OrvoContactType::organizationGroup);
    EXPECT_EQ(org.organizationGroup, orgData) << "the whole data object, type included";
    // The key pair is set although these attributes hold neither xhash nor pubkey, so its presence
    // does not prove that the keys are there.
    ASSERT_TRUE(org.keyPair);

    const GetEntityInfoResponse onCall = GetEntityInfoResponse::fromMap(Json{
        {"data",
         {{"type", "group_contact_extended"}, {"attributes", {{"orvo_id", 90}, {"oncall_group", true}}}}}});
    EXPECT_EQ(onCall.orvoId, 90);
    EXPECT_EQ(onCall.contactType, OrvoContactType::onCallGroup);
    EXPECT_FALSE(onCall.organizationGroup) << "the caller loads the on-call group itself";
    EXPECT_TRUE(onCall.keyPair);

    const GetEntityInfoResponse individual = GetEntityInfoResponse::fromMap(
        Json{{"data", {{"type", "contact"}, {"attributes", contactMap(5, false)["attributes"]}}}});
    EXPECT_EQ(individual.contactType, OrvoContactType::user);
    EXPECT_EQ(individual.orvoId, 5);
    // Unlike the group kinds, an individual gets no key pair.
    EXPECT_FALSE(individual.keyPair);

    try {
        GetEntityInfoResponse::fromMap(Json{{"data", {{"type", "robot"}, {"attributes", Json::object()}}}});
        ADD_FAILURE() << "an unknown type is refused";
    } catch (const ArgumentError& error) {
        // The type appears in the message in its JSON form, which is why the quotes are part of
        // the text.
        EXPECT_EQ(error.message(), QStringLiteral("Unsupported contact entity type: \"robot\""));
    }
    Json badParticipant = multiparty;
    // The id is the string "3", not a number. One such participant makes the whole entity
    // unreadable.
    badParticipant["participants"].push_back(Json{{"orvo_id", "3"}});
    EXPECT_THROW(GetEntityInfoResponse::fromMap(
                     Json{{"data", {{"type", "multiparty"}, {"attributes", badParticipant}}}}),
                 JsonReadError);
}

TEST(ContactsApiParsing, GroupsSortByCharacterCodesAndRequestMapsKeepTheirForm) {
    // The input mixes wrapped and bare groups to show that the sort finds the name in both. By
    // character code "A" is 65, "a" is 97 and "b" is 98, so the capital comes first.
    QList<Json> groups{Json{{"attributes", {{"name", "b"}}}}, Json{{"name", "A"}},
                       Json{{"attributes", {{"name", "a"}}}}};
    ContactsAPI::sortByName(groups);
    QStringList names;
    for (const Json& group : groups) {
        names << QString::fromStdString(json::resource(group)["name"].get<std::string>());
    }
    EXPECT_EQ(names, (QStringList{"A", "a", "b"}));

    // An empty removal list is still written as [], so both keys are present in the request.
    EXPECT_EQ(json::dump(ModifyMultipartyRequest{9, {1, 2}, {}}.toMap()),
              QStringLiteral(R"({"multiparty_orvo_id":9,"data":{"participants_to_add":[{"orvo_id":1},)"
                             R"({"orvo_id":2}],"participants_to_remove":[]}})"));
    // The unset first field is left out entirely here, in contrast to the invitation below, which
    // writes its unset fields as null.
    EXPECT_EQ(json::dump(CreateMultipartyRequest{std::nullopt, QStringLiteral("pw"), {4}}.toMap()),
              QStringLiteral(R"({"password":"pw","participants":[{"orvo_id":4}]})"));
    // Only two fields are set. The type "individual" and the reason "new" in the expected text are
    // the defaults of the request.
    InvitationRequest invitation;
    invitation.firstName = QStringLiteral("Ann");
    invitation.notifyRecipient = true;
    EXPECT_EQ(
        json::dump(invitation.toMap()),
        QStringLiteral(R"({"invitation_type":"individual","invitation_reason":"new","first_name":"Ann",)"
                       R"("middle_name":null,"last_name":null,"message":null,"email":null,"mobile":null,)"
                       R"("notify_recipient":true})"));
    // This text includes the enum's name. It is not the form sent to the server, where an action
    // appears as a bare word such as "deny".
    EXPECT_EQ(toString(ChangeInvitationAction::remind), QStringLiteral("ChangeInvitationAction.remind"));
    EXPECT_EQ((OnCallUpdate{3, 1700}.toJson()), QStringLiteral(R"({"orvo_id":3,"last_updated_epoch":1700})"));
    // "unknown" is required even when there are no updates, and the next check shows that its ids
    // must be numbers, not text.
    EXPECT_THROW(OnCallUpdatesResponse::fromMap(Json{{"updates", Json::array()}}), JsonReadError);
    EXPECT_THROW(OnCallUpdatesResponse::fromMap(Json{{"updates", Json::array()}, {"unknown", {"1"}}}),
                 JsonReadError);
}

// Fixture for the tests that need a server: a signed-in client is installed and the directory has
// known contents. The seeded individuals include id 20001, while groups start at 900000, roles at
// 910000 and on-call groups at 920000.
class ContactsApiTest : public test::NetworkingTest {
protected:
    // The base SetUp runs first because service is used right after it. Resetting the requests
    // comes last, so that index 0 in a test is the test's own first request and not one from the
    // preparation.
    void SetUp() override {
        NetworkingTest::SetUp();
        Networking::setInstance(networkingFor(*service, test::signInTokens(*service)));
        service->control(
            QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
            Json{{"individuals", 4500}, {"groups", 3}, {"roles", 2}, {"oncall", 2}, {"first_id", 20000}});
        service->resetRequests();
    }
    // Registers a fixed reply for one method and path, with status 200 unless another is given. It
    // must be called before the request it is meant for.
    void canned(const char* method, const char* path, Json body, int status = 200) {
        service->control(QStringLiteral("POST"), QStringLiteral("/__test/canned"),
                         Json{{"method", method}, {"path", path}, {"status", status}, {"body", body}});
    }
};

// With 2000 contacts to a page, the 4500 seeded ones fill three pages: 2000, 2000 and 500.
TEST_F(ContactsApiTest, PagesAskWithTheUsersIdAndTheLatestTotal) {
    const ContactsPaginationResponse first = test::await(ContactsAPI::fetchContacts(1, 1001));
    EXPECT_EQ(first.totalPages, 3);
    EXPECT_EQ(first.individuals.size(), 2000);
    const ContactsPaginationResponse last =
        test::await(ContactsAPI::fetchContacts(3, 1001, first.totalPages));
    EXPECT_EQ(last.individuals.size(), 500);

    const Json requests = service->requestsTo(QStringLiteral("/profile/paginated_contacts"));
    ASSERT_EQ(requests.size(), 2u);
    // Query values are recorded as text, hence "1001" and not 1001. The first request has no
    // total_pages, because no total was passed; the second repeats the total learned from the
    // first page.
    EXPECT_EQ(requests[0]["query"], (Json{{"orvo_id", "1001"}, {"page", "1"}, {"per_page", "2000"}}));
    EXPECT_EQ(requests[1]["query"],
              (Json{{"orvo_id", "1001"}, {"page", "3"}, {"per_page", "2000"}, {"total_pages", "3"}}));
}

// A page is read on a worker; what it gives back is still what the caller expects of a
// reply: a typed read error, an error reply with its JSON body, a refused non-object.
TEST_F(ContactsApiTest, APageReadOnAWorkerFailsAsAnyReplyDoes) {
    const Json good = Json{{"type", "contact"}, {"attributes", {{"orvo_id", 5}, {"service", false}}}};
    // A valid contact stands beside the number 7, so the failure comes from the one bad element
    // and not from an empty or wholly broken page.
    canned("GET", "/profile/paginated_contacts",
           Json{{"total_pages", 1}, {"page", 1}, {"data", Json::array({good, 7})}});
    EXPECT_THROW(test::await(ContactsAPI::fetchContacts(1, 1001)), JsonReadError);

    canned("GET", "/profile/paginated_contacts", Json{{"message", "Try later"}}, 503);
    try {
        test::await(ContactsAPI::fetchContacts(1, 1001));
        ADD_FAILURE() << "an error reply must fail";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.kind(), HttpErrorKind::badResponse);
        // The response is tested before its JSON is, and the assertion ends the test before either
        // is dereferenced.
        ASSERT_TRUE(error.response() && error.response()->json());
        EXPECT_EQ(*error.response()->json(), (Json{{"message", "Try later"}}));
        EXPECT_EQ(error.statusCode(), 503);
    }

    // The reply is valid JSON with status 200, but an array. It fails as an HttpError of kind
    // other, not as the JsonReadError used for bad contents inside an object.
    canned("GET", "/profile/paginated_contacts", Json::array({1, 2}));
    try {
        test::await(ContactsAPI::fetchContacts(1, 1001));
        ADD_FAILURE() << "a reply that is not an object must fail";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.kind(), HttpErrorKind::other);
        EXPECT_EQ(error.message(), QStringLiteral("The reply is not a JSON object"));
    }
}

TEST_F(ContactsApiTest, EntityInfoSendsOnlyTheGivenParameters) {
    // Without a time or a reason the query is empty: the optional parameters are left out, not
    // sent blank.
    const GetEntityInfoResponse plain = test::await(ContactsAPI::getEntityInfo(20001));
    EXPECT_EQ(plain.contactType, OrvoContactType::user);
    // The last digits are not zero, so the query check below would catch a time cut to whole
    // seconds.
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(1700000123456, Qt::UTC);
    const GetEntityInfoResponse group =
        test::await(ContactsAPI::getEntityInfo(900001, at, ContactLoadReason::openConversation));
    EXPECT_EQ(group.contactType, OrvoContactType::organizationGroup);
    const Json requests = service->requestsTo(QStringLiteral("/contacts/get_entity_info/20001"));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["query"], Json::object());
    EXPECT_EQ(service->requestsTo(QStringLiteral("/contacts/get_entity_info/900001"))[0]["query"],
              (Json{{"reason", "open_conversation"}, {"last_updated_epoch_msec", "1700000123456"}}));
}

TEST_F(ContactsApiTest, GroupsRolesOnCallAndMembersComeFromTheDirectory) {
    EXPECT_EQ(idsOf(test::await(ContactsAPI::getOrganizationGroups())),
              (std::vector<qint64>{900000, 900001, 900002}));
    EXPECT_EQ(idsOf(test::await(ContactsAPI::getContactsRoles())), (std::vector<qint64>{910000, 910001}));
    EXPECT_EQ(idsOf(test::await(OnCallAPI::getGroups())), (std::vector<qint64>{920000, 920001}));
    // 2250 is more than the 2000 of one contacts page, so a member list cut off at that size would
    // fail here.
    EXPECT_EQ(test::await(ContactsAPI::getMembers(910001)).size(), 2250);
    EXPECT_EQ(json::requireInt(json::resource(test::await(OnCallAPI::getOnCallGroup(920001))), "orvo_id"),
              920001);

    // The on-call list may come bare; a reply of another shape gives nothing.
    canned("GET", "/oncall/groups",
           Json::array({Json{{"orvo_id", 5}, {"name", "z"}}, Json{{"orvo_id", 6}, {"name", "Y"}}}));
    // The reply lists 5 (z) before 6 (Y), and the result is the other way round: a bare list is
    // sorted by name too.
    EXPECT_EQ(idsOf(test::await(OnCallAPI::getGroups())), (std::vector<qint64>{6, 5}));
    canned("GET", "/oncall/groups", 42);
    EXPECT_TRUE(test::await(OnCallAPI::getGroups()).isEmpty());
}

TEST_F(ContactsApiTest, WritesSendTheirBodiesAndMembershipReadsTheReplyBody) {
    test::await(ContactsAPI::deleteContact(42));
    // The id goes into the body as text, although the call takes a number.
    EXPECT_EQ(service->requestsTo(QStringLiteral("/contacts"))[0]["body"], (Json{{"contact_orvo_id", "42"}}));
    test::await(ContactsAPI::modifyMultiparty(ModifyMultipartyRequest{7, {1}, {}}));
    EXPECT_EQ(
        service->requestsTo(QStringLiteral("/multiparties"))[0]["body"]["data"]["participants_to_remove"],
        Json::array());

    // An empty list of groups to leave is sent as [], not left out.
    EXPECT_TRUE(test::await(ContactsAPI::updateMembership({900001}, {})));
    EXPECT_EQ(service->requestsTo(QStringLiteral("/group_memberships"))[0]["body"],
              (Json{{"data",
                     {{"groups_orvo_ids_to_join", {900001}}, {"groups_orvo_ids_to_leave", Json::array()}}}}));
    // The status is 200 here, so it is the body that decides the result of updateMembership.
    canned("PUT", "/group_memberships", Json::object());
    EXPECT_FALSE(test::await(ContactsAPI::updateMembership({1}, {2}))) << "a body of {} is not success";
    canned("PUT", "/group_memberships", Json{{"error", "no"}}, 500);
    // The capture has to exist before the call, since the failure is turned into false and the log
    // is then the only place it shows.
    test::LogCapture log;
    EXPECT_FALSE(test::await(ContactsAPI::updateMembership({1}, {2}))) << "an HTTP failure gives false";
    EXPECT_TRUE(log.contains(QStringLiteral("updateMembership error.")));

    const OnCallUpdatesResponse updates = test::await(OnCallAPI::getOnCallUpdates({}));
    EXPECT_TRUE(updates.updates.isEmpty() && updates.unknown.empty()) << "an empty reply: nothing changed";
    // An id the server does not know comes back under "unknown", apart from the changed groups in
    // "updates".
    canned("POST", "/oncall/updates",
           Json{{"updates", {{{"orvo_id", 1}, {"name", "n"}}}}, {"unknown", {3, 4}}});
    const OnCallUpdatesResponse changed = test::await(OnCallAPI::getOnCallUpdates({}));
    EXPECT_EQ(changed.updates.size(), 1);
    EXPECT_EQ(changed.unknown, (std::vector<qint64>{3, 4}));
}

TEST_F(ContactsApiTest, InvitationsAreListedSentAndChangedWithTheTokenMasked) {
    // The seeded invitation carries a token that is easy to find, so the log check at the end can
    // search for it.
    service->control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/invitations"),
                     Json{{"data", {{{"orvo_id", 3}, {"confirmation_token", "tok-secret-1"}}}}});
    const QList<Json> invitations = test::await(InvitationsAPI::getInvitations());
    ASSERT_EQ(invitations.size(), 1);
    EXPECT_EQ(json::resource(invitations[0])["orvo_id"], 3);

    InvitationRequest request;
    request.firstName = QStringLiteral("Ann");
    test::await(InvitationsAPI::createInvitation(request));
    // These three fields are not enough for the reader, so the call fails although the server
    // answered with status 200. The same request succeeded just before with the service's normal
    // reply.
    canned("POST", "/invitations", Json{{"invitation_url", "u"}, {"invitation_uuid", "i"}, {"sip_uri", "s"}});
    EXPECT_THROW(test::await(InvitationsAPI::createInvitation(request)), JsonReadError);

    test::LogCapture log;
    test::await(InvitationsAPI::changeInvitation(
        ChangeInvitationRequest{3, QStringLiteral("tok-secret-1"), ChangeInvitationAction::deny}));
    // The server receives the real token; masking applies to the log only. The action is sent as
    // "deny".
    EXPECT_EQ(service->requestsTo(QStringLiteral("/invitations/actions"))[0]["body"],
              (Json{{"orvo_id", 3}, {"confirmation_token", "tok-secret-1"}, {"status", "deny"}}));
    // Makes sure the request was logged at all. Without this the loop below would also pass on an
    // empty log.
    ASSERT_FALSE(log.records().filter(QStringLiteral("/invitations/actions")).isEmpty());
    for (const QString& record : log.records()) {
        EXPECT_FALSE(record.contains(QStringLiteral("tok-secret-1"))) << record.toStdString();
    }
}

// SetUp installed a client, so it is removed first. Calls that return data then throw, while
// updateMembership reports this failure as false, as it does for an HTTP error.
TEST_F(ContactsApiTest, WithoutAClientNothingIsSent) {
    Networking::destroy();
    EXPECT_THROW(test::await(ContactsAPI::fetchContacts(1, 1001)), NetworkingException);
    EXPECT_THROW(test::await(InvitationsAPI::getInvitations()), NetworkingException);
    EXPECT_THROW(test::await(OnCallAPI::getGroups()), NetworkingException);
    EXPECT_FALSE(test::await(ContactsAPI::updateMembership({}, {})));
}

} // namespace
} // namespace orvo
