/*
 * Runs contact syncs and group creation against a local HTTP service and a real user database,
 * then checks what was stored, reported, requested and logged. The fixture seeds the service's
 * directory before each test. A test then puts rows in a chosen state, runs a sync to its end and
 * reads the rows back through the repositories. Finished stages are remembered in a stored sync
 * state, so whether a sync is forced, and what ran before it, decides if requests go out at all.
 * Tests that count requests therefore clear the service's record just before the run they measure.
 */
#include "api/apis/auth_api.h"
#include "api/networking/networking.h"
#include "api/resolver/data_resolver.h"
#include "database/repositories/chat_repository.h"
#include "database/repositories/contacts_repository.h"
#include "database/repositories/keys_repository.h"
#include "database/service/database_service.h"
#include "database/store/user_store_manager.h"
#include "database/user/user_database.h"
#include "domain/device/device_info.h"
#include "engine/contacts/contact_resolver.h"
#include "engine/contacts/contacts_manager.h"
#include "support/database_test_support.h"
#include "support/local_service.h"
#include "support/signed_in_networking.h"
#include "support/test_keys.h"
#include "support/test_support.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Both the scratch databases and the sync calls take this id, so the sync works on the user whose
// database is open.
constexpr std::int64_t kContactsSyncAlice = 1001;
// Seeded individuals are numbered upwards from here: offset 5 is id 20005, which the service names
// First5. With 6000 seeded, 99999 lies outside the range and can play a contact the server no
// longer returns.
constexpr std::int64_t kContactsSyncFirstSeeded = 20000;

// Builds a row as an earlier sync might have left it. The first name "Stored" differs from the
// seeded names, so a test can tell whether the server's copy has replaced it.
IndividualEntity storedPerson(std::int64_t id, bool starred, ContactActivityStatus status) {
    IndividualEntity individual;
    individual.orvoId = id;
    individual.contactType = OrvoContactType::user;
    individual.firstName = QStringLiteral("Stored");
    individual.lastName = QString::number(id);
    individual.origin = QStringLiteral("organization");
    individual.service = false;
    individual.isStarred = starred;
    individual.activityStatus = status;
    individual.lastUpdatedAt = QDateTime::fromMSecsSinceEpoch(1000, Qt::UTC);
    return individual;
}

// Feeds input to the command's standard input and returns its standard output. A non-zero exit
// code records a test failure with the error text but does not stop the test, so the caller still
// gets whatever was printed.
QByteArray openssl(const QStringList& arguments, const QByteArray& input = {}) {
    QProcess process;
    process.start(QStringLiteral("openssl"), arguments);
    process.write(input);
    // Closing the channel gives the command its end of input. Without it, a command such as pkey,
    // which reads the key from standard input, would keep waiting until the 60 second limit.
    process.closeWriteChannel();
    process.waitForFinished(60000);
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput();
}

