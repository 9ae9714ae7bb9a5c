/*
 * Exercises contact resolution end to end: a lookup is answered from the user's encrypted database
 * when it can be, otherwise from a local HTTP service that plays the server, and the outcome is
 * written back as a row. The fixture points networking at that service, seeds its directory and
 * clears its request log, so tests can prove by request counts whether an answer was stored or
 * fetched. Later tests change the directory or make it fail, then check both the returned value
 * and the stored row. The same pattern covers key pairs, placeholders, deleted and retyped
 * contacts, group names and bulk member loading.
 */
#include "api/apis/auth_api.h"
#include "api/http/http_error.h"
#include "api/networking/networking.h"
#include "api/resolver/data_resolver.h"
#include "database/repositories/chat_repository.h"
#include "database/repositories/contacts_repository.h"
#include "database/repositories/keys_repository.h"
#include "database/store/user_store_manager.h"
#include "domain/device/device_info.h"
#include "engine/contacts/contact_resolver.h"
#include "foundation/crypto/crypto_util.h"
#include "support/database_test_support.h"
#include "support/local_service.h"
#include "support/signed_in_networking.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

constexpr std::int64_t kContactResolverAlice = 1001;
constexpr std::int64_t kBob = 1002;
// The first id given to the seeded directory. SetUp seeds ten individuals from here, and the one
// at offset n is called "First" plus n, so offset 2 is "First2".
constexpr std::int64_t kContactResolverFirstSeeded = 20000;

// The ContactException a resolution fails with, or nothing when it succeeds.
std::optional<ContactException> refusal(QCoro::Task<std::optional<BaseOrvoContact>> task) {
    // Only `ContactException` is turned into a value. Any other error, such as an `HttpError`,
    // passes through and fails the calling test.
    try {
        test::await(std::move(task));
    } catch (const ContactException& error) {
        return error;
    }
    return std::nullopt;
}

// The resolver over a real encrypted user database, the stand-in's directory behind it.
class ContactResolverTest : public ::testing::Test {
protected:
    // Networking is installed before the test body makes any call. The request log is cleared
    // after seeding, so that the exact counts in the tests start from zero.
    void SetUp() override {
        test::installSignedInNetworking(service);
        service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
                        Json{{"individuals", 10},
                             {"groups", 1},
                             {"roles", 1},
                             {"oncall", 1},
                             {"first_id", kContactResolverFirstSeeded}});
        service.resetRequests();
        UserStoreManager::setSignedInUserId(kContactResolverAlice);
    }
    // Runs while `service` is still alive, as fixture members are destroyed only after TearDown.
    // Networking is dropped before the service it talks to goes away.
    void TearDown() override { test::forgetSignedInNetworking(); }
    // Posting an id that the directory already has changes what it answers for it. Tests that do
    // so pass a later `updated_ms`, so that the entry counts as changed.
    void addGroup(const Json& group) {
        service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/group"), group);
    }
    // The statuses are used up one per entity request: with 500 and 503 queued, the third request
    // succeeds. An empty array clears the queue.
    void failEntityInfo(const Json& statuses) {
        service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/entity_failures"),
                        Json{{"statuses", statuses}});
    }
    // Upserts, so a second call with the same id renames the row. The fixed update time matters: a
    // later test expects exactly this value in the query sent to the server.
    static IndividualEntity storedIndividual(std::int64_t id, const QString& firstName) {
        IndividualEntity individual;
        individual.orvoId = id;
        individual.contactType = OrvoContactType::user;
        individual.firstName = firstName;
        individual.origin = QStringLiteral("organization");
        individual.lastUpdatedAt = QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC);
        return test::await(ContactsRepository::upsertIndividual(individual));
    }
    // The stored pair opens: its private key encrypts and decrypts with its public key.
    static void expectUsableKeyPair(std::int64_t id) {
        // A failed ASSERT leaves only this helper, not the calling test. The id is streamed into
        // the messages to show which contact had no usable pair.
        const std::optional<ContactKeyPairEntity> pair = test::await(KeysRepository::findContactKeyPair(id));
        ASSERT_TRUE(pair.has_value()) << id;
        ASSERT_TRUE(pair->privateKey.has_value()) << id;
        ASSERT_TRUE(pair->publicKey.has_value()) << id;
        EXPECT_TRUE(pair->privateKey->startsWith(QStringLiteral("-----BEGIN"))) << "stored decrypted";
        // The hash that identifies a pair is the MD5 of its public key text, so it has to change
        // together with the key.
        EXPECT_EQ(pair->xHash, CryptoUtil::generateMd5(*pair->publicKey));
        const CryptoUtil crypto(*pair->publicKey, *pair->privateKey);
        EXPECT_EQ(crypto.decryptFromBase64(crypto.encryptToBase64(QStringLiteral("hello"))),
                  QStringLiteral("hello"));
    }
    // Counts the requests for one id since the last `resetRequests`, retries included.
    std::size_t entityRequests(std::int64_t id) {
        return service.requestsTo(QStringLiteral("/contacts/get_entity_info/") + QString::number(id)).size();
    }

    test::ScratchDatabases databases{kContactResolverAlice};
    test::LocalService service;
    ContactResolver resolver;
};

