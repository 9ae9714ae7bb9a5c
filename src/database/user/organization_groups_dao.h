#pragma once

#include "database/changes/change_listener.h"
#include "database/changes/live_query.h"
#include "database/dao/query_adapter.h"
#include "database/dao/write_adapters.h"
#include "database/entities/group_entities.h"
#include "foundation/async/task.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace orvo {

// The data-access object of the groups in `organization_groups` (role_type 0), with
// the lookups by id that take groups and roles alike. Writes announce
// "organization_groups". Records read carry no members.
class OrganizationGroupsDao {
public:
    OrganizationGroupsDao(std::shared_ptr<DatabaseExecutor> executor,
                          std::shared_ptr<ChangeListener> changeListener);

    Task<> upsert(OrganizationGroupEntity group) const;
    Task<> upsertAll(std::vector<OrganizationGroupEntity> groups) const;
    Task<std::int64_t> deleteEntity(OrganizationGroupEntity group) const;
    // One batch; announces once unless the list is empty.
    Task<std::int64_t> deleteList(std::vector<OrganizationGroupEntity> groups) const;
    Task<std::optional<OrganizationGroupEntity>> findByOrvoId(std::int64_t orvoId) const;
    Task<std::optional<OrganizationGroupEntity>> findGroupOrRoleByOrvoId(std::int64_t orvoId) const;
    LiveQuery<std::optional<OrganizationGroupEntity>> streamGroupOrRoleByOrvoId(std::int64_t orvoId) const;
    // Groups and roles of every status, in the database's order.
    Task<std::vector<OrganizationGroupEntity>> findAllByOrvoIds(std::vector<std::int64_t> orvoIds) const;
    Task<std::vector<OrganizationGroupEntity>> findAll() const;
    Task<std::vector<OrganizationGroupEntity>> findAllActivePellary() const;
    // Groups only, one statement.
    Task<> setContactsActivityStatus(int from, int to) const;

private:
    std::shared_ptr<DatabaseExecutor> m_executor;
    std::shared_ptr<ChangeListener> m_changeListener;
    QueryAdapter m_queryAdapter;
    InsertionAdapter<OrganizationGroupEntity> m_insertion;
    DeletionAdapter<OrganizationGroupEntity> m_deletion;
};

// The roles of `organization_groups` (role_type 1). Its own raw writes announce
// nothing (it has no live query); its inserter announces "organization_groups".
class ContactRoleDao {
public:
    ContactRoleDao(std::shared_ptr<DatabaseExecutor> executor,
                   std::shared_ptr<ChangeListener> changeListener);

    Task<> upsertAll(std::vector<OrganizationGroupEntity> roles) const;
    Task<std::optional<OrganizationGroupEntity>> findByOrvoId(std::int64_t orvoId) const;
    Task<std::vector<OrganizationGroupEntity>> findAll() const;
    // Active roles only.
    Task<std::vector<OrganizationGroupEntity>> findAllButDeleted() const;
    Task<> setContactsActivityStatus(int from, int to) const;

private:
    QueryAdapter m_queryAdapter;
    InsertionAdapter<OrganizationGroupEntity> m_insertion;
};

} // namespace orvo