// The sync over a real encrypted user database, fed by the stand-in's directory.
class ContactsSyncTest : public ::testing::Test {
protected:
    // Networking is pointed at the service first. The 6000 individuals seeded next are enough for
    // the directory to be read in several pages.
    void SetUp() override {
        test::installSignedInNetworking(service);
        seed(6000);
    }
    // Runs before the fixture's members are destroyed, so the networking is dropped while the
    // service still exists.
    void TearDown() override { test::forgetSignedInNetworking(); }
    // Group ids are not set by first_id: the tests find the organisation groups from 900000 on.
    // The request record is cleared last, so a test starts counting from zero.
    void seed(int individuals) {
        service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
                        Json{{"individuals", individuals},
                             {"groups", 4},
                             {"roles", 3},
                             {"oncall", 2},
                             {"first_id", kContactsSyncFirstSeeded}});
        service.resetRequests();
    }
    // Waits for the whole sync and returns its progress steps in the order they were reported. The
    // callback holds a reference to the local list, which works because await returns only once
    // the task has ended. A failed sync throws from here and its steps are lost.
    std::vector<ContactsSyncProgress> sync(bool force) {
        std::vector<ContactsSyncProgress> steps;
        test::await(ContactsManager::syncAllContacts(
            kContactsSyncAlice, force,
            [&steps](const ContactsSyncProgress& step) { steps.push_back(step); }));
        return steps;
    }
    // A missing row records a failure naming the id and yields a default entity, so the caller's
    // own checks still run instead of reading an empty optional.
    static IndividualEntity stored(std::int64_t id) {
        const std::optional<IndividualEntity> individual = test::await(ContactsRepository::getIndividual(id));
        EXPECT_TRUE(individual.has_value()) << id;
        return individual.value_or(IndividualEntity{});
    }

    // Fixes the answer for one method and path. A later call for the same path takes over from the
    // earlier one, which the group creation test relies on to get three different answers in turn.
    void canned(const char* method, const char* path, Json body, int status = 200) {
        service.control(QStringLiteral("POST"), QStringLiteral("/__test/canned"),
                        Json{{"method", method}, {"path", path}, {"status", status}, {"body", body}});
    }
    // Writes straight to the user database, past the repositories, for rows a test wants in an
    // exact state. Placeholders such as ?1 are filled from args in order.
    void sql(const char* statement, SqlArgs args = {}) {
        test::await(DatabaseService::userDatabase()->database()->execute(QString::fromUtf8(statement),
                                                                         std::move(args)));
    }

    // Declared before the service, so the databases are created first and destroyed last. Both
    // members exist before SetUp runs, and each test gets a fixture object of its own.
    test::ScratchDatabases databases{kContactsSyncAlice};
    test::LocalService service;
};

// The first seeded organisation group's id was stored as an individual, with a
// conversation of that kind: the sync deletes the individual row and the
// conversation takes the group's kind.
TEST_F(ContactsSyncTest, AGroupStoredAsAnIndividualLosesThatRowAndItsConversationChangesKind) {
    constexpr std::int64_t kGroup = 900000;
    test::await(
        ContactsRepository::upsertIndividual(storedPerson(kGroup, false, ContactActivityStatus::active)));
    // Contact type 1 is the individual kind, set on purpose against an id that the directory lists
    // as a group.
    sql("INSERT INTO conversations (uuid, subject, contact_orvo_id, contact_type, status, type, "
        "last_updated_at, last_message_to_display_id, is_muted, is_starred, is_hidden_by_retention) "
        "VALUES ('c-group', '', ?1, 1, 0, 0, 1000, 1, 0, 0, 0)",
        {static_cast<long long>(kGroup)});
    // The message's id 1 is the one the conversation row names as its last message to display, so
    // the two rows fit together.
    sql("INSERT INTO chat_messages (id, uuid, conversation_uuid, created_at, device_received_at, "
        "sender_orvo_id, text, is_ack_required, priority, is_starred, status) "
        "VALUES (1, 'm-1', 'c-group', 0, 0, 1001, 'hello', 0, 1, 0, 3)");
    // Capturing starts after the rows are in place, so the log lines checked below come from the
    // sync.
    test::LogCapture log;
    sync(true);

    EXPECT_FALSE(test::await(ContactsRepository::getIndividual(kGroup)).has_value());
    EXPECT_TRUE(test::await(ContactsRepository::findOrgGroup(kGroup)).has_value());
    const std::vector<ConversationView> conversations =
        test::await(ChatRepository::getConversationsByOrvoId(kGroup));
    // Stops the test here if the count is wrong, since the next line reads element 0.
    ASSERT_EQ(conversations.size(), 1u);
    EXPECT_EQ(conversations[0].contactType, OrvoContactType::organizationGroup);
    EXPECT_TRUE(log.contains(QStringLiteral("Conversation c-group has wrong contactType")));
    EXPECT_TRUE(log.contains(QStringLiteral("Deleting contact 900000")));
}