TEST_F(ContactResolverTest, AStoredContactIsAnsweredWithoutARequest) {
    IndividualEntity individual;
    individual.orvoId = kContactResolverFirstSeeded + 3;
    individual.contactType = OrvoContactType::user;
    individual.firstName = QStringLiteral("Stored");
    individual.origin = QStringLiteral("organization");
    // One second after the epoch, far in the past: the age of a stored row does not cause a
    // request.
    individual.lastUpdatedAt = QDateTime::fromMSecsSinceEpoch(1000, Qt::UTC);
    test::await(ContactsRepository::upsertIndividual(individual));

    // Asked for with an unknown type, the stored row still supplies the real one, which the checks
    // below expect to be `user`.
    const auto base = test::await(resolver.getBaseContact(individual.orvoId, OrvoContactType::unknown,
                                                          std::nullopt, false, true, true));
    ASSERT_TRUE(base.has_value());
    EXPECT_EQ(base->id, QString::number(individual.orvoId));
    EXPECT_EQ(base->type, OrvoContactType::user);
    EXPECT_EQ(entityRequests(individual.orvoId), 0u);

    // forceLoad asks the server even though the row is stored.
    test::await(resolver.getContact(individual.orvoId, OrvoContactType::user, true));
    EXPECT_EQ(entityRequests(individual.orvoId), 1u);
}

TEST_F(ContactResolverTest, AnUnknownContactIsFetchedOnceThenCached) {
    const std::int64_t id = kContactResolverFirstSeeded + 1;
    // Three rounds but one request in total: the first fetches and stores the individual, the
    // other two are answered from that row.
    for (int round = 0; round < 3; ++round) {
        const auto contact = test::await(resolver.getContact(id, OrvoContactType::unknown, false));
        ASSERT_TRUE(contact.has_value()) << round;
        EXPECT_EQ(contact->base.type, OrvoContactType::user);
    }
    EXPECT_EQ(entityRequests(id), 1u);
    EXPECT_TRUE(test::await(ContactsRepository::getIndividual(id)).has_value()) << "stored as the cache";
    EXPECT_TRUE(test::await(resolver.getIndividual(id)).has_value());
}

TEST_F(ContactResolverTest, AnIndividualTheServerCannotDeliverIsStoredAsAFailedPlaceholder) {
    // The last argument decides whether a failed contact may be returned. It is false here, so the
    // call throws, yet the placeholder row has been stored by then. The same lookup with true,
    // further down, returns the base contact.
    const std::optional<ContactException> refused = refusal(resolver.getBaseContact(
        777777, OrvoContactType::unknown, QStringLiteral("Rita R"), false, true, false));
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->contactId(), 777777);
    EXPECT_EQ(refused->activityStatus(), ContactActivityStatus::failed);
    // The status name appears twice in the text: once after the id and once in the message. For a
    // deleted contact the message reads "Contact cannot be deleted" instead.
    EXPECT_EQ(refused->toString(),
              QStringLiteral("ContactException(777777-failed): Contact cannot be failed"));
    const std::optional<IndividualEntity> row = test::await(ContactsRepository::getIndividual(777777));
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->activityStatus, ContactActivityStatus::failed);
    EXPECT_EQ(row->firstName, QStringLiteral("Rita R")) << "named after the sender name given";
    const auto base = test::await(
        resolver.getBaseContact(777777, OrvoContactType::unknown, std::nullopt, false, true, true));
    ASSERT_TRUE(base.has_value());
    EXPECT_EQ(base->id, QStringLiteral("777777"));
    // A group kind that cannot be delivered gets a failed placeholder of that kind.
    const auto group = test::await(resolver.getContact(888888, OrvoContactType::messagingGroup, false));
    ASSERT_TRUE(group.has_value());
    EXPECT_EQ(group->base.type, OrvoContactType::messagingGroup);
    EXPECT_EQ(group->activityStatus, ContactActivityStatus::failed);
}

