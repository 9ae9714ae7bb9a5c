#pragma once

#include "database/changes/change_listener.h"
#include "database/dao/query_adapter.h"
#include "database/dao/write_adapters.h"
#include "database/entities/invitation_entity.h"
#include "foundation/async/task.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace orvo {

// The data-access object of `invitations`. Its adapters announce "invitations"; its
// raw statements announce nothing (no live query reads the table).
class InvitationDao {
public:
    InvitationDao(std::shared_ptr<DatabaseExecutor> executor, std::shared_ptr<ChangeListener> changeListener);

    // Newest first.
    Task<std::vector<InvitationEntity>> findAll() const;
    Task<std::optional<InvitationEntity>> findByConfirmationToken(QString token) const;
    Task<> upsert(InvitationEntity invitation) const;
    Task<> upsertAll(std::vector<InvitationEntity> invitations) const;
    Task<> update(InvitationEntity invitation) const;
    Task<> deleteAll() const;
    // Every row replaced by `invitations` in one transaction: a failure keeps the old rows.
    Task<> replaceAll(std::vector<InvitationEntity> invitations) const;

private:
    std::shared_ptr<DatabaseExecutor> m_executor;
    std::shared_ptr<ChangeListener> m_changeListener;
    QueryAdapter m_queryAdapter;
    InsertionAdapter<InvitationEntity> m_insertion;
    UpdateAdapter<InvitationEntity> m_update;
    DeletionAdapter<InvitationEntity> m_deletion;
};

} // namespace orvo
