/*
 * Serves two kinds of record from one table: rows with role_type 0 are groups and rows with
 * role_type 1 are roles. OrganizationGroupsDao handles groups, though some of its lookups by
 * orvo_id cover both kinds, and ContactRoleDao handles roles. Both write the same entity type
 * through the same row writer, so the role_type in the entity decides which class's filtered reads
 * will find the row. Any new query must choose deliberately whether to filter on it.
 */
#include "database/user/organization_groups_dao.h"

#include "database/user/contact_dao_support.h"

namespace orvo {
namespace {

// Shared by both classes, so role writes announce the same table name that the group stream
// watches.
const QString kOrganizationGroupsTable = QStringLiteral("organization_groups");

ColumnValues writeOrganizationGroupsRow(const OrganizationGroupEntity& group) {
    return group.toDbMap();
}

} // namespace

// Executor and listener are kept besides the adapters because the chunked read and the status
// update use them directly. Deletion is keyed on orvo_id.
OrganizationGroupsDao::OrganizationGroupsDao(std::shared_ptr<DatabaseExecutor> executor,
                                             std::shared_ptr<ChangeListener> changeListener)
    : m_executor(executor)
    , m_changeListener(changeListener)
    , m_queryAdapter(executor, changeListener)
    , m_insertion(executor, kOrganizationGroupsTable, &writeOrganizationGroupsRow, changeListener)
    , m_deletion(executor, kOrganizationGroupsTable, {QStringLiteral("orvo_id")}, &writeOrganizationGroupsRow,
                 changeListener) {}

// Nothing here sets or checks role_type; the entity must bring the right one, or findByOrvoId will
// not see the row.
Task<> OrganizationGroupsDao::upsert(OrganizationGroupEntity group) const {
    co_await m_insertion.insert(std::move(group), OnConflictStrategy::replace);
}

Task<> OrganizationGroupsDao::upsertAll(std::vector<OrganizationGroupEntity> groups) const {
    co_await m_insertion.insertList(std::move(groups), OnConflictStrategy::replace);
}

// Rows are matched on orvo_id alone, so passing a role's entity deletes the role.
Task<std::int64_t> OrganizationGroupsDao::deleteEntity(OrganizationGroupEntity group) const {
    co_return co_await m_deletion.remove(std::move(group));
}

Task<std::int64_t> OrganizationGroupsDao::deleteList(std::vector<OrganizationGroupEntity> groups) const {
    co_return co_await m_deletion.removeList(std::move(groups));
}

// Returns groups only: the id of a role gives no result here, while findGroupOrRoleByOrvoId finds
// it.
Task<std::optional<OrganizationGroupEntity>> OrganizationGroupsDao::findByOrvoId(std::int64_t orvoId) const {
    co_return co_await m_queryAdapter.query<OrganizationGroupEntity>(
        QStringLiteral("SELECT * FROM organization_groups   WHERE role_type = 0   AND orvo_id = ?1"),
        &OrganizationGroupEntity::fromDbMap, {static_cast<long long>(orvoId)});
}

Task<std::optional<OrganizationGroupEntity>>
OrganizationGroupsDao::findGroupOrRoleByOrvoId(std::int64_t orvoId) const {
    co_return co_await m_queryAdapter.query<OrganizationGroupEntity>(
        QStringLiteral("SELECT * FROM organization_groups   WHERE orvo_id = ?1"),
        &OrganizationGroupEntity::fromDbMap, {static_cast<long long>(orvoId)});
}

LiveQuery<std::optional<OrganizationGroupEntity>>
OrganizationGroupsDao::streamGroupOrRoleByOrvoId(std::int64_t orvoId) const {
    return m_queryAdapter.queryStream<OrganizationGroupEntity>(
        QStringLiteral("SELECT * FROM organization_groups   WHERE orvo_id = ?1"), kOrganizationGroupsTable,
        false, &OrganizationGroupEntity::fromDbMap, {static_cast<long long>(orvoId)});
}

// Reads in chunks because SQLite limits the parameters of a statement. There is no role_type
// filter, so the result can mix groups and roles.
Task<std::vector<OrganizationGroupEntity>>
OrganizationGroupsDao::findAllByOrvoIds(std::vector<std::int64_t> orvoIds) const {
    co_return co_await contact_dao::readChunked<OrganizationGroupEntity>(
        m_executor, QStringLiteral("SELECT * FROM organization_groups   WHERE orvo_id IN ("),
        QStringLiteral(")"), {}, std::move(orvoIds), &OrganizationGroupEntity::fromDbMap);
}

// Groups in every activity status are included; callers wanting active ones must filter.
Task<std::vector<OrganizationGroupEntity>> OrganizationGroupsDao::findAll() const {
    co_return co_await m_queryAdapter.queryList<OrganizationGroupEntity>(
        QStringLiteral(
            "SELECT * FROM organization_groups   WHERE role_type = 0   ORDER BY name COLLATE NOCASE ASC"),
        &OrganizationGroupEntity::fromDbMap);
}

// GROUP BY leaves one row for each pair of parent_group and pellary_account: three groups with the
// same parent and account yield one. SQLite permits SELECT * here and takes the columns from an
// arbitrary row of the pair, so do not depend on which group represents it. NULL parents count as
// equal when grouping. Statuses 0 and 1 both pass, which is wider than the 0 alone used by
// findAllButDeleted.
Task<std::vector<OrganizationGroupEntity>> OrganizationGroupsDao::findAllActivePellary() const {
    co_return co_await m_queryAdapter.queryList<OrganizationGroupEntity>(
        QStringLiteral(
            "SELECT * FROM organization_groups   WHERE role_type = 0   AND contact_activity_status IN "
            "(0,1)   AND pellary_account IS NOT NULL   GROUP BY parent_group, pellary_account   ORDER BY "
            "name COLLATE NOCASE ASC"),
        &OrganizationGroupEntity::fromDbMap);
}

// The role_type test keeps roles out of the change; ContactRoleDao has the matching update for
// them. ?1 is the status to leave and ?2 the new one, so the argument order is from, then to.
Task<> OrganizationGroupsDao::setContactsActivityStatus(int from, int to) const {
    co_await contact_dao::write(
        m_executor, m_changeListener,
        Statement{QStringLiteral("UPDATE organization_groups   SET contact_activity_status = "
                                 "?2   WHERE contact_activity_status = ?1   AND role_type = 0"),
                  {from, to}});
}

// The query adapter is built without a listener, as this class has no live query; the insertion
// adapter receives one so that written roles are announced.
ContactRoleDao::ContactRoleDao(std::shared_ptr<DatabaseExecutor> executor,
                               std::shared_ptr<ChangeListener> changeListener)
    : m_queryAdapter(executor)
    , m_insertion(executor, kOrganizationGroupsTable, &writeOrganizationGroupsRow, changeListener) {}

// The entities should already have role_type 1, since the reads below filter on it and this call
// does not set it.
Task<> ContactRoleDao::upsertAll(std::vector<OrganizationGroupEntity> roles) const {
    co_await m_insertion.insertList(std::move(roles), OnConflictStrategy::replace);
}

// The counterpart of the group lookup: an id that belongs to a group finds nothing here.
Task<std::optional<OrganizationGroupEntity>> ContactRoleDao::findByOrvoId(std::int64_t orvoId) const {
    co_return co_await m_queryAdapter.query<OrganizationGroupEntity>(
        QStringLiteral("SELECT * FROM organization_groups   WHERE orvo_id = ?1   AND role_type = 1"),
        &OrganizationGroupEntity::fromDbMap, {static_cast<long long>(orvoId)});
}

Task<std::vector<OrganizationGroupEntity>> ContactRoleDao::findAll() const {
    co_return co_await m_queryAdapter.queryList<OrganizationGroupEntity>(
        QStringLiteral(
            "SELECT * FROM organization_groups   WHERE role_type = 1   ORDER BY name COLLATE NOCASE ASC"),
        &OrganizationGroupEntity::fromDbMap);
}

// Keeps status 0 only, which is narrower than the name suggests: a role in status 1 is left out as
// well.
Task<std::vector<OrganizationGroupEntity>> ContactRoleDao::findAllButDeleted() const {
    co_return co_await m_queryAdapter.queryList<OrganizationGroupEntity>(
        QStringLiteral(
            "SELECT * FROM organization_groups   WHERE role_type = 1   AND contact_activity_status = 0   "
            "ORDER BY name COLLATE NOCASE ASC"),
        &OrganizationGroupEntity::fromDbMap);
}

// Moves roles only, so groups in the same status keep it. The values bind by number, from as ?1
// and to as ?2, whatever their order in the text.
Task<> ContactRoleDao::setContactsActivityStatus(int from, int to) const {
    co_await m_queryAdapter.queryNoReturn(
        QStringLiteral("UPDATE organization_groups   SET contact_activity_status = "
                       "?2   WHERE contact_activity_status = ?1   AND role_type = 1"),
        {from, to});
}

} // namespace orvo