TEST_F(ContactResolverTest, KeysOfAPeerComeFromTheKeyRepository) {
    KeyPairStore keys;
    // Nothing has been stored for Bob yet, so this first call has to fetch the pair. The second
    // call with the same arguments is the one that must not.
    const ContactKeyPairEntity first =
        test::await(keys.getContactKeyPair(kBob, OrvoContactType::user, false, QString()));
    ASSERT_TRUE(first.publicKey.has_value());
    const std::optional<ContactKeyPairEntity> stored = test::await(KeysRepository::findContactKeyPair(kBob));
    ASSERT_TRUE(stored.has_value()) << "the fetched pair is kept in the key table";
    EXPECT_EQ(stored->publicKey, first.publicKey);

    // The number of key requests is noted here and compared after the second call, so the test
    // does not depend on how many requests the first one took.
    const std::size_t fetches = service.requestsTo(QStringLiteral("/get_key")).size();
    const ContactKeyPairEntity again =
        test::await(keys.getContactKeyPair(kBob, OrvoContactType::user, false, QString()));
    EXPECT_EQ(again.publicKey, first.publicKey);
    EXPECT_EQ(service.requestsTo(QStringLiteral("/get_key")).size(), fetches) << "answered from the table";
    ASSERT_TRUE(first.xHash.has_value());
    // A stored pair can also be found by contact id and key hash together, which is why the hash
    // is asserted first.
    EXPECT_TRUE(test::await(keys.getStoredKeyPair(kBob, *first.xHash)).has_value());
}

TEST_F(ContactResolverTest, AnUnchangedContactAnswers304AndTheStoredRowStays) {
    // The stored name differs from the directory's "First2", so the name alone tells whether the
    // row or the server answered.
    const IndividualEntity stored =
        storedIndividual(kContactResolverFirstSeeded + 2, QStringLiteral("Local name"));
    ContactLoadOptions options;
    // Without this the stored row would be returned and no request made. With it the stored update
    // time goes along in the query, and the server can answer 304.
    options.forceLoad = true;
    const auto row = test::await(
        ContactResolver::getContact<IndividualEntity>(stored.orvoId, OrvoContactType::user, options));
    EXPECT_EQ(row.firstName, QStringLiteral("Local name")) << "304 answers the stored row";
    const Json requests =
        service.requestsTo(QStringLiteral("/contacts/get_entity_info/") + QString::number(stored.orvoId));
    // Must hold before `requests[0]` is read.
    ASSERT_EQ(requests.size(), 1u) << "a 304 is not retried";
    EXPECT_EQ(requests[0]["query"]["last_updated_epoch_msec"], "1700000000000");

    // Without the stored time the server sends the whole row, which is stored.
    options.useLastUpdatedAt = false;
    const auto fresh = test::await(
        ContactResolver::getContact<IndividualEntity>(stored.orvoId, OrvoContactType::user, options));
    EXPECT_EQ(fresh.firstName, QStringLiteral("First2"));
    EXPECT_EQ(test::await(ContactsRepository::getIndividual(stored.orvoId))->firstName,
              QStringLiteral("First2"));
}

TEST_F(ContactResolverTest, ServerFailuresAreRetriedThreeTimesExcept422) {
    struct Case {
        const char* name;
        Json statuses;
        // All attempts count. Two failures and a success make 3, three failures also make 3 and
        // then give up, and a 422 ends after 1.
        std::size_t requests;
        bool stored; // the answer of the last attempt is stored as the real row
    };
    const std::vector<Case> cases = {
        {"two 500s then success", Json::array({500, 503}), 3, true},
        {"three 500s", Json::array({500, 500, 500}), 3, false},
        {"422 at once", Json::array({422}), 1, false},
    };
    // Each case takes the next seeded id, from offset 4 to 6, and the check after the loop uses
    // offset 7. No case can then find a row or a request left by an earlier one.
    std::int64_t id = kContactResolverFirstSeeded + 4;
    for (const Case& c : cases) {
        failEntityInfo(c.statuses);
        // A failure that lasts does not throw by default. The caller gets a row whose status is
        // `failed`, and the same status is stored.
        const auto row = test::await(ContactResolver::loadContact(id, OrvoContactType::user));
        EXPECT_EQ(entityRequests(id), c.requests) << c.name;
        const ContactActivityStatus expected =
            c.stored ? ContactActivityStatus::active : ContactActivityStatus::failed;
        EXPECT_EQ(contactBase(row).activityStatus, expected) << c.name;
        EXPECT_EQ(test::await(ContactsRepository::getIndividual(id))->activityStatus, expected) << c.name;
        // Clears the queue so that statuses a case did not use cannot reach the next one.
        failEntityInfo(Json::array());
        ++id;
    }

    // Asked for the error: the placeholder is stored and the server's error passed on.
    failEntityInfo(Json::array({500, 500, 500}));
    ContactLoadOptions options;
    options.throwErrorAfterStoringFailedContact = true;
    // With this option the error reaches the caller only after the placeholder is written, which
    // the next check confirms from the database.
    EXPECT_THROW(test::await(ContactResolver::loadContact(id, OrvoContactType::user, options)), HttpError);
    EXPECT_EQ(test::await(ContactsRepository::getIndividual(id))->activityStatus,
              ContactActivityStatus::failed);
}