// A created group is stored with its members and its key pair, the private key opened
// with the group's id; one the pass phrase cannot open is logged and left out; a
// refused request stores nothing.
TEST_F(ContactsSyncTest, ACreatedMessagingGroupIsStoredWithItsKeyPair) {
    // One unencrypted key serves both groups created below; their answers differ in id and in the
    // pass phrase put on that key.
    const QByteArray plain =
        test::keptOpensslOutput(QStringLiteral("contacts-group"),
                                {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"});
    const QString publicPem = QString::fromLatin1(openssl({"pkey", "-pubout"}, plain));
    // Builds the service's answer for a created group. Id and pass phrase are separate arguments
    // so that they can disagree: 7001 with "7001" can be opened, 7002 with "another" cannot.
    const auto created = [&](std::int64_t id, const QString& passPhrase) {
        const QString privkey =
            QString::fromLatin1(openssl({"pkey", "-aes256", "-passout", "pass:" + passPhrase}, plain));
        return Json{{"data",
                     {{"type", "multiparty"},
                      {"attributes",
                       {{"name", "Night team"},
                        {"orvo_id", id},
                        {"xhash", "abc123"},
                        {"pubkey", publicPem.toStdString()},
                        {"privkey", privkey.toStdString()}}}}}};
    };

    canned("POST", "/contacts/create_multiparty", created(7001, QStringLiteral("7001")));
    const MessagingGroupEntity group = test::await(ContactResolver::createMessagingGroup(
        QStringLiteral("Night team"), {1001, 1002, 1003}, QStringLiteral("alice-Password-1")));
    const std::optional<MessagingGroupEntity> stored =
        test::await(ContactsRepository::findMessagingGroup(7001));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(*stored, group);
    // The canned answer lists no participants, so the stored members, and the count of 3, must
    // come from the ids passed to the call.
    EXPECT_EQ(stored->members, (std::vector<std::int64_t>{1001, 1002, 1003}));
    EXPECT_EQ(stored->membersCount, 3);
    EXPECT_TRUE(stored->isMember);
    EXPECT_FALSE(stored->isNameGenerated);
    EXPECT_EQ(stored->activityStatus, ContactActivityStatus::active);
    const Json request = service.requestsTo(QStringLiteral("/contacts/create_multiparty"))[0]["body"];
    // The ids travel as objects, each with its own orvo_id, not as a plain array of numbers.
    EXPECT_EQ(request["participants"],
              (Json::array({{{"orvo_id", 1001}}, {{"orvo_id", 1002}}, {{"orvo_id", 1003}}})));
    const std::optional<ContactKeyPairEntity> pair = test::await(KeysRepository::findContactKeyPair(7001));
    ASSERT_TRUE(pair && pair->privateKey);
    // Both keys are rewritten by the same openssl command before comparing, so a difference in how
    // the PEM text was written does not count as a different key.
    EXPECT_EQ(openssl({"pkey"}, pair->privateKey->toLatin1()), openssl({"pkey"}, plain));
    EXPECT_EQ(pair->publicKey, publicPem);
    EXPECT_EQ(pair->xHash, QStringLiteral("abc123"));

    // The pass phrase no longer matches the group's id, so decryption fails although the request
    // itself succeeds.
    canned("POST", "/contacts/create_multiparty", created(7002, QStringLiteral("another")));
    test::LogCapture log;
    test::await(
        ContactResolver::createMessagingGroup(std::nullopt, {1001}, QStringLiteral("alice-Password-1")));
    EXPECT_TRUE(test::await(ContactsRepository::findMessagingGroup(7002)).has_value());
    const std::optional<ContactKeyPairEntity> unopened =
        test::await(KeysRepository::findContactKeyPair(7002));
    // The pair's row must exist even so: only its private key is left empty, and the group is
    // stored as usual.
    ASSERT_TRUE(unopened.has_value());
    EXPECT_FALSE(unopened->privateKey.has_value());
    EXPECT_EQ(log.count(QStringLiteral("Could not decrypt private key for created multiparty 7002"),
                        AppLogLevel::fatal),
              1);
    // The password passed to the call must not reach the log, even on the path where decryption
    // fails and is reported.
    for (const QString& record : log.records()) {
        EXPECT_FALSE(record.contains(QStringLiteral("alice-Password-1"))) << record.toStdString();
    }

    canned("POST", "/contacts/create_multiparty", Json{{"message", "no"}}, 500);
    EXPECT_ANY_THROW(
        test::await(ContactResolver::createMessagingGroup(std::nullopt, {1001}, QStringLiteral("pw"))));
    EXPECT_FALSE(test::await(ContactsRepository::findMessagingGroup(7003)).has_value());
}

// Covers an unforced sync with no stored state, where each stage has to ask the server. Three rows
// prepared beforehand show how existing contacts are merged with the directory.
TEST_F(ContactsSyncTest, AFirstSyncPagesThroughTheDirectoryAndMarksWhatIsGoneDeleted) {
    // A is returned and was starred; B is no longer returned and was starred; C was
    // deleted before and is returned again.
    const std::int64_t a = kContactsSyncFirstSeeded + 5, b = 99999, c = kContactsSyncFirstSeeded + 4100;
    test::await(ContactsRepository::upsertIndividual(storedPerson(a, true, ContactActivityStatus::active)));
    test::await(ContactsRepository::upsertIndividual(storedPerson(b, true, ContactActivityStatus::active)));
    test::await(ContactsRepository::upsertIndividual(storedPerson(c, false, ContactActivityStatus::deleted)));

    const std::vector<ContactsSyncProgress> steps = sync(false);
    using Kind = ContactsSyncProgressContactsType;
    // The three group and role stages are worth 20 each, which leaves 40 for the individuals,
    // shared over three pages: 60, then about 73.3, 86.7 and 100. A last step repeats 100 with the
    // complete flag set.
    const std::vector<std::tuple<double, bool, Kind>> expected = {
        {0, false, Kind::organizationGroups},      {20, false, Kind::roles},
        {40, false, Kind::onCallGroups},           {60, false, Kind::individuals},
        {60 + 40.0 / 3, false, Kind::individuals}, {60 + 80.0 / 3, false, Kind::individuals},
        {100, false, Kind::individuals},           {100, true, Kind::individuals}};
    ASSERT_EQ(steps.size(), expected.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_NEAR(steps[i].progress, std::get<0>(expected[i]), 1e-9) << i;
        EXPECT_EQ(steps[i].complete, std::get<1>(expected[i])) << i;
        EXPECT_EQ(steps[i].contactType, std::get<2>(expected[i])) << steps[i].toString().toStdString();
    }

    const Json pages = service.requestsTo(QStringLiteral("/profile/paginated_contacts"));
    ASSERT_EQ(pages.size(), 3u);
    // The first request cannot know the number of pages. By the third, the total has been learned
    // from an earlier answer and is sent along, as a string because it is a query value.
    EXPECT_FALSE(pages[0]["query"].contains("total_pages"));
    EXPECT_EQ(pages[2]["query"]["total_pages"], "3");

    EXPECT_EQ(stored(a).activityStatus, ContactActivityStatus::active);
    EXPECT_TRUE(stored(a).isStarred) << "the star survives the server's copy";
    EXPECT_EQ(stored(a).firstName, QStringLiteral("First5"));
    EXPECT_EQ(stored(b).activityStatus, ContactActivityStatus::deleted) << "kept, not removed";
    EXPECT_TRUE(stored(b).isStarred);
    EXPECT_EQ(stored(c).activityStatus, ContactActivityStatus::active);
    // Contact 99999 still has a row, yet the count equals the 6000 seeded individuals, so rows
    // marked deleted are not counted.
    EXPECT_EQ(test::await(ContactsRepository::countContacts()), 6000);
    EXPECT_EQ(test::await(ContactsRepository::getAllOrgGroups()).size(), 4u);
    EXPECT_EQ(test::await(ContactsRepository::getContactsRoles()).size(), 3u);
    EXPECT_EQ(test::await(ContactsRepository::getAllActiveOnCallGroups()).size(), 2u);

    const ContactsSyncState state = test::await(ContactsRepository::getContactsSyncState());
    // The two closing numbers match the three pages that were read.
    EXPECT_EQ(state, (ContactsSyncState{true, true, false, true, true, 3, 3}));
}

TEST_F(ContactsSyncTest, ALaterStartAnswersTheStoredRowsUnlessForced) {
    sync(false);
    service.resetRequests();
    // The server drops a group and an individual; the finished stages do not ask.
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/remove"),
                    Json{{"orvo_ids", {900001, kContactsSyncFirstSeeded + 7}}});
    // The first sync reported eight steps. Without the three page steps, five remain, the last of
    // them complete.
    const std::vector<ContactsSyncProgress> again = sync(false);
    EXPECT_TRUE(service.requests().empty()) << service.requests().dump();
    ASSERT_EQ(again.size(), 5u);
    EXPECT_EQ(again.back(), (ContactsSyncProgress{100, true, ContactsSyncProgressContactsType::individuals}));
    EXPECT_EQ(stored(kContactsSyncFirstSeeded + 7).activityStatus, ContactActivityStatus::active);

    // The star is set before the forced sync to show that marking a contact deleted changes its
    // status and keeps the user's own setting.
    test::await(ContactsRepository::updateContact(
        stored(kContactsSyncFirstSeeded + 7).copyWith({.isStarred = true})));
    sync(true);
    EXPECT_EQ(stored(kContactsSyncFirstSeeded + 7).activityStatus, ContactActivityStatus::deleted);
    EXPECT_TRUE(stored(kContactsSyncFirstSeeded + 7).isStarred);
    // Like individuals, a group gone from the server keeps its row and only changes status.
    const auto group = test::await(ContactsRepository::findOrgGroup(900001));
    ASSERT_TRUE(group.has_value());
    EXPECT_EQ(group->activityStatus, ContactActivityStatus::deleted);
}

// A forced sync reads the user's own row again even when its stored last update is the
// server's: a stale copy (here its first name) is replaced, not answered "unchanged".
TEST_F(ContactsSyncTest, AForcedSyncReloadsTheUsersOwnRowWhateverItsStoredTime) {
    // Puts the user into the directory, since the seeded ids start at 20000 and do not include
    // 1001.
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/individual"),
                    Json{{"orvo_id", kContactsSyncAlice}, {"first_name", "Alice"}, {"last_name", "Archer"}});
    sync(false);
    IndividualEntity own = stored(kContactsSyncAlice);
    ASSERT_EQ(own.firstName, QStringLiteral("Alice"));
    ASSERT_EQ(own.activityStatus, ContactActivityStatus::active);
    // Only the name changes. The entity keeps the last update time it was stored with, so
    // comparing times alone would find nothing to reload.
    own.firstName = QStringLiteral("Stale");
    test::await(ContactsRepository::upsertIndividual(own));
    // Proves the stale name really reached the database; otherwise the final check could pass
    // without any reload.
    ASSERT_EQ(stored(kContactsSyncAlice).firstName, QStringLiteral("Stale"));
    sync(true);
    EXPECT_EQ(stored(kContactsSyncAlice).firstName, QStringLiteral("Alice"));
}

