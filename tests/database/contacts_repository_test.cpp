/*
 * Runs the contacts repository and its table objects against scratch databases and checks what is
 * stored, found, streamed and moved between statuses. The fixture sets the databases up for each
 * test, and calls reach them through the shared DatabaseService, so nothing may query before the
 * fixture exists. Results are asynchronous: one-off calls are awaited, while live queries deliver
 * to a listener and the test waits for a condition. Several tests follow the sync's order, which
 * marks rows as syncing, stores what the server returned and then turns the rows still syncing
 * into deleted ones.
 */
#include "database/database_exceptions.h"
#include "database/repositories/contacts_repository.h"
#include "database/service/database_service.h"
#include "support/database_test_support.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QSet>

namespace orvo {
namespace {

// Queries that leave out the account's own contact get this id. No individual is stored under it,
// so it hides no row from the expected results.
constexpr std::int64_t kContactsRepositoryMe = 1;

// service is set to false on purpose, because the contact search drops rows whose flag is absent.
// The update time is fixed rather than taken from the clock, so records built twice with the same
// arguments hold the same values.
IndividualEntity person(std::int64_t id, const QString& first, const QString& last,
                        ContactActivityStatus status = ContactActivityStatus::active) {
    IndividualEntity individual;
    individual.orvoId = id;
    individual.contactType = OrvoContactType::user;
    individual.firstName = first;
    individual.lastName = last;
    individual.origin = QStringLiteral("org");
    individual.service = false;
    individual.activityStatus = status;
    individual.lastUpdatedAt = QDateTime::fromMSecsSinceEpoch(1000, Qt::UTC);
    return individual;
}

// Groups and roles share a table, so the role flag sets roleType and contactType together to keep
// a record clearly of one kind.
OrganizationGroupEntity orgGroup(std::int64_t id, const QString& name, bool role = false,
                                 ContactActivityStatus status = ContactActivityStatus::active) {
    OrganizationGroupEntity group;
    group.orvoId = id;
    group.name = name;
    group.roleType = role;
    group.contactType = role ? OrvoContactType::roleGroup : OrvoContactType::organizationGroup;
    group.activityStatus = status;
    group.membersCount = 2;
    group.lastUpdatedAt = QDateTime::fromMSecsSinceEpoch(2000, Qt::UTC);
    return group;
}

// membersCount is derived from the list, so both agree unless a test changes one of them
// afterwards.
OnCallGroupEntity onCall(std::int64_t id, const QString& name, std::vector<std::int64_t> members,
                         ContactActivityStatus status = ContactActivityStatus::active) {
    OnCallGroupEntity group;
    group.orvoId = id;
    group.name = name;
    group.members = members;
    group.membersCount = static_cast<std::int64_t>(members.size());
    group.contactType = OrvoContactType::onCallGroup;
    group.activityStatus = status;
    group.sipUri = QStringLiteral("sip:oc");
    group.lastUpdatedAt = QDateTime::fromMSecsSinceEpoch(3000, Qt::UTC);
    return group;
}

MessagingGroupEntity mpc(std::int64_t id, std::vector<std::int64_t> members,
                         ContactActivityStatus status = ContactActivityStatus::active) {
    MessagingGroupEntity group;
    group.orvoId = id;
    group.name = QStringLiteral("MPC %1").arg(id);
    group.members = members;
    group.membersCount = static_cast<std::int64_t>(members.size());
    group.isMember = true;
    group.contactType = OrvoContactType::messagingGroup;
    group.activityStatus = status;
    group.lastUpdatedAt = QDateTime::fromMSecsSinceEpoch(4000, Qt::UTC);
    return group;
}

// Sorting makes the comparisons independent of row order, for queries whose order is not under
// test. Duplicates are kept, so a row returned twice still fails the comparison.
template <typename T> std::vector<std::int64_t> ids(const std::vector<T>& records) {
    std::vector<std::int64_t> out;
    for (const T& record : records) {
        out.push_back(record.orvoId);
    }
    std::sort(out.begin(), out.end());
    return out;
}

class ContactsRepositoryTest : public ::testing::Test {
protected:
    // Writes straight to the tables for states the entities cannot express, such as a boolean
    // column holding 2, and for triggers. The statement has finished when this returns.
    static void sql(const QString& statement) {
        test::await(DatabaseService::userDatabase()->database()->execute(statement, {}));
    }