TEST_F(ContactResolverTest, FailedPlaceholdersTakeTheRequestedKind) {
    struct Case {
        OrvoContactType type;
        std::optional<QString> name;
        QString expectedName;
    };
    // With no name given, the placeholder is named after its id. The expected names spell those
    // ids out, so the order of the cases matters: a new one belongs at the end, or the names after
    // it must be renumbered.
    const std::vector<Case> cases = {
        {OrvoContactType::unknown, QStringLiteral("Rita R"), QStringLiteral("Rita R")},
        {OrvoContactType::user, std::nullopt, QStringLiteral("700001")},
        {OrvoContactType::organizationGroup, std::nullopt, QStringLiteral("700002")},
        {OrvoContactType::roleGroup, std::nullopt, QStringLiteral("700003")},
        {OrvoContactType::messagingGroup, std::nullopt, QStringLiteral("700004")},
        {OrvoContactType::onCallGroup, std::nullopt, QStringLiteral("700005")},
    };
    std::int64_t id = 700000;
    for (const Case& c : cases) {
        ContactLoadOptions options;
        options.name = c.name;
        const ContactRow row = test::await(ContactResolver::loadContact(id, c.type, options));
        EXPECT_EQ(contactBase(row).activityStatus, ContactActivityStatus::failed) << id;
        // An unknown kind falls back to an individual; the other kinds keep the type that was
        // asked for.
        const OrvoContactType kind = c.type == OrvoContactType::unknown ? OrvoContactType::user : c.type;
        EXPECT_EQ(contactKind(row), kind) << id;
        // Looked up with the requested type, so the first case also shows that an unknown type
        // finds the individual's placeholder.
        const auto cached = test::await(ContactResolver::getCachedContact(id, c.type));
        ASSERT_TRUE(cached.has_value()) << id;
        const QString name = std::visit(
            [](const auto& entity) -> QString {
                // An individual keeps its name in `firstName` while the group entities have
                // `name`. The branch must be `constexpr`, or the visitor would not compile for the
                // types lacking the other field.
                if constexpr (std::is_same_v<std::decay_t<decltype(entity)>, IndividualEntity>) {
                    return entity.firstName;
                } else {
                    return entity.name;
                }
            },
            *cached);
        EXPECT_EQ(name, c.expectedName) << id;
        ++id;
    }
}

TEST_F(ContactResolverTest, AContactTheServerNoLongerKnowsIsMarkedDeleted) {
    const IndividualEntity individual =
        storedIndividual(kContactResolverFirstSeeded + 5, QStringLiteral("Gone"));
    MessagingGroupEntity group;
    // This id is never added to the directory, so the server does not know the group. The
    // individual is one it did know until the remove call below.
    group.orvoId = 960001;
    group.contactType = OrvoContactType::messagingGroup;
    group.name = QStringLiteral("Old team");
    group.members = {kContactResolverAlice, kContactResolverFirstSeeded + 1};
    group.isMember = true;
    group.lastUpdatedAt = QDateTime::currentDateTimeUtc();
    test::await(ContactsRepository::upsertMessagingGroup(group));
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/remove"),
                    Json{{"orvo_ids", {individual.orvoId}}});

    ContactLoadOptions force;
    // Both rows are stored, so without a forced load the server would not be asked and nothing
    // would be marked.
    force.forceLoad = true;
    EXPECT_EQ(contactBase(
                  test::await(ContactResolver::loadContact(individual.orvoId, OrvoContactType::user, force)))
                  .activityStatus,
              ContactActivityStatus::deleted);
    // Deletion keeps the row and its name but takes the signed-in user out: members {1001, 20001}
    // become {20001} and `isMember` turns false.
    const auto left = test::await(ContactResolver::getContact<MessagingGroupEntity>(
        group.orvoId, OrvoContactType::messagingGroup, force));
    EXPECT_EQ(left.activityStatus, ContactActivityStatus::deleted);
    EXPECT_FALSE(left.isMember);
    EXPECT_EQ(left.members, (std::vector<std::int64_t>{kContactResolverFirstSeeded + 1}))
        << "the user left the members";
    EXPECT_EQ(left.name, QStringLiteral("Old team"));

    // Deleted rows are answered as they are, unless a reload of deleted rows is asked for.
    const std::optional<ContactException> refused = refusal(
        resolver.getBaseContact(individual.orvoId, OrvoContactType::user, std::nullopt, false, false, true));
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->contactId(), individual.orvoId);
    EXPECT_EQ(refused->activityStatus(), ContactActivityStatus::deleted);
    EXPECT_EQ(refused->message(), QStringLiteral("Contact cannot be deleted"));
    EXPECT_EQ(entityRequests(individual.orvoId), 1u);
    // The fourth argument asks for deleted rows to be loaded again, which brings the count to 2.
    // The server still does not know the contact, and the call does not throw because the fifth
    // argument now accepts deleted ones.
    test::await(
        resolver.getBaseContact(individual.orvoId, OrvoContactType::user, std::nullopt, true, true, true));
    EXPECT_EQ(entityRequests(individual.orvoId), 2u);
}

