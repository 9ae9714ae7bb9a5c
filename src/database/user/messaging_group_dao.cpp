/*
 * Stores messaging groups and looks them up by orvo_id, activity status, name or member. Single
 * reads and the live query go through the query adapter, and writes go through adapters that turn
 * the entity into a column map. Reads for a list of ids go straight to the executor through the
 * chunking helper.
 */
#include "database/user/messaging_group_dao.h"

#include "database/user/contact_dao_support.h"

namespace orvo {
namespace {

const QString kMessagingGroupTable = QStringLiteral("messaging_groups");

ColumnValues writeMessagingGroupRow(const MessagingGroupEntity& group) {
    return group.toDbMap();
}

} // namespace

// The executor is also kept as a member because findAllByOrvoIds hands it to the chunked reader.
// Deletion is keyed on orvo_id.
MessagingGroupDao::MessagingGroupDao(std::shared_ptr<DatabaseExecutor> executor,
                                     std::shared_ptr<ChangeListener> changeListener)
    : m_executor(executor)
    , m_queryAdapter(executor, changeListener)
    , m_insertion(executor, kMessagingGroupTable, &writeMessagingGroupRow, changeListener)
    , m_deletion(executor, kMessagingGroupTable, {QStringLiteral("orvo_id")}, &writeMessagingGroupRow,
                 changeListener) {}

// Replaces the whole row on conflict, so a group must be complete before it is written.
Task<> MessagingGroupDao::upsert(MessagingGroupEntity group) const {
    co_await m_insertion.insert(std::move(group), OnConflictStrategy::replace);
}

Task<std::int64_t> MessagingGroupDao::deleteEntity(MessagingGroupEntity group) const {
    co_return co_await m_deletion.remove(std::move(group));
}

Task<std::optional<MessagingGroupEntity>> MessagingGroupDao::findByOrvoId(std::int64_t orvoId) const {
    co_return co_await m_queryAdapter.query<MessagingGroupEntity>(
        QStringLiteral("SELECT * FROM messaging_groups   WHERE orvo_id = ?1"),
        &MessagingGroupEntity::fromDbMap, {static_cast<long long>(orvoId)});
}

LiveQuery<std::optional<MessagingGroupEntity>> MessagingGroupDao::streamByOrvoId(std::int64_t orvoId) const {
    return m_queryAdapter.queryStream<MessagingGroupEntity>(
        QStringLiteral("SELECT * FROM messaging_groups   WHERE orvo_id = ?1"), kMessagingGroupTable, false,
        &MessagingGroupEntity::fromDbMap, {static_cast<long long>(orvoId)});
}

// SQLite caps the parameters of one statement, so a long id list is read in chunks, each placed
// between the opening text and the ")". The empty braces mean that no fixed argument precedes the
// ids. Do not rely on rows coming back in the order of the ids.
Task<std::vector<MessagingGroupEntity>>
MessagingGroupDao::findAllByOrvoIds(std::vector<std::int64_t> orvoIds) const {
    co_return co_await contact_dao::readChunked<MessagingGroupEntity>(
        m_executor, QStringLiteral("SELECT * FROM messaging_groups   WHERE orvo_id IN ("),
        QStringLiteral(")"), {}, std::move(orvoIds), &MessagingGroupEntity::fromDbMap);
}

// Status 0 is the one treated as active here.
Task<std::vector<MessagingGroupEntity>> MessagingGroupDao::findAllActive() const {
    co_return co_await m_queryAdapter.queryList<MessagingGroupEntity>(
        QStringLiteral("SELECT * FROM messaging_groups   WHERE contact_activity_status = 0"),
        &MessagingGroupEntity::fromDbMap);
}

// TRIM of NULL is NULL, which equals nothing, so a row with a NULL name is not returned.
Task<std::vector<MessagingGroupEntity>> MessagingGroupDao::findGroupsWithEmptyName() const {
    co_return co_await m_queryAdapter.queryList<MessagingGroupEntity>(
        QStringLiteral("SELECT * FROM messaging_groups   WHERE TRIM(name) = ''"),
        &MessagingGroupEntity::fromDbMap);
}

// json_each unfolds the members array into one row per element. SQLite does not treat the integer
// 42 and the text '42' as equal, so the cast makes elements comparable with the text argument:
// "42" finds a group with [7, 42], while "042" does not. EXISTS returns a group once even if the
// id is listed twice.
Task<std::vector<MessagingGroupEntity>> MessagingGroupDao::findByMemberOrvoId(QString memberOrvoId) const {
    co_return co_await m_queryAdapter.queryList<MessagingGroupEntity>(
        QStringLiteral(
            "SELECT * FROM messaging_groups   WHERE EXISTS (SELECT 1 FROM json_each(members) WHERE "
            "CAST(json_each.value AS TEXT) = ?1)"),
        &MessagingGroupEntity::fromDbMap, {memberOrvoId});
}

} // namespace orvo
