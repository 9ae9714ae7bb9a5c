/*
 * Stores contact key pairs and looks them up by owner, or by owner and hash. Rows are ordered by
 * descending id wherever several could match, so the latest stored pair comes first.
 */
#include "database/user/key_pair_dao.h"

namespace orvo {
namespace {

ContactKeyPairEntity readKeyPairRow(const SqlRow& row) {
    return ContactKeyPairEntity::fromDbMap(row);
}

ColumnValues writeKeyPairRow(const ContactKeyPairEntity& pair) {
    return pair.toDbMap();
}

} // namespace

// The listener goes only to the insertion adapter and can be moved there; the executor is needed
// by both adapters.
KeyPairDao::KeyPairDao(std::shared_ptr<DatabaseExecutor> executor,
                       std::shared_ptr<ChangeListener> changeListener)
    : m_queryAdapter(executor)
    , m_insertion(executor, QStringLiteral("contact_key_pair"), &writeKeyPairRow, std::move(changeListener)) {
}

// Of an owner's rows with ids 4 and 9, this returns 9; an owner without rows gives an empty
// optional.
Task<std::optional<ContactKeyPairEntity>> KeyPairDao::findByOrvoId(std::int64_t orvoId) const {
    co_return co_await m_queryAdapter.query<ContactKeyPairEntity>(
        QStringLiteral("SELECT * FROM contact_key_pair   WHERE orvo_id = ?1   ORDER BY id DESC LIMIT 1"),
        &readKeyPairRow, {static_cast<long long>(orvoId)});
}

Task<std::vector<ContactKeyPairEntity>> KeyPairDao::findAllByOrvoId(std::int64_t orvoId) const {
    co_return co_await m_queryAdapter.queryList<ContactKeyPairEntity>(
        QStringLiteral("SELECT * FROM contact_key_pair   WHERE orvo_id = ?1   ORDER BY id DESC"),
        &readKeyPairRow, {static_cast<long long>(orvoId)});
}

// Both conditions must hold: a hash stored under another owner is not found, even though the hash
// exists.
Task<std::optional<ContactKeyPairEntity>> KeyPairDao::findByXHash(std::int64_t orvoId, QString xHash) const {
    co_return co_await m_queryAdapter.query<ContactKeyPairEntity>(
        QStringLiteral(
            "SELECT * FROM contact_key_pair   WHERE orvo_id = ?1 AND x_hash = ?2   ORDER BY id DESC LIMIT 1"),
        &readKeyPairRow, {static_cast<long long>(orvoId), std::move(xHash)});
}

// Since REPLACE removes the conflicting row first, code that holds the old row's id should use the
// returned id from then on.
Task<std::int64_t> KeyPairDao::upsert(ContactKeyPairEntity pair) const {
    co_return co_await m_insertion.insert(std::move(pair), OnConflictStrategy::replace);
}

// Same conflict rule as upsert, applied to a list, with the row ids handed back.
Task<std::vector<std::int64_t>> KeyPairDao::upsertAll(std::vector<ContactKeyPairEntity> pairs) const {
    co_return co_await m_insertion.insertListAndReturnIds(std::move(pairs), OnConflictStrategy::replace);
}

} // namespace orvo