TEST_F(ContactResolverTest, AnIndividualThatBecameAGroupMovesItsConversationsAndLosesItsRow) {
    const IndividualEntity individual =
        storedIndividual(kContactResolverFirstSeeded + 6, QStringLiteral("Soon a group"));
    ConversationEntity conversation = ConversationEntity::initial();
    conversation.uuid = QStringLiteral("c-retyped");
    conversation.subject = QStringLiteral("Retyped");
    conversation.contactOrvoId = individual.orvoId;
    conversation.contactType = OrvoContactType::user;
    test::await(ChatRepository::insertConversation(conversation));
    // Conversations are listed by their counterpart once they show a message.
    ChatMessageEntity message;
    message.uuid = QStringLiteral("m-retyped");
    message.conversationUuid = conversation.uuid;
    message.senderOrvoId = individual.orvoId;
    message.text = QStringLiteral("hi");
    message.createdAt = message.deviceReceivedAt = QDateTime::currentDateTimeUtc();
    // The returned copy is needed: it carries the database id that the update below dereferences.
    message = test::await(ChatRepository::insertChatMessage(message));
    test::await(
        ChatRepository::updateConversation(conversation.uuid, [&message](const ConversationEntity& c) {
            return c.copyWith({.lastMessageToDisplayId = *message.id});
        }));
    // The same id is now a group in the directory. Its update time is 3 ms later than the stored
    // individual's, so the forced load is not answered as unchanged.
    addGroup(Json{{"orvo_id", individual.orvoId},
                  {"kind", "group"},
                  {"name", "Ward 6"},
                  {"updated_ms", 1700000000003}});

    ContactLoadOptions force;
    force.forceLoad = true;
    // The type argument is the kind the caller still believes in, while the template argument is
    // the kind of row that comes back. They differ here because the server's answer decides the
    // kind.
    const auto group = test::await(ContactResolver::getContact<OrganizationGroupEntity>(
        individual.orvoId, OrvoContactType::user, force));
    EXPECT_EQ(group.name, QStringLiteral("Ward 6"));
    EXPECT_EQ(test::await(ChatRepository::getConversationByUuid(conversation.uuid))->contactType,
              OrvoContactType::organizationGroup);
    // The row of the old kind has to go, or the same id would be found as both an individual and a
    // group.
    EXPECT_FALSE(test::await(ContactsRepository::getIndividual(individual.orvoId)).has_value());
    expectUsableKeyPair(individual.orvoId);

    // An organisation group that is a role is corrected to roleGroup.
    addGroup(Json{{"orvo_id", individual.orvoId},
                  {"kind", "role"},
                  {"name", "Ward 6 lead"},
                  {"updated_ms", 1700000000005}});
    // The caller asks for an organisation group and the conversation is moved again, this time to
    // the role kind. The update time is later than in the previous step, so the change is seen.
    test::await(ContactResolver::loadContact(individual.orvoId, OrvoContactType::organizationGroup, force));
    EXPECT_EQ(test::await(ChatRepository::getConversationByUuid(conversation.uuid))->contactType,
              OrvoContactType::roleGroup);
}

TEST_F(ContactResolverTest, GroupsAreStoredWithTheirKeyPairAndRefetchedOnlyWhenTheKeyIsAskedFor) {
    // On-call groups are fetched from their own route, so `entityRequests` would not count this
    // request.
    const auto onCall =
        test::await(ContactResolver::getContact<OnCallGroupEntity>(920000, OrvoContactType::onCallGroup));
    EXPECT_EQ(onCall.name, QStringLiteral("On call 0"));
    EXPECT_EQ(service.requestsTo(QStringLiteral("/oncall/group/920000")).size(), 1u);
    expectUsableKeyPair(920000);

    // Written straight to the repository, which gives a group row without a key pair: the state in
    // which `ensureKeyExists` makes a difference.
    OrganizationGroupEntity stored;
    stored.orvoId = 900000;
    stored.contactType = OrvoContactType::organizationGroup;
    stored.name = QStringLiteral("Group 0");
    stored.lastUpdatedAt = QDateTime::currentDateTimeUtc();
    test::await(ContactsRepository::upsertOrganizationGroup(stored));
    test::await(ContactResolver::loadContact(900000, OrvoContactType::organizationGroup));
    EXPECT_EQ(entityRequests(900000), 0u) << "stored, and no key asked for";
    // Asking for the key turns a stored row into a reason to fetch. The stored time is left out of
    // the request so that the server sends the whole group and not a 304, which would bring no
    // key.
    ContactLoadOptions withKey;
    withKey.ensureKeyExists = true;
    withKey.useLastUpdatedAt = false;
    const auto group = test::await(ContactResolver::getContact<OrganizationGroupEntity>(
        900000, OrvoContactType::organizationGroup, withKey));
    EXPECT_EQ(entityRequests(900000), 1u);
    EXPECT_EQ(group.members.size(), 0u) << "no member individuals stored yet";
    expectUsableKeyPair(900000);
    // Same options as before, but the count stays at 1: the pair is now stored, so
    // `ensureKeyExists` is already met.
    test::await(ContactResolver::loadContact(900000, OrvoContactType::organizationGroup, withKey));
    EXPECT_EQ(entityRequests(900000), 1u) << "the key is stored now";
}