// A state stored without some keys (an earlier version's) reads them as their
// defaults: the finished stages still answer the stored rows.
TEST_F(ContactsSyncTest, AStoredStateWithoutSomeKeysReadsTheirDefaultsAndTheSyncGoesOn) {
    sync(false);
    service.resetRequests();
    // Replaces the state the first sync left, while the contact rows it stored stay in place.
    test::await(UserStoreManager::setValue(
        UserStoreManagerKey::syncing_contacts_state,
        QStringLiteral(R"({"orgGroupsSynced":true,"rolesSynced":true,"onCallGroupsSynced":true,)"
                       R"("contactsSynced":true})")));
    // The absent keys read as false for the flag and 1 for both numbers, where a full sync of this
    // directory leaves 3 and 3.
    EXPECT_EQ(test::await(ContactsRepository::getContactsSyncState()),
              (ContactsSyncState{true, true, false, true, true, 1, 1}));
    const std::vector<ContactsSyncProgress> again = sync(false);
    EXPECT_TRUE(service.requests().empty()) << service.requests().dump();
    ASSERT_FALSE(again.empty());
    EXPECT_TRUE(again.back().complete);
}

// Sign-in and a change notification each sync the groups: however their stages interleave,
// a reader never finds a group the server still lists marked deleted, in between or after.
TEST_F(ContactsSyncTest, GroupSyncsRunningAtOnceNeverMarkAListedGroupDeleted) {
    // Starts from four groups stored as active, so a deleted one seen later can only come from the
    // overlapping syncs.
    sync(false);
    // One more sync starts after each read, so their stages meet at every offset.
    constexpr std::size_t kSyncs = 12;
    std::vector<Task<std::vector<OrganizationGroupEntity>>> syncs;
    int deletedSeen = 0;
    int reads = 0;
    // True only once all twelve syncs have been started and each has ended. Checking the size
    // first keeps an empty or partly filled list from counting as finished.
    const auto finished = [&] {
        return syncs.size() == kSyncs &&
               std::all_of(syncs.begin(), syncs.end(), [](const auto& task) { return task.isReady(); });
    };
    while (!finished()) {
        if (syncs.size() < kSyncs) {
            // The task is kept without being awaited, so it overlaps with the read below and with
            // syncs from earlier passes. After the twelfth, the loop goes on reading until the
            // last one ends.
            syncs.push_back(ContactsManager::syncOrganizationGroups(true));
        }
        for (const OrganizationGroupEntity& group : test::await(ContactsRepository::getAllOrgGroups())) {
            deletedSeen += group.activityStatus == ContactActivityStatus::deleted ? 1 : 0;
        }
        ++reads;
    }
    // Awaiting each task brings out an error it may have ended with, and checks that an overlapped
    // sync still returns the four seeded groups.
    for (auto& task : syncs) {
        EXPECT_EQ(test::await(std::move(task)).size(), 4u);
    }
    EXPECT_EQ(deletedSeen, 0) << "over " << reads << " reads";
    for (const OrganizationGroupEntity& group : test::await(ContactsRepository::getAllOrgGroups())) {
        EXPECT_EQ(group.activityStatus, ContactActivityStatus::active) << group.orvoId;
    }
}

