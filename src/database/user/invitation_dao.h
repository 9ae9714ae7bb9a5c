#pragma once

#include "database/changes/change_listener.h"
#include "database/dao/query_adapter.h"
#include "database/dao/write_adapters.h"
#include "database/entities/invitation_entity.h"

#include <QCoro/QCoroTask>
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
    QCoro::Task<std::vector<InvitationEntity>> findAll() const;
    QCoro::Task<std::optional<InvitationEntity>> findByConfirmationToken(QString token) const;
    QCoro::Task<> upsert(InvitationEntity invitation) const;
    QCoro::Task<> upsertAll(std::vector<InvitationEntity> invitations) const;
    QCoro::Task<> update(InvitationEntity invitation) const;
    QCoro::Task<> deleteAll() const;
    // Every row replaced by `invitations` in one transaction: a failure keeps the old rows.
    QCoro::Task<> replaceAll(std::vector<InvitationEntity> invitations) const;

private:
    std::shared_ptr<DatabaseExecutor> m_executor;
    std::shared_ptr<ChangeListener> m_changeListener;
    QueryAdapter m_queryAdapter;
    InsertionAdapter<InvitationEntity> m_insertion;
    UpdateAdapter<InvitationEntity> m_update;
    DeletionAdapter<InvitationEntity> m_deletion;
};

} // namespace orvo