TEST_F(ContactResolverTest, MessagingGroupNamesComeFromTheServerTheStoredRowOrTheMembers) {
    Json members = Json::array();
    // Twelve members, though only the first ten ids are in the seeded directory. The generated
    // name expected below lists ten members.
    for (int i = 0; i < 12; ++i) {
        members.push_back(kContactResolverFirstSeeded + i);
    }
    // A member stored without a first name contributes its formatted name.
    IndividualEntity noFirstName = storedIndividual(kContactResolverFirstSeeded + 1, QString());
    noFirstName.lastName = QStringLiteral("Solo");
    noFirstName = test::await(ContactsRepository::upsertIndividual(noFirstName));
    addGroup(Json{{"orvo_id", 960010}, {"kind", "multiparty"}, {"members", members}});
    const auto generated = test::await(
        ContactResolver::getContact<MessagingGroupEntity>(960010, OrvoContactType::messagingGroup));
    // The parts follow the order of the member list, joined with a comma and a space, so the
    // formatted name of offset 1 comes second.
    QStringList expected{QStringLiteral("First0"), noFirstName.formattedName()};
    for (int i = 2; i < 10; ++i) {
        expected.append(QStringLiteral("First%1").arg(i));
    }
    EXPECT_EQ(generated.name, expected.join(QStringLiteral(", ")));
    EXPECT_TRUE(generated.isNameGenerated);
    EXPECT_EQ(generated.members.size(), 12u);
    expectUsableKeyPair(960010);

    // Fetched again without a name, the stored name stays.
    addGroup(Json{
        {"orvo_id", 960010}, {"kind", "multiparty"}, {"members", members}, {"updated_ms", 1700000000001}});
    ContactLoadOptions force;
    // The group is stored by now, so only a forced load asks for it again. Each step also raises
    // `updated_ms` by one, which makes the server send the row.
    force.forceLoad = true;
    EXPECT_EQ(test::await(ContactResolver::getContact<MessagingGroupEntity>(
                              960010, OrvoContactType::messagingGroup, force))
                  .name,
              generated.name);
    // A name from the server wins; the generated flag stays as stored.
    addGroup(Json{{"orvo_id", 960010},
                  {"kind", "multiparty"},
                  {"members", members},
                  {"name", "Night shift"},
                  {"updated_ms", 1700000000002}});
    const auto named = test::await(
        ContactResolver::getContact<MessagingGroupEntity>(960010, OrvoContactType::messagingGroup, force));
    EXPECT_EQ(named.name, QStringLiteral("Night shift"));
    EXPECT_FALSE(named.isMember) << "alice is not among the members";
}

