/*
 * Stores and reads invitations, with user_orvo_id as the key by which the update adapter finds a
 * row. Single and batch writes go through adapters that replace on conflict, while reads and the
 * full clearing use raw SQL through the query adapter. Replacing the whole table is delegated to
 * replaceAllRows, which gets the executor and the listener instead of this object's adapters.
 */
#include "database/user/invitation_dao.h"

#include "database/dao/replace_all_rows.h"

namespace orvo {
namespace {

const QString kInvitationTable = QStringLiteral("invitations");

ColumnValues writeInvitationRow(const InvitationEntity& invitation) {
    return invitation.toDbMap();
}

} // namespace

// The query adapter is given no change listener, in contrast to the write adapters; this is why
// deleteAll announces nothing.
InvitationDao::InvitationDao(std::shared_ptr<DatabaseExecutor> executor,
                             std::shared_ptr<ChangeListener> changeListener)
    : m_executor(executor)
    , m_changeListener(changeListener)
    , m_queryAdapter(executor)
    , m_insertion(executor, kInvitationTable, &writeInvitationRow, changeListener)
    , m_update(executor, kInvitationTable, {QStringLiteral("user_orvo_id")}, &writeInvitationRow,
               changeListener)
    , m_deletion(executor, kInvitationTable, {QStringLiteral("user_orvo_id")}, &writeInvitationRow,
                 changeListener) {}

Task<std::vector<InvitationEntity>> InvitationDao::findAll() const {
    co_return co_await m_queryAdapter.queryList<InvitationEntity>(
        QStringLiteral("SELECT * FROM invitations   ORDER BY invited_at DESC"), &InvitationEntity::fromDbMap);
}

Task<std::optional<InvitationEntity>> InvitationDao::findByConfirmationToken(QString token) const {
    // The first matching row: tokens are not unique in the schema.
    std::vector<InvitationEntity> rows = co_await m_queryAdapter.queryList<InvitationEntity>(
        QStringLiteral("SELECT * FROM invitations   WHERE confirmation_token = ?1"),
        &InvitationEntity::fromDbMap, {token});
    if (rows.empty()) {
        co_return std::nullopt;
    }
    // The rows are local to this coroutine, so the first one can be moved out. With several rows
    // for one token the query sets no order, so callers must not rely on which one comes back.
    co_return std::move(rows.front());
}

// A conflicting row is deleted and inserted afresh, so the record must be complete; old column
// values are not merged in.
Task<> InvitationDao::upsert(InvitationEntity invitation) const {
    co_await m_insertion.insert(std::move(invitation), OnConflictStrategy::replace);
}

Task<> InvitationDao::upsertAll(std::vector<InvitationEntity> invitations) const {
    co_await m_insertion.insertList(std::move(invitations), OnConflictStrategy::replace);
}

Task<> InvitationDao::update(InvitationEntity invitation) const {
    co_await m_update.update(std::move(invitation), OnConflictStrategy::replace);
}

// Has no condition: it empties the table.
Task<> InvitationDao::deleteAll() const {
    co_await m_queryAdapter.queryNoReturn(QStringLiteral("DELETE FROM invitations"));
}

Task<> InvitationDao::replaceAll(std::vector<InvitationEntity> invitations) const {
    co_await replaceAllRows<InvitationDao>(m_executor, m_changeListener, std::move(invitations));
}

} // namespace orvo