TEST_F(ContactsSyncTest, AFailedPageFailsTheSyncAndLeavesTheRestSyncing) {
    // A complete sync first leaves the rows active and the stages finished, so what is checked
    // below is the work of the failed run.
    sync(false);
    service.configure(Json{{"fail_status", {{"/profile/paginated_contacts", 500}}}});
    service.resetRequests();
    test::LogCapture log;
    EXPECT_ANY_THROW(sync(true));
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to load contacts for page #1 after 2 attempts")));
    // Two requests in total: the first page was tried twice and no later page was asked for.
    EXPECT_EQ(service.requestsTo(QStringLiteral("/profile/paginated_contacts")).size(), 2u);
    // A forced sync sets stored rows to syncing before reading pages. As the run failed, the row
    // stays that way and is not taken for deleted, although no page returned it.
    EXPECT_EQ(stored(kContactsSyncFirstSeeded).activityStatus, ContactActivityStatus::syncing);
    EXPECT_FALSE(test::await(ContactsRepository::getContactsSyncState()).contactsSynced);

    // A failing roles stage ends the sync before the individuals.
    service.configure(Json{{"fail_status", {{"/profile/roles", 500}}}});
    // Clears the page requests of the failed run above, so the next checks see this run alone.
    service.resetRequests();
    EXPECT_ANY_THROW(sync(true));
    EXPECT_TRUE(service.requestsTo(QStringLiteral("/profile/paginated_contacts")).empty());
    // A failing roles request is sent three times before the stage gives up, against two for a
    // page of contacts.
    EXPECT_EQ(service.requestsTo(QStringLiteral("/profile/roles")).size(), 3u);
    EXPECT_FALSE(test::await(ContactsRepository::getContactsSyncState()).rolesSynced);
}

} // namespace
} // namespace orvo