TEST_F(ContactResolverTest, CreatedAndModifiedMessagingGroupsAreStoredWithTheirKeyPair) {
    // The name is given by the caller, so it is not marked as generated, and the creator counts as
    // a member because her id is in the list.
    const MessagingGroupEntity created = test::await(ContactResolver::createMessagingGroup(
        QStringLiteral("Rounds"),
        {kContactResolverAlice, kContactResolverFirstSeeded, kContactResolverFirstSeeded + 1},
        QStringLiteral("alice-Password-1")));
    EXPECT_EQ(created.name, QStringLiteral("Rounds"));
    EXPECT_EQ(created.members, (std::vector<std::int64_t>{kContactResolverAlice, kContactResolverFirstSeeded,
                                                          kContactResolverFirstSeeded + 1}));
    EXPECT_TRUE(created.isMember);
    EXPECT_FALSE(created.isNameGenerated);
    EXPECT_EQ(created.membersCount, 3);
    expectUsableKeyPair(created.orvoId);
    const Json request = service.requestsTo(QStringLiteral("/contacts/create_multiparty"))[0]["body"];
    // Participants are sent as objects with an `orvo_id`, in the order they were passed.
    EXPECT_EQ(request["participants"][1], (Json{{"orvo_id", kContactResolverFirstSeeded}}));

    struct Step {
        std::optional<std::vector<qint64>> add;
        std::optional<std::vector<qint64>> remove;
        std::vector<std::int64_t> members;
    };
    // Traced by offset from the first seeded id: adding 2 and 0 to {Alice, 0, 1} appends only 2,
    // as 0 is already there. Removing 1 leaves {Alice, 0, 2}. Removing 424242, which is not a
    // member, changes nothing.
    const std::vector<Step> steps = {
        {std::vector<qint64>{kContactResolverFirstSeeded + 2, kContactResolverFirstSeeded},
         std::nullopt,
         {kContactResolverAlice, kContactResolverFirstSeeded, kContactResolverFirstSeeded + 1,
          kContactResolverFirstSeeded + 2}},
        {std::nullopt,
         std::vector<qint64>{kContactResolverFirstSeeded + 1},
         {kContactResolverAlice, kContactResolverFirstSeeded, kContactResolverFirstSeeded + 2}},
        {std::nullopt,
         std::vector<qint64>{424242},
         {kContactResolverAlice, kContactResolverFirstSeeded, kContactResolverFirstSeeded + 2}},
    };
    std::size_t sent = 0;
    for (const Step& step : steps) {
        // Each step passes the group as first created, not the previous result. The second step
        // still expects the member added in the first, so the changes must build on the current
        // members and not on the ones in the argument.
        const MessagingGroupEntity changed =
            test::await(ContactResolver::modifyMessagingGroup(created, step.add, step.remove));
        EXPECT_EQ(changed.members, step.members);
        EXPECT_EQ(test::await(ContactsRepository::findMessagingGroup(created.orvoId))->members, step.members);
        // The count rises on every step, even the last one, which leaves the members as they were.
        EXPECT_EQ(service.requestsTo(QStringLiteral("/multiparties")).size(), ++sent) << "always sent";
    }
    // The last step only removed, so `add` was empty. The request still carries the field, as an
    // empty array.
    EXPECT_EQ(
        service.requestsTo(QStringLiteral("/multiparties")).back()["body"]["data"]["participants_to_add"],
        Json::array());

    // A failed request stores nothing.
    service.control(
        QStringLiteral("POST"), QStringLiteral("/__test/canned"),
        Json{{"method", "PUT"}, {"path", "/multiparties"}, {"status", 500}, {"body", Json::object()}});
    EXPECT_THROW(
        test::await(ContactResolver::modifyMessagingGroup(created, std::vector<qint64>{kBob}, std::nullopt)),
        HttpError);
    // Bob is absent from both the returned error path and the row: the members stored by the last
    // successful step are unchanged.
    EXPECT_EQ(test::await(ContactsRepository::findMessagingGroup(created.orvoId))->members,
              steps.back().members);
}

TEST_F(ContactResolverTest, RenamingTouchesOnlyGeneratedNamesOfTheMembersGroups) {
    storedIndividual(kContactResolverFirstSeeded, QStringLiteral("Ann"));
    storedIndividual(kContactResolverFirstSeeded + 1, QStringLiteral("Ben"));
    // Three rows with the same two members, so that only the name and the generated flag can
    // explain why one is renamed and another is not.
    const auto group = [](std::int64_t id, QString name, bool generated) {
        MessagingGroupEntity row;
        row.orvoId = id;
        row.contactType = OrvoContactType::messagingGroup;
        row.name = std::move(name);
        row.isNameGenerated = generated;
        row.members = {kContactResolverFirstSeeded, kContactResolverFirstSeeded + 1};
        row.isMember = true;
        row.lastUpdatedAt = QDateTime::currentDateTimeUtc();
        return test::await(ContactsRepository::upsertMessagingGroup(row));
    };
    group(970001, QStringLiteral("Ann, Ben"), true);
    group(970002, QStringLiteral("Chosen"), false);
    group(970003, QString(), false);

    // Fills in the empty name only, and marks it as generated. That flag is what lets the rename
    // below reach 970003 as well, while 970002 keeps its chosen name.
    test::await(ContactResolver::updateMsgGroupsWithEmptyName());
    const auto unnamed = test::await(ContactsRepository::findMessagingGroup(970003));
    EXPECT_EQ(unnamed->name, QStringLiteral("Ann, Ben"));
    EXPECT_TRUE(unnamed->isNameGenerated);

    storedIndividual(kContactResolverFirstSeeded, QStringLiteral("Anna"));
    // Rebuilds the generated names of the groups this member belongs to. With Ann stored as
    // "Anna", "Ann, Ben" becomes "Anna, Ben" in 970001 and 970003.
    test::await(ContactResolver::updateUserMsgGroupName(kContactResolverFirstSeeded));
    EXPECT_EQ(test::await(ContactsRepository::findMessagingGroup(970001))->name, QStringLiteral("Anna, Ben"));
    EXPECT_EQ(test::await(ContactsRepository::findMessagingGroup(970002))->name, QStringLiteral("Chosen"));
    EXPECT_EQ(test::await(ContactsRepository::findMessagingGroup(970003))->name, QStringLiteral("Anna, Ben"));
    EXPECT_EQ(entityRequests(kContactResolverFirstSeeded), 0u) << "stored members need no request";
}

