/*
 * Reads and writes the contacts of the signed-in user's database: individuals, organization
 * groups, roles, messaging groups, on-call groups and invitations. Most methods fetch the open
 * database through db() and hand one call to a DAO, while the contacts list and lookups by id go
 * through the query adapter over a united view of the kinds. Live reads pair a change listener
 * with the tables they depend on and run again when one of them changes. A sync marks rows, stores
 * what arrived and then retires the rows still marked, so those calls must keep that order, and
 * runInTransaction can bind them into one unit.
 */
#include "database/repositories/contacts_repository.h"

#include "database/repositories/chat_repository.h"
#include "database/schema/user_database_schema.h"
#include "database/service/database_service.h"
#include "database/store/user_store_manager.h"
#include "foundation/log/app_log.h"

#include <algorithm>
#include <set>

namespace orvo {
namespace {

// Looked up at every call rather than kept, so no method holds on to a database between calls. In
// `co_await db()->dao().call()` the temporary pointer lives until the awaited task has finished.
// Code that needs the database across several statements or inside a live query stores the
// returned pointer first.
std::shared_ptr<UserDatabase> db() {
    return DatabaseService::userDatabase();
}

// The tables that make the contacts list run again. A new kind of contact in the view needs its
// table here too, or changes to it will not refresh an open list.
const QStringList kContactTables{QStringLiteral("individuals"), QStringLiteral("messaging_groups"),
                                 QStringLiteral("organization_groups"), QStringLiteral("oncall_groups")};

// The contacts list: the view's rows with the list's filters, sorted by the name key
// (ignoring ASCII case) and cut at the limit. Each of the view's five parts is filtered,
// sorted and limited on its own and the parts are then united and cut again, which
// gives the same rows as filtering the whole view: a row among the first ?3 of the
// union is among the first ?3 of its own part. The individuals' part then reads the
// key's index in order and stops at the limit instead of sorting every row. The key is
// chosen here rather than by ?7 (left unused), since only a fixed expression can match
// an index.
QString contactsViewSql(std::size_t kindCount, bool lastNameFirst) {
    // Both orders are trimmed so that a missing first or last name stored as empty text leaves no
    // space at the edge to disturb the sorting: with no first name, "Smith" sorts under S and not
    // under the space before it.
    const QString key = lastNameFirst ? QStringLiteral("TRIM(last_name || ' ' || first_name)")
                                      : QStringLiteral("TRIM(first_name || ' ' || last_name)");
    // Arguments ?1 to ?9 are fixed and the kinds follow them, hence the offset 9: with two kinds
    // the list takes the tenth and eleventh arguments. The starred test needs no branch: with ?4 =
    // 1 both sides ask for starred rows, with ?4 = 0 the second side lets the others in. A null
    // origin drops out only when ?6 is set, and an origin of 'direct' only when ?5 is set.
    const QString filters =
        QStringLiteral("WHERE orvo_id != ?1\n"
                       "AND contact_activity_status NOT IN (?8,?9)\n"
                       "AND contact_type IN (") +
        listPlaceholders(9, static_cast<int>(kindCount)) +
        QStringLiteral(")\n"
                       "AND (first_name || ' ' || last_name LIKE '%' || ?2 || '%' ESCAPE '\\'\n"
                       "  OR last_name || ' ' || first_name LIKE '%' || ?2 || '%' ESCAPE '\\')\n"
                       "AND (is_starred = 1 OR is_starred = ?4)\n"
                       "AND NOT (?6 AND origin IS NULL)\n"
                       "AND (origin IS NULL OR (CASE WHEN ?5 THEN origin != 'direct' ELSE true END))\n"
                       "ORDER BY searchOrder COLLATE NOCASE\n"
                       "LIMIT ?3");
    QStringList parts;
    for (const QString& select : UserDatabaseSchema::contactsViewSelects()) {
        // The inner SELECT gives the key a name that WHERE and ORDER BY can sit beside, and the
        // outer one is needed because SQLite takes no ORDER BY or LIMIT directly on a member of a
        // compound query. The three-argument arg() fills all places in one pass, so a percent sign
        // inside the inserted SQL is never taken for a place marker.
        parts << QStringLiteral("SELECT * FROM (SELECT *, %1 AS searchOrder FROM (%2)\n%3)")
                     .arg(key, select, filters);
    }
    // UNION also merges identical rows. It promises no order of its own, so the sort and the limit
    // are applied again: with a limit of 30, five parts may bring up to 150 rows here and 30 are
    // kept.
    return parts.join(QStringLiteral("\nUNION\n")) +
           QStringLiteral("\nORDER BY searchOrder COLLATE NOCASE\nLIMIT ?3");
}

// A live single-record query over the tables it reads, mapped into a contact of any kind.
template <typename T>
LiveQuery<std::optional<ContactEntity>> liveContact(const std::shared_ptr<ChangeListener>& listener,
                                                    QStringList tables,
                                                    std::function<Task<std::optional<T>>()> read) {
    // The caller names T explicitly, since it cannot be deduced from a lambda passed as a
    // std::function. The table list and the reader are captured by value because the query
    // outlives this call and reads again after each relevant change.
    return LiveQuery<std::optional<ContactEntity>>(
        listener, [tables](const QString& changed) { return tables.contains(changed); },
        [read]() -> Task<std::optional<ContactEntity>> {
            // A row that is missing or has been deleted is delivered as an empty optional, so a
            // follower learns of the deletion instead of keeping the last contact.
            std::optional<T> record = co_await read();
            if (!record) {
                co_return std::nullopt;
            }
            co_return ContactEntity(std::move(*record));
        });
}

std::vector<std::int64_t> idsOf(const std::vector<OnCallGroupEntity>& groups) {
    std::vector<std::int64_t> ids;
    ids.reserve(groups.size());
    for (const OnCallGroupEntity& group : groups) {
        ids.push_back(group.orvoId);
    }
    return ids;
}

} // namespace

// ---- writes

Task<IndividualEntity> ContactsRepository::upsertIndividual(IndividualEntity individual) {
    // The upserts of a single entity return the entity they were given and do not read the stored
    // row back.
    co_await db()->individualsDao().upsert(individual);
    co_return individual;
}

Task<OrganizationGroupEntity> ContactsRepository::upsertOrganizationGroup(OrganizationGroupEntity group) {
    co_await db()->organizationGroupsDao().upsert(group);
    co_return group;
}

Task<MessagingGroupEntity> ContactsRepository::upsertMessagingGroup(MessagingGroupEntity group) {
    co_await db()->messagingGroupsDao().upsert(group);
    co_return group;
}

Task<OnCallGroupEntity> ContactsRepository::upsertOnCallGroup(OnCallGroupEntity group) {
    co_await db()->onCallGroupsDao().upsert(group);
    co_return group;
}

Task<> ContactsRepository::upsertOrganizationGroupList(std::vector<OrganizationGroupEntity> groups) {
    co_await db()->organizationGroupsDao().upsertAll(std::move(groups));
}

Task<> ContactsRepository::upsertIndividuals(std::vector<IndividualEntity> individuals) {
    // A page of a sync holds thousands of rows: their statements are built a chunk at a
    // time, so the interface thread gets a turn between chunks; the one transaction
    // keeps the page whole and announces it once.
    constexpr std::size_t kChunk = 200;
    // Held in the coroutine's frame, so the database stays alive for the whole of a long chunked
    // write.
    std::shared_ptr<UserDatabase> database = db();
    // Up to 200 rows fit one chunk and need no transaction opened here.
    if (individuals.size() <= kChunk) {
        co_await database->individualsDao().upsertAll(std::move(individuals));
        co_return;
    }
    // Shared so that the transaction's callable stays cheap to copy: copying it copies a pointer
    // and not thousands of rows.
    auto rows = std::make_shared<std::vector<IndividualEntity>>(std::move(individuals));
    std::shared_ptr<ChangeListener> changes = database->changeListener();
    co_await database->database()->transaction([rows, changes](DatabaseExecutor& txn) -> Task<> {
        // Built on the transaction's own executor, so every chunk belongs to it, and on the
        // database's usual listener, so live queries hear of the change. Going through
        // database->individualsDao() here would bypass the executor that was passed in.
        const IndividualsDao individuals(txn.shared_from_this(), changes);
        // With 450 rows the chunks are 0 to 200, 200 to 400 and 400 to 450. The min() below keeps
        // the last end iterator from passing the end of the vector.
        for (std::size_t start = 0; start < rows->size(); start += kChunk) {
            const auto from = rows->begin() + static_cast<std::ptrdiff_t>(start);
            const auto to =
                rows->begin() + static_cast<std::ptrdiff_t>(std::min(start + kChunk, rows->size()));
            co_await individuals.upsertAll(std::vector<IndividualEntity>(from, to));
        }
    });
}

Task<> ContactsRepository::upsertContactsRoles(std::vector<OrganizationGroupEntity> roles) {
    co_await db()->contactsRolesDao().upsertAll(std::move(roles));
}

Task<> ContactsRepository::upsertOnCallGroupsList(std::vector<OnCallGroupEntity> groups) {
    co_await db()->onCallGroupsDao().upsertAll(std::move(groups));
}

Task<std::int64_t> ContactsRepository::updateContact(IndividualEntity individual) {
    co_return co_await db()->individualsDao().update(std::move(individual));
}

// ---- single reads

Task<std::optional<IndividualEntity>> ContactsRepository::getIndividual(std::int64_t orvoId) {
    co_return co_await db()->individualsDao().findById(orvoId);
}

// This lookup, findContactRole and findGroupOrRole differ only in where they search for the id.
// All three then pass through getMembersForOrgGroupNullable, so a group found this way comes with
// its individuals loaded, which costs a second query. The list reads further down skip that step.
Task<std::optional<OrganizationGroupEntity>> ContactsRepository::findOrgGroup(std::int64_t orvoId) {
    auto group = co_await db()->organizationGroupsDao().findByOrvoId(orvoId);
    co_return co_await getMembersForOrgGroupNullable(std::move(group));
}

Task<std::optional<OrganizationGroupEntity>> ContactsRepository::findContactRole(std::int64_t orvoId) {
    auto role = co_await db()->contactsRolesDao().findByOrvoId(orvoId);
    co_return co_await getMembersForOrgGroupNullable(std::move(role));
}

Task<std::optional<OrganizationGroupEntity>> ContactsRepository::findGroupOrRole(std::int64_t orvoId) {
    auto group = co_await db()->organizationGroupsDao().findGroupOrRoleByOrvoId(orvoId);
    co_return co_await getMembersForOrgGroupNullable(std::move(group));
}

Task<std::optional<MessagingGroupEntity>> ContactsRepository::findMessagingGroup(std::int64_t orvoId) {
    co_return co_await db()->messagingGroupsDao().findByOrvoId(orvoId);
}

Task<std::optional<OnCallGroupEntity>> ContactsRepository::findOnCallGroup(std::int64_t orvoId) {
    co_return co_await db()->onCallGroupsDao().findByOrvoId(orvoId);
}

Task<std::optional<OrganizationGroupEntity>>
ContactsRepository::getMembersForOrgGroupNullable(std::optional<OrganizationGroupEntity> group) {
    // Lets the lookups pass on a missing group without testing for it themselves, and spares the
    // members query in that case.
    if (!group) {
        co_return std::nullopt;
    }
    co_return co_await getMembersForOrgGroup(std::move(*group));
}

// ---- list reads

Task<std::vector<IndividualEntity>> ContactsRepository::findAllIndividuals() {
    co_return co_await db()->individualsDao().findAll();
}

Task<std::vector<IndividualEntity>>
ContactsRepository::findAllIndividualsWithOrvoId(std::vector<std::int64_t> ids) {
    co_return co_await db()->individualsDao().findByIds(std::move(ids));
}

Task<std::vector<IndividualEntity>> ContactsRepository::findAllIndividualsExceptOrvoId(std::int64_t orvoId) {
    // Active is the only status passed, so unlike getMembersForOrgGroup this does not ask for
    // individuals that a running sync has marked as syncing.
    co_return co_await db()->individualsDao().findAllButOrvoId(orvoId, {ContactActivityStatus::active});
}

Task<std::vector<std::int64_t>>
ContactsRepository::findIdsOfIndividualsWithOriginExceptOrvoId(std::int64_t orvoId) {
    co_return co_await db()->individualsDao().findIdsWithOriginButOrvoId(orvoId,
                                                                         {ContactActivityStatus::active});
}

Task<std::vector<OrganizationGroupEntity>> ContactsRepository::getAllOrgGroups() {
    co_return co_await db()->organizationGroupsDao().findAll();
}

Task<std::vector<OrganizationGroupEntity>> ContactsRepository::getContactsRoles(bool includeDeleted) {
    if (includeDeleted) {
        co_return co_await db()->contactsRolesDao().findAll();
    }
    co_return co_await db()->contactsRolesDao().findAllButDeleted();
}

Task<std::vector<OnCallGroupEntity>> ContactsRepository::getAllActiveOnCallGroups() {
    co_return co_await db()->onCallGroupsDao().findAllActive();
}

Task<std::vector<OrganizationGroupEntity>> ContactsRepository::getAllActivePellaryGroups() {
    co_return co_await db()->organizationGroupsDao().findAllActivePellary();
}

Task<std::vector<MessagingGroupEntity>> ContactsRepository::getMessagingGroupsWithoutName() {
    co_return co_await db()->messagingGroupsDao().findGroupsWithEmptyName();
}

Task<std::vector<MessagingGroupEntity>>
ContactsRepository::getMessagingGroupsByParticipantOrvoId(QString orvoId) {
    co_return co_await db()->messagingGroupsDao().findByMemberOrvoId(std::move(orvoId));
}

Task<std::vector<MessagingGroupEntity>>
ContactsRepository::findMPCByMembersOrvoIdList(std::vector<std::int64_t> ids) {
    // Compared as sets, so order and repetitions do not count: ids 7, 3, 3 match a group with
    // members 3 and 7, but not one with 3, 7 and 9. An empty list matches the active groups that
    // have no members. The comparison happens in memory, over all active groups.
    const std::set<std::int64_t> wanted(ids.begin(), ids.end());
    std::vector<MessagingGroupEntity> groups = co_await db()->messagingGroupsDao().findAllActive();
    std::vector<MessagingGroupEntity> matching;
    for (MessagingGroupEntity& group : groups) {
        if (std::set<std::int64_t>(group.members.begin(), group.members.end()) == wanted) {
            // Moving out of the loaded vector is fine here because the comparison with the members
            // is already done and the element is not used again.
            matching.push_back(std::move(group));
        }
    }
    co_return matching;
}

Task<std::vector<OrganizationGroupEntity>>
ContactsRepository::findOrgGroupsWithOrvoId(std::vector<std::int64_t> ids) {
    co_return co_await db()->organizationGroupsDao().findAllByOrvoIds(std::move(ids));
}

Task<std::vector<MessagingGroupEntity>>
ContactsRepository::findMessagingGroupsWithOrvoId(std::vector<std::int64_t> ids) {
    co_return co_await db()->messagingGroupsDao().findAllByOrvoIds(std::move(ids));
}

Task<std::vector<OnCallGroupEntity>>
ContactsRepository::findOnCallGroupsWithOrvoId(std::vector<std::int64_t> ids) {
    co_return co_await db()->onCallGroupsDao().findAllByOrvoIds(std::move(ids));
}

// ---- deletions

Task<> ContactsRepository::deleteIndividualByOrvoId(std::int64_t orvoId) {
    co_await db()->individualsDao().deleteById(orvoId);
}

Task<> ContactsRepository::deleteOrganizationGroupOrRole(std::int64_t orvoId) {
    // The caller may hold the id of either kind, so the row is looked up first and then deleted as
    // an entity. An id without a row does nothing.
    std::optional<OrganizationGroupEntity> group =
        co_await db()->organizationGroupsDao().findGroupOrRoleByOrvoId(orvoId);
    if (group) {
        co_await deleteOrganizationGroup(std::move(*group));
    }
}

Task<> ContactsRepository::deleteOrganizationGroup(OrganizationGroupEntity group) {
    co_await db()->organizationGroupsDao().deleteEntity(std::move(group));
}

Task<> ContactsRepository::deleteOrganizationGroups(std::vector<std::int64_t> ids) {
    // The DAO's list deletion takes entities and not ids, hence the read before it.
    std::vector<OrganizationGroupEntity> groups =
        co_await db()->organizationGroupsDao().findAllByOrvoIds(std::move(ids));
    co_await db()->organizationGroupsDao().deleteList(std::move(groups));
}

Task<> ContactsRepository::deleteMessagingGroupByOrvoId(std::int64_t orvoId) {
    std::optional<MessagingGroupEntity> group = co_await findMessagingGroup(orvoId);
    if (group) {
        co_await deleteMessagingGroup(std::move(*group));
    }
}

Task<> ContactsRepository::deleteMessagingGroup(MessagingGroupEntity group) {
    co_await db()->messagingGroupsDao().deleteEntity(std::move(group));
}

Task<> ContactsRepository::deleteOnCallGroupByOrvoId(std::int64_t orvoId) {
    co_await db()->onCallGroupsDao().deleteByOrvoId(orvoId);
}

Task<> ContactsRepository::deleteAllOnCallGroups(std::vector<OnCallGroupEntity> groups) {
    co_await db()->onCallGroupsDao().deleteAll(std::move(groups));
}

// Returns an empty optional when there is no such group, and otherwise the group as it now stands,
// so a caller can tell the two apart.
Task<std::optional<MessagingGroupEntity>> ContactsRepository::removeAllUsersFromMPC(std::int64_t orvoId) {
    // One transaction: the row written back is the one read, never a copy that a group
    // sync changed in between.
    std::optional<MessagingGroupEntity> result;
    // The executor is ignored because the body works through findMessagingGroup and
    // upsertMessagingGroup, which call db() again; the unit relies on their statements joining the
    // open transaction. Capturing `result` by reference holds because this coroutine stays
    // suspended, with its frame alive, until the transaction ends.
    co_await db()->database()->transaction([&result, orvoId](DatabaseExecutor&) -> Task<> {
        std::optional<MessagingGroupEntity> group = co_await findMessagingGroup(orvoId);
        // A group that is already empty is returned as it was read, with no write, so live queries
        // are not woken for nothing; its isMember flag is then left as stored.
        if (!group || group->members.empty()) {
            result = std::move(group);
            co_return;
        }
        // The copy rule makes membersCount follow the (now empty) member list.
        result = group->copyWith({.isMember = false, .members = std::vector<std::int64_t>{}});
        co_await upsertMessagingGroup(*result);
    });
    co_return result;
}

// ---- two-phase sync marks

Task<> ContactsRepository::runInTransaction(std::function<Task<>()> body) {
    // The body gets no executor: it is meant to call this repository's own methods, whose
    // statements take part through db(). An exception from it passes through the transaction to
    // the caller. The reference to `body` stays valid since this frame waits for the end.
    co_await db()->database()->transaction([&body](DatabaseExecutor&) -> Task<> { co_await body(); });
}

Task<> ContactsRepository::markActiveOrgGroupsAsSyncing() {
    // First half of a pair: the status goes from 0 to 1 here and from 1 to 2 in
    // markSyncingOrgGroupsAsDeleted. A row that still has 1 at the second call was not refreshed
    // in between, so whatever a sync stores between the two must move its rows off 1. Roles and
    // on-call groups follow the same scheme.
    co_await db()->organizationGroupsDao().setContactsActivityStatus(0, 1);
}

Task<> ContactsRepository::markSyncingOrgGroupsAsDeleted() {
    // Must run only after the whole answer has been stored. Run after a partial one, it would also
    // move rows that simply had not arrived yet.
    co_await db()->organizationGroupsDao().setContactsActivityStatus(1, 2);
}

Task<> ContactsRepository::markActiveRolesAsSyncing() {
    co_await db()->contactsRolesDao().setContactsActivityStatus(0, 1);
}

Task<> ContactsRepository::markSyncingRolesAsDeleted() {
    co_await db()->contactsRolesDao().setContactsActivityStatus(1, 2);
}

Task<> ContactsRepository::markActiveOnCallGroupsAsSyncing() {
    co_await db()->onCallGroupsDao().setContactsActivityStatus(0, 1);
}

Task<> ContactsRepository::markSyncingOnCallGroupsAsDeleted() {
    co_await db()->onCallGroupsDao().setContactsActivityStatus(1, 2);
}

Task<> ContactsRepository::markDeletedOnCallGroups(std::vector<std::int64_t> ids) {
    co_await db()->onCallGroupsDao().setActivityStatus(std::move(ids), ContactActivityStatus::deleted);
}

Task<> ContactsRepository::setOnCallContactsActivityStatus(std::vector<OnCallGroupEntity> groups,
                                                           ContactActivityStatus status) {
    // Only the ids of the given groups are used; other differences between these entities and the
    // stored rows are not written.
    co_await db()->onCallGroupsDao().setActivityStatus(idsOf(groups), status);
}

Task<> ContactsRepository::markContactsWithStatus(std::vector<std::int64_t> ids) {
    // Individuals are marked by id and not all at once, so markSyncingContactsAsDeleted can only
    // reach those named here or already marked. The status written is always syncing, and the
    // caller cannot choose it.
    co_await db()->individualsDao().setActivityStatus(std::move(ids), ContactActivityStatus::syncing);
}

Task<> ContactsRepository::markSyncingContactsAsDeleted() {
    co_await db()->individualsDao().setContactsActivityStatus(1, 2);
}

// ---- sync state

Task<ContactsSyncState> ContactsRepository::getContactsSyncState() {
    // A value that is absent or that fromJson cannot turn into a state gives a default state, so
    // callers need no separate case for a first sync.
    co_return co_await UserStoreManager::getValueResolve<ContactsSyncState>(
        UserStoreManagerKey::syncing_contacts_state, [](std::optional<QString> value) {
            return ContactsSyncState::fromJson(value).value_or(ContactsSyncState{});
        });
}

Task<ContactsSyncState> ContactsRepository::upsertContactsSyncState(ContactsSyncState state) {
    co_await UserStoreManager::setValue(UserStoreManagerKey::syncing_contacts_state, state.toJson());
    co_return state;
}

// ---- memberships and counts

Task<OrganizationGroupEntity> ContactsRepository::getMembersForOrgGroup(OrganizationGroupEntity group) {
    // Syncing counts as present: a member marked by markContactsWithStatus stays in its groups
    // during the sync and leaves them only once it is marked deleted.
    const std::vector<ContactActivityStatus> statuses{ContactActivityStatus::active,
                                                      ContactActivityStatus::syncing};
    IndividualsDao& individuals = db()->individualsDao();
    std::vector<IndividualEntity> members;
    // A role and a group are the same entity type; having a role type is what tells them apart
    // here and decides which membership of the individuals is searched.
    if (group.roleType) {
        members = co_await individuals.findAllByRoleOrvoId(group.orvoId, statuses);
    } else {
        members = co_await individuals.findAllByGroupOrvoId(group.orvoId, statuses);
    }
    co_return group.copyWith({.members = std::move(members)});
}

Task<std::vector<OrganizationGroupEntity>>
ContactsRepository::getRolesMembership(IndividualEntity individual) {
    // Starts from the ids carried by the given individual, which is not read again, so the answer
    // is as current as the entity passed in. getGroupsMembership does the same with the group ids.
    co_return co_await db()->organizationGroupsDao().findAllByOrvoIds(individual.sharedRoleOrvoIds);
}

Task<std::vector<OrganizationGroupEntity>>
ContactsRepository::getGroupsMembership(IndividualEntity individual) {
    co_return co_await db()->organizationGroupsDao().findAllByOrvoIds(individual.sharedGroupOrvoIds);
}

Task<std::optional<std::int64_t>>
ContactsRepository::getConversationMembersCount(ConversationEntity conversation) {
    // There is no default case, so a compiler that checks enum switches can point here when a
    // contact type is added. An empty result means that the counterpart has no row or is not a
    // group, which differs from a group with 0 members.
    switch (conversation.contactType) {
    case OrvoContactType::organizationGroup: {
        auto group = co_await db()->organizationGroupsDao().findByOrvoId(conversation.contactOrvoId);
        co_return group ? std::optional<std::int64_t>(group->membersCount) : std::nullopt;
    }
    case OrvoContactType::roleGroup: {
        auto role = co_await db()->contactsRolesDao().findByOrvoId(conversation.contactOrvoId);
        co_return role ? std::optional<std::int64_t>(role->membersCount) : std::nullopt;
    }
    case OrvoContactType::onCallGroup: {
        auto group = co_await findOnCallGroup(conversation.contactOrvoId);
        co_return group ? std::optional<std::int64_t>(group->membersCount) : std::nullopt;
    }
    case OrvoContactType::messagingGroup: {
        auto group = co_await findMessagingGroup(conversation.contactOrvoId);
        // Counts the member list itself, while the other kinds rely on their stored membersCount.
        co_return group ? std::optional<std::int64_t>(static_cast<std::int64_t>(group->members.size()))
                        : std::nullopt;
    }
    case OrvoContactType::unknown:
    case OrvoContactType::user:
        break;
    }
    co_return std::nullopt;
}

// ---- the contacts view and searches

QString ContactsRepository::contactsSearchPattern(const QString& text) {
    // Escaping has to come first: the wildcards added below would otherwise be escaped as well and
    // match only a literal percent sign. For example "Ann  5%" becomes "Ann  5\%" and then
    // "Ann%5\%", which finds "Ann" followed anywhere later by "5%".
    const QString escaped = ChatRepository::escapeLike(text);
    QString pattern;
    // An upper bound: each character adds at most one to the pattern.
    pattern.reserve(escaped.size());
    bool inSpace = false;
    for (QChar c : escaped) {
        if (c.isSpace()) {
            // Only the first character of a run adds a wildcard, so two spaces or a tab and a
            // space give the same pattern as one space.
            if (!inSpace) {
                pattern += QLatin1Char('%');
            }
            inSpace = true;
        } else {
            pattern += c;
            inSpace = false;
        }
    }
    return pattern;
}

LiveQuery<std::vector<ContactView>> ContactsRepository::streamContactsViews(const ContactsViewQuery& query) {
    std::shared_ptr<ExtendedQueryAdapter> adapter = DatabaseService::userQueryAdapter();
    // The order is a contract with contactsViewSql: the first entry is ?1 and the ninth is ?9. The
    // name order keeps its place as ?7 although the SQL does not use it, since removing it would
    // shift the two statuses after it. The user's own id comes first so that the list leaves the
    // user out.
    SqlArgs args{static_cast<long long>(query.userOrvoId),
                 contactsSearchPattern(query.search),
                 query.limit,
                 query.starredOnly ? 1 : 0,
                 query.hideNonOrvoContacts ? 1 : 0,
                 query.hideMessagingContacts ? 1 : 0,
                 query.nameOrder == ContactsNameOrder::lastNameFirstName ? 1 : 0,
                 static_cast<long long>(ContactActivityStatus::deleted),
                 static_cast<long long>(ContactActivityStatus::failed)};
    // Must add exactly as many arguments as contactsViewSql makes placeholders for; both take
    // their number from contactTypes.
    for (OrvoContactType kind : query.contactTypes) {
        args.emplace_back(static_cast<long long>(kind));
    }
    return adapter->queryViewListStream<ContactView>(
        contactsViewSql(query.contactTypes.size(), query.nameOrder == ContactsNameOrder::lastNameFirstName),
        &ContactView::fromDbMap, kContactTables, std::move(args));
}

Task<std::vector<ContactView>> ContactsRepository::findContactsByOrvoId(std::int64_t orvoId) {
    std::shared_ptr<ExtendedQueryAdapter> adapter = DatabaseService::userQueryAdapter();
    // Applies none of the list's filters, so starring, origin and activity status do not matter
    // here, and the result is a list because the view unites several tables.
    co_return co_await adapter->queryList<ContactView>(
        QStringLiteral("SELECT * FROM contacts_view WHERE orvo_id = ?1"), &ContactView::fromDbMap,
        {static_cast<long long>(orvoId)});
}

Task<> ContactsRepository::deleteContact(ContactView contact) {
    // An unknown type is treated as an individual, whereas streamContact refuses it. Organization
    // groups and roles share one path because deleteOrganizationGroupOrRole finds either by id.
    switch (contact.contactType) {
    case OrvoContactType::unknown:
    case OrvoContactType::user:
        co_await deleteIndividualByOrvoId(contact.orvoId);
        break;
    case OrvoContactType::organizationGroup:
    case OrvoContactType::roleGroup:
        co_await deleteOrganizationGroupOrRole(contact.orvoId);
        break;
    case OrvoContactType::messagingGroup:
        co_await deleteMessagingGroupByOrvoId(contact.orvoId);
        break;
    case OrvoContactType::onCallGroup:
        co_await deleteOnCallGroupByOrvoId(contact.orvoId);
        break;
    }
}

LiveQuery<std::optional<ContactEntity>> ContactsRepository::streamContact(const ContactEntityBase& contact,
                                                                          bool withOrgGroupMembers) {
    // Only the id and the type are taken from the argument, and the id is copied, because the
    // query's reader runs long after the reference may have ended. The first value delivered is
    // therefore read from the database and not taken from the contact passed in.
    const std::int64_t id = contact.orvoId;
    switch (contact.contactType) {
    case OrvoContactType::user: {
        std::shared_ptr<UserDatabase> database = db();
        // The reader captures the database pointer, so the database object lives at least as long
        // as the query that reads from it.
        return liveContact<IndividualEntity>(
            database->changeListener(), {QStringLiteral("individuals")},
            [database, id] { return database->individualsDao().findById(id); });
    }
    case OrvoContactType::organizationGroup:
    case OrvoContactType::roleGroup: {
        std::shared_ptr<UserDatabase> database = db();
        // Its members are read from the individuals: a member stored after the group (as a
        // sync brings them) reaches the followed group too.
        QStringList tables{QStringLiteral("organization_groups")};
        // Watched only on request: without members the individuals do not affect the result, and
        // each change to them would cause a needless read.
        if (withOrgGroupMembers) {
            tables.append(QStringLiteral("individuals"));
        }
        return liveContact<OrganizationGroupEntity>(
            database->changeListener(), std::move(tables),
            [database, id, withOrgGroupMembers]() -> Task<std::optional<OrganizationGroupEntity>> {
                auto group = co_await database->organizationGroupsDao().findGroupOrRoleByOrvoId(id);
                if (!withOrgGroupMembers) {
                    co_return group;
                }
                co_return co_await getMembersForOrgGroupNullable(std::move(group));
            });
    }
    case OrvoContactType::messagingGroup: {
        std::shared_ptr<UserDatabase> database = db();
        return liveContact<MessagingGroupEntity>(
            database->changeListener(), {QStringLiteral("messaging_groups")},
            [database, id] { return database->messagingGroupsDao().findByOrvoId(id); });
    }
    case OrvoContactType::onCallGroup: {
        std::shared_ptr<UserDatabase> database = db();
        return liveContact<OnCallGroupEntity>(
            database->changeListener(), {QStringLiteral("oncall_groups")},
            [database, id] { return database->onCallGroupsDao().findByOrvoId(id); });
    }
    case OrvoContactType::unknown:
        break;
    }
    AppLog::warn(QStringLiteral("Cannot stream contact. Unknown contact type ") +
                 toString(contact.contactType));
    // The return type has no way to say "no stream", so an unknown type gets a query on a private
    // listener that is already closed. It is tied to no table of the database, and its reader
    // yields an empty optional.
    auto ended = std::make_shared<ChangeListener>();
    ended->close();
    return LiveQuery<std::optional<ContactEntity>>(
        ended, [](const QString&) { return false; },
        []() -> Task<std::optional<ContactEntity>> { co_return std::nullopt; });
}

LiveQuery<std::vector<IndividualEntity>> ContactsRepository::streamAllContacts() {
    // The empty list means that no id is excluded, so the user's own row is not left out here.
    return db()->individualsDao().streamAllButOrvoIds({});
}

LiveQuery<std::vector<OnCallGroupEntity>>
ContactsRepository::streamOnCallsByMemberOrvoId(std::int64_t orvoId) {
    return db()->onCallGroupsDao().streamAllByMemberOrvoId(orvoId);
}

LiveQuery<std::vector<OnCallGroupEntity>> ContactsRepository::streamSearchOnCallGroups(QString text) {
    // The text is escaped in this layer for all the searches below, so the DAO statements must use
    // LIKE with ESCAPE '\' and must not escape again. White space is passed on as typed; only
    // contactsSearchPattern turns it into wildcards.
    return db()->onCallGroupsDao().streamAllBySearch(ChatRepository::escapeLike(text));
}

Task<std::vector<IndividualEntity>> ContactsRepository::searchContacts(QString text,
                                                                       std::int64_t userOrvoId) {
    co_return co_await db()->individualsDao().searchAllButDeletedAndOrvoId(ChatRepository::escapeLike(text),
                                                                           userOrvoId);
}

Task<std::vector<IndividualEntity>>
ContactsRepository::searchContactsInArchivedConversations(QString text, std::int64_t userOrvoId) {
    co_return co_await db()->individualsDao().searchAllInArchivedConversations(
        ChatRepository::escapeLike(text), userOrvoId, {ConversationStatus::archived});
}

Task<std::vector<IndividualEntity>>
ContactsRepository::searchContactsFromOrvoIds(QString text, std::vector<std::int64_t> ids) {
    co_return co_await db()->individualsDao().searchAllButDeletedWithinOrvoIds(
        ChatRepository::escapeLike(text), std::move(ids));
}

Task<std::vector<IndividualEntity>> ContactsRepository::searchContactByNumber(QString number) {
    // The number is escaped but not normalised: spaces, brackets and a leading plus sign reach the
    // DAO as they were entered.
    co_return co_await db()->individualsDao().findAllByNumber(ChatRepository::escapeLike(number));
}

Task<std::vector<IndividualEntity>> ContactsRepository::searchContactsByMobileNumber(QString number) {
    co_return co_await db()->individualsDao().findAllByMobileNumber(ChatRepository::escapeLike(number));
}

Task<std::int64_t> ContactsRepository::countContacts() {
    std::shared_ptr<UserDatabase> database = db();
    // Only rows with status 0 are counted, so an individual with another status, such as one
    // marked deleted, is left out.
    const SqlRows rows = co_await database->database()->rawQuery(
        QStringLiteral("SELECT COUNT(orvo_id) as amount FROM individuals WHERE contact_activity_status = 0"));
    // COUNT without GROUP BY gives one row even for an empty table, so this and the value_or below
    // are only guards that turn a missing result into 0.
    if (rows.empty()) {
        co_return 0;
    }
    co_return rows.front().optionalInteger(QStringLiteral("amount")).value_or(0);
}

// ---- invitations

Task<std::vector<InvitationEntity>> ContactsRepository::getAllInvitations() {
    co_return co_await db()->invitationsDao().findAll();
}

Task<std::optional<InvitationEntity>> ContactsRepository::getInvitationByConfirmationToken(QString token) {
    co_return co_await db()->invitationsDao().findByConfirmationToken(std::move(token));
}

Task<InvitationEntity> ContactsRepository::insertInvitation(InvitationEntity invitation) {
    // An upsert despite the method's name: an invitation that is already stored is overwritten and
    // not refused.
    co_await db()->invitationsDao().upsert(invitation);
    co_return invitation;
}

Task<InvitationEntity> ContactsRepository::updateInvitation(InvitationEntity invitation) {
    co_await db()->invitationsDao().update(invitation);
    co_return invitation;
}

Task<> ContactsRepository::upsertAllInvitations(std::vector<InvitationEntity> invitations) {
    co_await db()->invitationsDao().upsertAll(std::move(invitations));
}

Task<> ContactsRepository::deleteAllInvitations() {
    co_await db()->invitationsDao().deleteAll();
}

Task<> ContactsRepository::replaceAllInvitations(std::vector<InvitationEntity> invitations) {
    // One DAO call instead of deleteAllInvitations followed by upsertAllInvitations, which would
    // let a reader see the empty table between the two awaits.
    co_await db()->invitationsDao().replaceAll(std::move(invitations));
}

} // namespace orvo