    // GoogleTest builds a new fixture object for each test, so rows from one test do not reach the
    // next.
    test::ScratchDatabases m_databases{kContactsRepositoryMe};
};

TEST_F(ContactsRepositoryTest, EveryKindRoundTripsThroughItsTable) {
    IndividualEntity ann = person(77, QStringLiteral("Ann"), QStringLiteral("Lee"));
    ann.avatar = Avatar{QStringLiteral("u"), QStringLiteral("t")};
    ann.presenceStatus = PresenceStatus::dnd;
    ann.forwardingOrvoId = 5;
    ann.sharedRoleOrvoIds = {3, 4};
    // Absent must come back as absent: a NULL read as false would break the equality check below.
    ann.pager_user = std::nullopt;
    test::await(ContactsRepository::upsertIndividual(ann));
    EXPECT_EQ(test::await(ContactsRepository::getIndividual(77)), ann);

    OrganizationGroupEntity group = orgGroup(10, QStringLiteral("Ward"));
    group.pellaryAccount = PellaryAccount{9, QStringLiteral("s"), QStringLiteral("e"), true};
    group.admins = {1, 2};
    group.members = {ann};
    test::await(ContactsRepository::upsertOrganizationGroup(group));
    // Read through the table object rather than the repository, so the check sees the row itself
    // without members filled in from the individuals.
    const auto stored =
        test::await(DatabaseService::userDatabase()->organizationGroupsDao().findByOrvoId(10));
    ASSERT_TRUE(stored.has_value());
    // These two checks together show that equality of organisation groups leaves members out:
    // group holds ann, the stored row holds nobody, and they still compare equal.
    EXPECT_EQ(*stored, group);
    EXPECT_TRUE(stored->members.empty());

    // On-call and messaging groups hold their members as ids in their own row, so unlike an
    // organisation group they come back with the list intact.
    OnCallGroupEntity night = onCall(20, QStringLiteral("Night"), {77});
    night.notes = {MemberNote{77, QStringLiteral("pager")}};
    test::await(ContactsRepository::upsertOnCallGroup(night));
    EXPECT_EQ(test::await(ContactsRepository::findOnCallGroup(20)), night);

    const MessagingGroupEntity chat = mpc(30, {77, 1});
    test::await(ContactsRepository::upsertMessagingGroup(chat));
    EXPECT_EQ(test::await(ContactsRepository::findMessagingGroup(30)), chat);
}

// A followed organisation group takes its members from the individuals: members stored
// after it (a sync stores the group's page before its members') reach it too.
TEST_F(ContactsRepositoryTest, AFollowedGroupGetsTheMembersStoredAfterIt) {
    test::await(ContactsRepository::upsertOrganizationGroup(orgGroup(10, QStringLiteral("Ward"))));
    std::optional<ContactEntity> followed;
    int deliveries = 0;
    LiveQuery<std::optional<ContactEntity>> live =
        ContactsRepository::streamContact(orgGroup(10, QStringLiteral("Ward")), true);
    // The listener writes to followed and deliveries by reference. Both are declared before the
    // subscription and so are destroyed after it; keep that order, or a late delivery could write
    // to a dead variable.
    Subscription subscription = live.listen([&](const std::optional<ContactEntity>& row) {
        followed = row;
        ++deliveries;
    });
    // The first delivery has to arrive before the member is stored. Otherwise it could already
    // contain Ann, and the test would not show that a later write reaches the stream.
    ASSERT_TRUE(test::waitUntil([&] { return deliveries == 1; }));
    ASSERT_TRUE(followed.has_value());
    EXPECT_TRUE(std::get<OrganizationGroupEntity>(*followed).members.empty());

    IndividualEntity member = person(77, QStringLiteral("Ann"), QStringLiteral("Lee"));
    // Membership is recorded on the person, not on the group. The group's row is not written
    // again, so the stream has to react to the individuals as well.
    member.sharedGroupOrvoIds = {10};
    test::await(ContactsRepository::upsertIndividual(member));
    // Waits for the content rather than for a second delivery, since the number of deliveries one
    // write causes is not part of the check.
    ASSERT_TRUE(test::waitUntil([&] {
        return followed && std::get<OrganizationGroupEntity>(*followed).membersOrvoIdList() ==
                               std::vector<std::int64_t>{77};
    })) << "deliveries "
        << deliveries;
}

// 12 must never match lists holding 123 or 412.
TEST_F(ContactsRepositoryTest, MembershipIsExact) {
    // 12 is the start of 123 and the end of 412, so a plain text search in a stored id list would
    // wrongly find both. Person 100 holds 12 in both lists, so the group lookup and the role
    // lookup should each return exactly that person.
    IndividualEntity exact = person(100, QStringLiteral("Exact"), QStringLiteral("Member"));
    exact.sharedGroupOrvoIds = {12};
    exact.sharedRoleOrvoIds = {12};
    IndividualEntity longer = person(101, QStringLiteral("Longer"), QStringLiteral("Id"));
    longer.sharedGroupOrvoIds = {123};
    longer.sharedRoleOrvoIds = {5, 412};
    // An exact member of group 12 that must still stay out, because its status is deleted.
    IndividualEntity deleted =
        person(102, QStringLiteral("Gone"), QStringLiteral("Member"), ContactActivityStatus::deleted);
    deleted.sharedGroupOrvoIds = {12};
    test::await(DatabaseService::userDatabase()->individualsDao().upsertAll({exact, longer, deleted}));

    const OrganizationGroupEntity group =
        test::await(ContactsRepository::getMembersForOrgGroup(orgGroup(12, "G")));
    EXPECT_EQ(ids(group.members), (std::vector<std::int64_t>{100}));
    const OrganizationGroupEntity role =
        test::await(ContactsRepository::getMembersForOrgGroup(orgGroup(12, "R", true)));
    EXPECT_EQ(ids(role.members), (std::vector<std::int64_t>{100}));

    // Group 4 holds exactly 12 but is syncing, so group 1 is the single expected result.
    test::await(ContactsRepository::upsertOnCallGroupsList(
        {onCall(1, "a", {12}), onCall(2, "b", {123}), onCall(3, "c", {5, 412}),
         onCall(4, "d", {12}, ContactActivityStatus::syncing)}));
    std::vector<OnCallGroupEntity> own;
    LiveQuery<std::vector<OnCallGroupEntity>> ownQuery = ContactsRepository::streamOnCallsByMemberOrvoId(12);
    Subscription subscription =
        ownQuery.listen([&](const std::vector<OnCallGroupEntity>& groups) { own = groups; });
    // own starts empty, so the wait ends with the first delivery that holds a group, and a wrong
    // match would show in the ids that follow.
    ASSERT_TRUE(test::waitUntil([&] { return !own.empty(); }));
    EXPECT_EQ(ids(own), (std::vector<std::int64_t>{1}));

    test::await(ContactsRepository::upsertMessagingGroup(mpc(40, {12})));
    test::await(ContactsRepository::upsertMessagingGroup(mpc(41, {123, 412})));
    EXPECT_EQ(ids(test::await(ContactsRepository::getMessagingGroupsByParticipantOrvoId("12"))),
              (std::vector<std::int64_t>{40}));

    // An archived conversation with contact 12 reaches the member of group 12 only.
    sql("INSERT INTO conversations (uuid, contact_orvo_id, contact_type, status, type, last_updated_at, "
        "is_muted, "
        "is_starred, is_hidden_by_retention) VALUES ('c1', 12, 2, 1, 1, 0, 0, 0, 0)");
    // The empty search text filters nobody out, so the result depends on the link from the
    // conversation to group 12 and on to its members. Person 102 belongs to that group too but is
    // deleted.
    EXPECT_EQ(ids(test::await(
                  ContactsRepository::searchContactsInArchivedConversations("", kContactsRepositoryMe))),
              (std::vector<std::int64_t>{100}));
}

TEST_F(ContactsRepositoryTest, MessagingGroupSetsAndCounts) {
    test::await(ContactsRepository::upsertMessagingGroup(mpc(50, {5, 7})));
    test::await(ContactsRepository::upsertMessagingGroup(mpc(51, {5, 7, 9})));
    test::await(ContactsRepository::upsertMessagingGroup(mpc(52, {7, 5}, ContactActivityStatus::deleted)));
    // The ids are compared as a set, so {7, 5, 7} means {5, 7} in any order. Group 51 has the
    // extra member 9, and group 52 has the right members but is deleted.
    EXPECT_EQ(ids(test::await(ContactsRepository::findMPCByMembersOrvoIdList({7, 5, 7}))),
              (std::vector<std::int64_t>{50}));

    MessagingGroupEntity odd = mpc(53, {5, 7, 9});
    // The stored count is made to contradict the three listed members, so the answer 3 shows that
    // the list is counted.
    odd.membersCount = 40;
    test::await(ContactsRepository::upsertMessagingGroup(odd));
    ConversationEntity conversation;
    conversation.contactType = OrvoContactType::messagingGroup;
    conversation.contactOrvoId = 53;
    EXPECT_EQ(test::await(ContactsRepository::getConversationMembersCount(conversation)), 3);
    conversation.contactType = OrvoContactType::user;
    // A conversation with a single person has no member count at all, which is reported as nullopt
    // and not as 0 or 1.
    EXPECT_EQ(test::await(ContactsRepository::getConversationMembersCount(conversation)), std::nullopt);

    // Emptying changes three fields together: the list, the own membership flag and the stored
    // count. An unknown id gives nullopt instead of an error.
    const auto emptied = test::await(ContactsRepository::removeAllUsersFromMPC(53));
    ASSERT_TRUE(emptied.has_value());
    const auto stored = test::await(ContactsRepository::findMessagingGroup(53));
    EXPECT_TRUE(stored->members.empty());
    EXPECT_FALSE(stored->isMember);
    EXPECT_EQ(stored->membersCount, 0);
    EXPECT_EQ(test::await(ContactsRepository::removeAllUsersFromMPC(999)), std::nullopt);

    // A write issued while the emptying runs lands after it, not under its copy.
    test::await(ContactsRepository::upsertMessagingGroup(mpc(54, {5, 7})));
    MessagingGroupEntity renamed = mpc(54, {5, 7, 9});
    renamed.name = QStringLiteral("Renamed");
    // Both operations are started before either is awaited, which is the point of the test. If the
    // emptying read the row, the renaming wrote it and the emptying then saved its older copy, the
    // new name and member 9 would be lost.
    auto emptying = ContactsRepository::removeAllUsersFromMPC(54);
    auto renaming = ContactsRepository::upsertMessagingGroup(renamed);
    EXPECT_TRUE(test::await(std::move(emptying))->members.empty());
    test::await(std::move(renaming));
    const auto last = test::await(ContactsRepository::findMessagingGroup(54));
    EXPECT_EQ(last->name, QStringLiteral("Renamed"));
    EXPECT_EQ(last->members, (std::vector<std::int64_t>{5, 7, 9}));
}

// A and B active, C deleted; the server returns A and C. B becomes deleted, C active,
// and a star set during the sync survives the marks.
// The individuals table's own rules: name order, the service filter, writes of unknown ids,
// stored integers read as booleans, the sync's status move and empty id lists.
TEST_F(ContactsRepositoryTest, IndividualsKeepTheirOrderFiltersAndWriteRules) {
    const IndividualsDao& dao = DatabaseService::userDatabase()->individualsDao();
    IndividualEntity noService = person(206, QStringLiteral("Nul"), QStringLiteral("Service"));
    // In SQL a comparison of NULL with 0 is not true, so an absent flag is filtered out just as a
    // set one is.
    noService.service = std::nullopt;
    IndividualEntity service = person(207, QStringLiteral("Desk"), QStringLiteral("Joanne"));
    service.service = true;
    service.mobileNumber = QStringLiteral("555-0101");
    test::await(
        dao.upsertAll({person(201, QStringLiteral("adam"), QStringLiteral("X")),
                       person(202, QStringLiteral("Zoe"), QStringLiteral("X")),
                       person(203, QStringLiteral("Bob"), QStringLiteral("Joanne")),
                       person(204, QStringLiteral("Ann"), QStringLiteral("lee")),
                       person(205, QStringLiteral("Ann"), QStringLiteral("Baker")), noService, service}));
    // Keeps the rows in the order the query gave them, where ids() would sort it away. By plain
    // character codes "Zoe" would come before "adam"; the expected list starts with adam (201),
    // then Ann Baker (205) before Ann lee (204).
    const auto order = [](const std::vector<IndividualEntity>& rows) {
        std::vector<std::int64_t> out;
        for (const IndividualEntity& row : rows) {
            out.push_back(row.orvoId);
        }
        return out;
    };
    // First names, then last names, each without regard to case: adam before Ann and Zoe.
    EXPECT_EQ(order(test::await(dao.findAll())),
              (std::vector<std::int64_t>{201, 205, 204, 203, 207, 206, 202}));
    // "service = 0" drops a service account and a row without the flag; the number search keeps both.
    EXPECT_EQ(ids(test::await(dao.searchAllButDeletedAndOrvoId(QString(), kContactsRepositoryMe))),
              (std::vector<std::int64_t>{201, 202, 203, 204, 205}));
    // The text may match inside either name: 203 is found through its last name Joanne. 207 has
    // that last name too, but its service flag drops it.
    EXPECT_EQ(
        ids(test::await(dao.searchAllButDeletedAndOrvoId(QStringLiteral("ANN"), kContactsRepositoryMe))),
        (std::vector<std::int64_t>{203, 204, 205}))
        << "Joanne and Ann alike, without case";
    EXPECT_EQ(ids(test::await(dao.findAllByNumber(QStringLiteral("0101")))),
              (std::vector<std::int64_t>{207}));
    // An empty id list means no rows, not a missing filter. This holds even for findAllButOrvoId,
    // whose name could suggest that everyone else is returned.
    EXPECT_TRUE(test::await(dao.findByIds({})).empty());
    EXPECT_TRUE(test::await(dao.searchAllButDeletedWithinOrvoIds(QString(), {})).empty());
    EXPECT_TRUE(test::await(dao.findAllButOrvoId(kContactsRepositoryMe, {})).empty());

    // Writes of an id that is not stored change nothing.
    EXPECT_EQ(test::await(dao.update(person(999, QStringLiteral("No"), QStringLiteral("One")))), 0);
    // The lookup shows that update, unlike upsert, does not insert a missing row.
    EXPECT_FALSE(test::await(dao.findById(999)));
    EXPECT_EQ(test::await(dao.deleteById(999)), 0);

    // Any stored integer other than 0 reads as true.
    sql(QStringLiteral("UPDATE individuals SET is_starred = 2, pager_user = 2 WHERE orvo_id = 201"));
    // pager_user is checked as an optional, so a stored 2 has to become a present true and not an
    // absent value.
    const std::optional<IndividualEntity> adam = test::await(dao.findById(201));
    ASSERT_TRUE(adam);
    EXPECT_TRUE(adam->isStarred);
    EXPECT_EQ(adam->pager_user, std::optional<bool>(true));

    // The sync's last step turns every syncing row deleted and leaves the others.
    test::await(dao.setActivityStatus({}, ContactActivityStatus::syncing));
    // The empty list in the call before marks no row. If it stood for every row, 205 would be
    // syncing too and end up deleted instead of active.
    test::await(dao.setActivityStatus({202}, ContactActivityStatus::syncing));
    sql(QStringLiteral("UPDATE individuals SET contact_activity_status = 3 WHERE orvo_id = 204"));
    // The arguments are stored integers, the status to leave and then the status to set. Here
    // syncing (1) becomes deleted (2), so 202 changes, while 204 with 3 stays failed and 205 stays
    // active.
    test::await(dao.setContactsActivityStatus(1, 2));
    std::map<std::int64_t, ContactActivityStatus> statuses;
    for (const IndividualEntity& row : test::await(dao.findAll())) {
        statuses[row.orvoId] = row.activityStatus;
    }
    EXPECT_EQ(statuses[202], ContactActivityStatus::deleted);
    EXPECT_EQ(statuses[204], ContactActivityStatus::failed);
    EXPECT_EQ(statuses[205], ContactActivityStatus::active);

    // A deleted row reaches the live lookup of its id as nothing.
    std::optional<std::optional<IndividualEntity>> seen;
    // The outer optional of seen tells whether anything was delivered yet, the inner one whether
    // the row exists. A single optional could not tell a deleted row from a stream that has not
    // answered.
    LiveQuery<std::optional<IndividualEntity>> live = dao.streamById(203);
    Subscription subscription = live.listen([&](const std::optional<IndividualEntity>& row) { seen = row; });
    // The row must be seen first, so that the empty delivery afterwards can be put down to the
    // delete.
    ASSERT_TRUE(test::waitUntil([&] { return seen.has_value() && seen->has_value(); }));
    EXPECT_EQ(test::await(dao.deleteById(203)), 1);
    EXPECT_TRUE(test::waitUntil([&] { return seen.has_value() && !seen->has_value(); }));
}

// The order of the steps decides the outcome. Marking turns A and B into syncing, storing the
// returned rows makes A and C active again and adds 9, and the last step then finds B as the group
// still syncing and deletes it.
TEST_F(ContactsRepositoryTest, TwoPhaseSyncKeepsStarsAndRevivesReturnedRows) {
    const std::vector<OrganizationGroupEntity> stored{
        orgGroup(1, "A"), orgGroup(2, "B"), orgGroup(3, "C", false, ContactActivityStatus::deleted)};
    test::await(ContactsRepository::upsertOrganizationGroupList(stored));
    test::await(ContactsRepository::upsertContactsRoles({orgGroup(4, "Role", true)}));
    test::await(ContactsRepository::upsertOnCallGroupsList({onCall(5, "A", {1}), onCall(6, "B", {1})}));

    test::await(ContactsRepository::markActiveOrgGroupsAsSyncing());
    test::await(ContactsRepository::markActiveOnCallGroupsAsSyncing());
    // The stars are set between the marking and the last step, on rows the server does not return.
    // They survive because the later step changes the status and does not write back an older copy
    // of the row.
    sql("UPDATE organization_groups SET is_starred = 1 WHERE orvo_id = 2");
    sql("UPDATE oncall_groups SET is_starred = 1 WHERE orvo_id = 6");
    EXPECT_EQ(test::await(ContactsRepository::getContactsRoles()).size(), 1u); // roles untouched

    // A record with a local row goes through the callback together with that row, while 9 has none
    // and passes as it came. The result keeps 3, the first one sent, in first place.
    const auto merged = test::await(ContactsRepository::combineWithLocalContactData<OrganizationGroupEntity>(
        {orgGroup(3, "C"), orgGroup(1, "A"), orgGroup(9, "New")},
        [](const OrganizationGroupEntity& local, const OrganizationGroupEntity& incoming) {
            // Star and update time come from the local row and the rest from the server. The
            // status is deliberately not among the local values: copying it would leave C deleted
            // and A syncing, and the last step would then delete A.
            return incoming.copyWith({.isStarred = local.isStarred, .lastUpdatedAt = local.lastUpdatedAt});
        }));
    EXPECT_EQ(ids(merged), (std::vector<std::int64_t>{1, 3, 9}));
    EXPECT_EQ(merged[0].orvoId, 3);
    test::await(ContactsRepository::upsertOrganizationGroupList(merged));
    // The server returns on-call group 5 alone, so 6 is still syncing when the last step runs.
    test::await(ContactsRepository::upsertOnCallGroupsList({onCall(5, "A", {1})}));
    test::await(ContactsRepository::markSyncingOrgGroupsAsDeleted());
    test::await(ContactsRepository::markSyncingOnCallGroupsAsDeleted());

    std::map<std::int64_t, OrganizationGroupEntity> groups;
    for (const auto& group : test::await(ContactsRepository::getAllOrgGroups())) {
        groups[group.orvoId] = group;
    }
    EXPECT_EQ(groups[1].activityStatus, ContactActivityStatus::active);
    EXPECT_EQ(groups[2].activityStatus, ContactActivityStatus::deleted);
    EXPECT_TRUE(groups[2].isStarred);
    EXPECT_EQ(groups[3].activityStatus, ContactActivityStatus::active);
    EXPECT_EQ(groups[9].activityStatus, ContactActivityStatus::active);
    const auto b = test::await(ContactsRepository::findOnCallGroup(6));
    EXPECT_EQ(b->activityStatus, ContactActivityStatus::deleted);
    EXPECT_TRUE(b->isStarred);
    // The list names the groups to be deleted. Group 5 is active at this point, so this path needs
    // no syncing mark first.
    test::await(ContactsRepository::markDeletedOnCallGroups({5}));
    EXPECT_EQ(test::await(ContactsRepository::findOnCallGroup(5))->activityStatus,
              ContactActivityStatus::deleted);
}

// The group tables' own rules: groups and roles share one table but each object sees only its
// kind, status moves keep to their kind, Pellary groups collapse by parent and account, and the
// name filters treat blanks and wildcards as stated.
TEST_F(ContactsRepositoryTest, GroupTablesKeepEachKindApartAndFilterAsStated) {
    UserDatabase& db = *DatabaseService::userDatabase();
    // Takes the group by value and returns the changed copy. parentGroup and pellaryAccount are
    // optionals, so each needs an object before a field can be set through the arrow.
    const auto withAccount = [](OrganizationGroupEntity group, const QString& parent, const QString& sip) {
        group.parentGroup = ParentGroup{};
        group.parentGroup->name = parent;
        group.pellaryAccount = PellaryAccount{};
        group.pellaryAccount->sipUri = sip;
        return group;
    };
    test::await(db.organizationGroupsDao().upsertAll(
        {orgGroup(1, "G"), withAccount(orgGroup(2, "P1"), "Parent", "sip:a"),
         withAccount(orgGroup(3, "P2"), "Parent", "sip:a"),
         withAccount(orgGroup(4, "P3", false, ContactActivityStatus::failed), "Other", "sip:b"),
         withAccount(orgGroup(5, "P4", false, ContactActivityStatus::deleted), "Third", "sip:c")}));
    test::await(db.contactsRolesDao().upsertAll({orgGroup(11, "R", true),
                                                 orgGroup(12, "Rs", true, ContactActivityStatus::syncing),
                                                 orgGroup(13, "Rf", true, ContactActivityStatus::failed)}));

    EXPECT_FALSE(test::await(db.organizationGroupsDao().findByOrvoId(11)));
    EXPECT_FALSE(test::await(db.contactsRolesDao().findByOrvoId(1)));
    // This lookup takes either kind, unlike the two above, which find an id under its own kind
    // alone.
    EXPECT_TRUE(test::await(db.organizationGroupsDao().findGroupOrRoleByOrvoId(11)));
    EXPECT_TRUE(test::await(db.organizationGroupsDao().findGroupOrRoleByOrvoId(1)));
    EXPECT_EQ(ids(test::await(db.organizationGroupsDao().findAll())),
              (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(ids(test::await(db.contactsRolesDao().findAll())), (std::vector<std::int64_t>{11, 12, 13}));
    // Syncing and failed roles are left out along with deleted ones, so of 11, 12 and 13 just the
    // active 11 remains.
    EXPECT_EQ(ids(test::await(db.contactsRolesDao().findAllButDeleted())), (std::vector<std::int64_t>{11}));
    EXPECT_TRUE(test::await(db.organizationGroupsDao().findAllByOrvoIds({})).empty());
    // A lookup by ids looks at neither kind nor status: 5 is a deleted group and 13 a failed role,
    // and both are returned.
    EXPECT_EQ(ids(test::await(db.organizationGroupsDao().findAllByOrvoIds({5, 13}))),
              (std::vector<std::int64_t>{5, 13}));
    // Two active groups with one parent and one account give one row; failed and deleted give none.
    const auto pellary = test::await(db.organizationGroupsDao().findAllActivePellary());
    ASSERT_EQ(pellary.size(), 1u);
    // Which of the two equal groups stands for the pair is not fixed, so either id passes. Group 1
    // has no account and does not appear.
    EXPECT_TRUE(pellary[0].orvoId == 2 || pellary[0].orvoId == 3);

    // Active becomes syncing for groups alone. Role 11 is active in the same table and has to stay
    // so, which fails if the update forgets to filter by kind.
    test::await(db.organizationGroupsDao().setContactsActivityStatus(0, 1));
    EXPECT_EQ(test::await(db.organizationGroupsDao().findByOrvoId(1))->activityStatus,
              ContactActivityStatus::syncing);
    EXPECT_EQ(test::await(db.contactsRolesDao().findByOrvoId(11))->activityStatus,
              ContactActivityStatus::active);
    // The same check from the other side: syncing becomes active for role 12, while group 1,
    // syncing since the call above, is not touched.
    test::await(db.contactsRolesDao().setContactsActivityStatus(1, 0));
    EXPECT_EQ(test::await(db.contactsRolesDao().findByOrvoId(12))->activityStatus,
              ContactActivityStatus::active);
    EXPECT_EQ(test::await(db.organizationGroupsDao().findByOrvoId(1))->activityStatus,
              ContactActivityStatus::syncing);

    // Messaging groups: only blanks count as an empty name; syncing groups are not active.
    MessagingGroupEntity blanks = mpc(20, {5});
    blanks.name = QStringLiteral("   ");
    MessagingGroupEntity tab = mpc(21, {5});
    tab.name = QStringLiteral("\t");
    // Group 22 keeps its built name "MPC 22" and is here for its status: it has to be missing from
    // the active groups below.
    for (const MessagingGroupEntity& group : {blanks, tab, mpc(22, {5}, ContactActivityStatus::syncing)}) {
        test::await(db.messagingGroupsDao().upsert(group));
    }
    EXPECT_EQ(ids(test::await(db.messagingGroupsDao().findGroupsWithEmptyName())),
              (std::vector<std::int64_t>{20}));
    EXPECT_EQ(ids(test::await(db.messagingGroupsDao().findAllActive())), (std::vector<std::int64_t>{20, 21}));

    // On-call groups: the search is by name without case, over active groups only.
    test::await(
        db.onCallGroupsDao().upsertAll({onCall(30, "Cardio 50%", {1}), onCall(31, "cardiology", {1}),
                                        onCall(32, "Cardio night", {1}, ContactActivityStatus::syncing)}));
    EXPECT_EQ(ids(test::await(db.onCallGroupsDao().findByStatus(ContactActivityStatus::syncing))),
              (std::vector<std::int64_t>{32}));
    // The wildcard case is "card_o": if the underscore stood for any character it would match both
    // "Cardio 50%" and "cardiology", so the empty result shows it is taken literally. "night"
    // occurs in group 32 alone, which is syncing and therefore not searched. The empty text
    // returns all active groups.
    const struct {
        const char* text;
        std::vector<std::int64_t> expected;
    } searches[] = {{"", {30, 31}}, {"CARDIO", {30, 31}}, {"50%", {30}}, {"card_o", {}}, {"night", {}}};
    for (const auto& search : searches) {
        // An optional is needed because two searches expect no rows: an empty vector alone would
        // look the same as a query that has not delivered yet.
        std::optional<std::vector<OnCallGroupEntity>> seen;
        LiveQuery<std::vector<OnCallGroupEntity>> live =
            ContactsRepository::streamSearchOnCallGroups(QString::fromUtf8(search.text));
        Subscription subscription =
            live.listen([&](const std::vector<OnCallGroupEntity>& rows) { seen = rows; });
        ASSERT_TRUE(test::waitUntil([&] { return seen.has_value(); })) << search.text;
        EXPECT_EQ(ids(*seen), search.expected) << search.text;
    }
}

// 40000 ids are more than SQLite's default limit of 32766 bound parameters in one statement, so a
// query that binds one parameter per id would fail here.
TEST_F(ContactsRepositoryTest, IdListsLongerThanTheParameterLimitWork) {
    std::vector<IndividualEntity> many;
    std::vector<std::int64_t> allIds;
    for (std::int64_t id = 1000; id < 41000; ++id) {
        many.push_back(person(id, QStringLiteral("P%1").arg(id), QStringLiteral("L")));
        allIds.push_back(id);
    }
    test::await(DatabaseService::userDatabase()->individualsDao().upsertAll(many));
    // Without a status argument the rows become syncing. The count of 0 shows that no id of the
    // long list was missed, and the lookup by ids still returns all 40000 because it does not
    // filter by status.
    test::await(ContactsRepository::markContactsWithStatus(allIds));
    EXPECT_EQ(test::await(ContactsRepository::countContacts()), 0);
    EXPECT_EQ(test::await(ContactsRepository::findAllIndividualsWithOrvoId(allIds)).size(), 40000u);
    // Deletes by status, so no id list is passed. That the next query finds nobody shows that
    // every row had been marked and that deleted rows are left out.
    test::await(ContactsRepository::markSyncingContactsAsDeleted());
    EXPECT_EQ(test::await(ContactsRepository::findAllIndividualsExceptOrvoId(kContactsRepositoryMe)).size(),
              0u);
}

TEST_F(ContactsRepositoryTest, InvitationsReplaceAllKeepsTheOldRowsOnFailure) {
    InvitationEntity first;
    first.userOrvoId = 1;
    first.invited_at = QDateTime::fromMSecsSinceEpoch(1000, Qt::UTC);
    first.confirmation_token = QStringLiteral("t1");
    // A copy, so both rows carry the token t1. They count as two invitations because the user
    // differs, and the user is what a later insert replaces by.
    InvitationEntity second = first;
    second.userOrvoId = 2;
    second.invited_at = QDateTime::fromMSecsSinceEpoch(5000, Qt::UTC);
    test::await(ContactsRepository::replaceAllInvitations({first, second}));
    const auto all = test::await(ContactsRepository::getAllInvitations());
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].userOrvoId, 2); // newest first

    // A NOT NULL violation fails the insert: the delete rolls back with it.
    sql("CREATE TRIGGER refuse BEFORE INSERT ON invitations WHEN NEW.user_orvo_id = 3 BEGIN SELECT "
        "RAISE(ABORT, "
        "'refused'); END");
    // The trigger refuses user 3 alone, so the two earlier rows went in normally. Replacing
    // deletes them before this insert is refused, and the two rows found afterwards show that the
    // delete was undone with it.
    InvitationEntity bad = first;
    bad.userOrvoId = 3;
    EXPECT_ANY_THROW(test::await(ContactsRepository::replaceAllInvitations({bad})));
    EXPECT_EQ(test::await(ContactsRepository::getAllInvitations()).size(), 2u);

    const auto found = test::await(ContactsRepository::getInvitationByConfirmationToken("t1"));
    ASSERT_TRUE(found.has_value());
    // copyWith changes the status and keeps user and token, so the update finds the stored row and
    // the same token reads it back.
    test::await(ContactsRepository::updateInvitation(found->copyWith(InvitationStatus::declined)));
    EXPECT_EQ(test::await(ContactsRepository::getInvitationByConfirmationToken("t1"))->status,
              InvitationStatus::declined);
    EXPECT_EQ(test::await(ContactsRepository::getInvitationByConfirmationToken("nope")), std::nullopt);

    // A second invitation of the same user takes the first one's place; an update of one
    // that is not stored changes nothing and still hands the record back.
    InvitationEntity again = first;
    // User and time stay those of the first invitation, so the row count remains 2 and the row
    // keeps its place behind the newer one, now with the token t1b.
    again.confirmation_token = QStringLiteral("t1b");
    test::await(ContactsRepository::insertInvitation(again));
    const auto replaced = test::await(ContactsRepository::getAllInvitations());
    ASSERT_EQ(replaced.size(), 2u);
    EXPECT_EQ(replaced[1].userOrvoId, 1);
    EXPECT_EQ(replaced[1].confirmation_token, QStringLiteral("t1b"));
    InvitationEntity stranger = first;
    stranger.userOrvoId = 9;
    stranger.confirmation_token = QStringLiteral("t9");
    // The returned record is the one passed in, so it does not tell whether a row was changed. The
    // count below shows that nothing was inserted.
    EXPECT_EQ(test::await(ContactsRepository::updateInvitation(stranger)).userOrvoId, 9);
    EXPECT_EQ(test::await(ContactsRepository::getAllInvitations()).size(), 2u);
}

// Closes the database that the fixture opened, so the calls below run with no current user
// database.
TEST_F(ContactsRepositoryTest, OperationsFailWhileNoDatabaseIsOpen) {
    test::await(DatabaseService::closeUserDatabase());
    // The call and its await both stand inside the macro, so the check holds whether the error is
    // thrown at once or arrives with the result.
    EXPECT_THROW(test::await(ContactsRepository::getIndividual(1)), UserDatabaseClosedException);
    EXPECT_THROW(test::await(ContactsRepository::markActiveOrgGroupsAsSyncing()),
                 UserDatabaseClosedException);
    // Nothing is awaited or listened to here: the live query throws while it is being created, and
    // with a different exception type than the one-off calls.
    EXPECT_THROW(ContactsRepository::streamContactsViews({}), QueryAdapterUnavailableError);
    // With no group there is nothing to look up, so the answer is nullopt even though the database
    // is closed.
    EXPECT_EQ(test::await(ContactsRepository::getMembersForOrgGroupNullable(std::nullopt)), std::nullopt);
}

} // namespace
} // namespace orvo