// A name waits for a member the store lacks; a member added meanwhile stays.
TEST_F(ContactResolverTest, NamingAGroupKeepsAMemberAddedWhileItsNameWasMade) {
    storedIndividual(kContactResolverFirstSeeded, QStringLiteral("Ann"));
    const MessagingGroupEntity created = test::await(ContactResolver::createMessagingGroup(
        std::nullopt, {kContactResolverAlice, kContactResolverFirstSeeded, kContactResolverFirstSeeded + 5},
        QStringLiteral("alice-Password-1")));
    // The rest of the test depends on this: a group that already had a name would not be picked up
    // for naming.
    ASSERT_TRUE(created.name.isEmpty());
    // Holds back the answer for the one member that is not stored. Naming has to wait for it,
    // which leaves 800 ms in which the group can be changed.
    service.configure(
        Json{{"delay_ms",
              {{"/contacts/get_entity_info/" + std::to_string(kContactResolverFirstSeeded + 5), 800}}}});

    // Started but not awaited. A QCoro task begins to run when it is called, so the naming goes on
    // while the lines below work on the same group.
    auto naming = ContactResolver::updateMsgGroupsWithEmptyName();
    // Waits until the member request has reached the service. Only then is the naming known to be
    // under way, and a change made now falls in the middle of it.
    ASSERT_TRUE(test::waitUntil([&] { return entityRequests(kContactResolverFirstSeeded + 5) > 0; }));
    // Adds Bob while the naming is waiting. If the naming later wrote back the members it had read
    // at its start, he would be lost, which the final check would show.
    test::await(ContactResolver::modifyMessagingGroup(created, std::vector<qint64>{kBob}, std::nullopt));
    test::await(std::move(naming));

    const auto stored = test::await(ContactsRepository::findMessagingGroup(created.orvoId));
    EXPECT_TRUE(stored->isNameGenerated);
    EXPECT_TRUE(stored->name.contains(QStringLiteral("Ann")));
    EXPECT_EQ(stored->members, (std::vector<std::int64_t>{kContactResolverAlice, kContactResolverFirstSeeded,
                                                          kContactResolverFirstSeeded + 5, kBob}));
}

} // namespace
} // namespace orvo

namespace orvo {
namespace {

// The members of a large group the store lacks come in one request for the group's
// members, not one per member; one the answer leaves out is still resolved alone.
TEST_F(ContactResolverTest, AGroupsAbsentMembersComeInOneRequest) {
    // Large enough that one request per member would be unmistakable. The directory is seeded with
    // one individual more, so it knows the ids 20000 to 30000.
    constexpr int kMembers = 10000;
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
                    Json{{"individuals", kMembers + 1}, {"first_id", kContactResolverFirstSeeded}});
    constexpr std::int64_t kGroup = 9100;
    Json members = Json::array();
    std::vector<std::int64_t> ids;
    for (int i = 0; i < kMembers; ++i) {
        members.push_back(kContactResolverFirstSeeded + i);
        ids.push_back(kContactResolverFirstSeeded + i);
    }
    addGroup(Json{{"orvo_id", kGroup}, {"kind", "multiparty"}, {"name", "Everyone"}, {"members", members}});
    // One member is stored beforehand, so the result has to combine a stored row with fetched
    // ones.
    storedIndividual(kContactResolverFirstSeeded, QStringLiteral("Stored"));
    ids.push_back(kContactResolverFirstSeeded +
                  kMembers); // not in the group's answer, but known to the directory
    // Drops the requests of the set-up, as the totals below are taken over the whole log.
    service.resetRequests();

    const std::vector<IndividualEntity> loaded = test::await(ContactResolver::getGroupMembers(kGroup, ids));
    // All 10001 ids are accounted for: one from the store, 9999 from the group's answer and one
    // resolved alone.
    EXPECT_EQ(loaded.size(), ids.size());
    EXPECT_EQ(service.requestsTo(QStringLiteral("/contacts/group_members/") + QString::number(kGroup)).size(),
              1u);
    // Searches every logged request by its text, whatever id it is for, so a stray fetch of any
    // member is counted too. The check after it ties the single match to the id outside the group.
    std::size_t single = 0;
    for (const Json& request : service.requests()) {
        single += request.dump().find("get_entity_info") != std::string::npos;
    }
    EXPECT_EQ(single, 1u);
    EXPECT_EQ(entityRequests(kContactResolverFirstSeeded + kMembers), 1u);
    // Polled rather than checked once, so the test does not rely on all rows being written by the
    // time the members are returned.
    EXPECT_TRUE(test::waitUntil([&] {
        return test::await(ContactsRepository::findAllIndividualsWithOrvoId(ids)).size() == ids.size();
    }));
    // Stored now: asked again, nothing is requested.
    service.resetRequests();
    EXPECT_EQ(test::await(ContactResolver::getGroupMembers(kGroup, ids)).size(), ids.size());
    EXPECT_TRUE(
        service.requestsTo(QStringLiteral("/contacts/group_members/") + QString::number(kGroup)).empty());
}

} // namespace
} // namespace orvo
