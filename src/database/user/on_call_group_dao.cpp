/*
 * Stores on-call groups, offers one-time and live lookups, and changes activity status in bulk.
 * Entity writes go through the insertion and deletion adapters. The bulk status updates instead
 * hand the executor and the listener to shared helpers, which is why both are kept as members.
 * Several reads are limited to status 0, the active groups, but lookups by orvo_id return a group
 * in any status.
 */
#include "database/user/on_call_group_dao.h"

#include "database/user/contact_dao_support.h"

namespace orvo {
namespace {

// Live queries register under this name and the adapters write under it; the SQL texts repeat it
// literally.
const QString kOnCallGroupTable = QStringLiteral("oncall_groups");

ColumnValues writeOnCallGroupRow(const OnCallGroupEntity& group) {
    return group.toDbMap();
}

} // namespace

// The deletion adapter matches rows on orvo_id, so deleteAll needs entities with that field set.
OnCallGroupEntityDao::OnCallGroupEntityDao(std::shared_ptr<DatabaseExecutor> executor,
                                           std::shared_ptr<ChangeListener> changeListener)
    : m_executor(executor)
    , m_changeListener(changeListener)
    , m_queryAdapter(executor, changeListener)
    , m_insertion(executor, kOnCallGroupTable, &writeOnCallGroupRow, changeListener)
    , m_deletion(executor, kOnCallGroupTable, {QStringLiteral("orvo_id")}, &writeOnCallGroupRow,
                 changeListener) {}

// On conflict the old row is dropped and the new one inserted, so locally kept fields must be
// carried over in the entity.
Task<std::int64_t> OnCallGroupEntityDao::upsert(OnCallGroupEntity group) const {
    co_return co_await m_insertion.insert(std::move(group), OnConflictStrategy::replace);
}

Task<> OnCallGroupEntityDao::upsertAll(std::vector<OnCallGroupEntity> groups) const {
    co_await m_insertion.insertList(std::move(groups), OnConflictStrategy::replace);
}

Task<> OnCallGroupEntityDao::deleteAll(std::vector<OnCallGroupEntity> groups) const {
    co_await m_deletion.removeList(std::move(groups));
}

// Needs just the id, so no entity has to be loaded first as it does for deleteAll.
Task<> OnCallGroupEntityDao::deleteByOrvoId(std::int64_t orvoId) const {
    co_await m_queryAdapter.queryNoReturn(QStringLiteral("DELETE FROM oncall_groups   WHERE orvo_id = ?1"),
                                          {static_cast<long long>(orvoId)});
}

Task<std::optional<OnCallGroupEntity>> OnCallGroupEntityDao::findByOrvoId(std::int64_t orvoId) const {
    co_return co_await m_queryAdapter.query<OnCallGroupEntity>(
        QStringLiteral("SELECT * FROM oncall_groups   WHERE orvo_id = ?1"), &OnCallGroupEntity::fromDbMap,
        {static_cast<long long>(orvoId)});
}

LiveQuery<std::optional<OnCallGroupEntity>> OnCallGroupEntityDao::streamByOrvoId(std::int64_t orvoId) const {
    return m_queryAdapter.queryStream<OnCallGroupEntity>(
        QStringLiteral("SELECT * FROM oncall_groups   WHERE orvo_id = ?1"), kOnCallGroupTable, false,
        &OnCallGroupEntity::fromDbMap, {static_cast<long long>(orvoId)});
}

// Long id lists are split to stay under SQLite's limit on bound parameters. Status is not
// filtered, so inactive groups are returned too.
Task<std::vector<OnCallGroupEntity>>
OnCallGroupEntityDao::findAllByOrvoIds(std::vector<std::int64_t> orvoIds) const {
    co_return co_await contact_dao::readChunked<OnCallGroupEntity>(
        m_executor, QStringLiteral("SELECT * FROM oncall_groups   WHERE orvo_id IN ("), QStringLiteral(")"),
        {}, std::move(orvoIds), &OnCallGroupEntity::fromDbMap);
}

Task<std::vector<OnCallGroupEntity>> OnCallGroupEntityDao::findAllActive() const {
    co_return co_await m_queryAdapter.queryList<OnCallGroupEntity>(
        QStringLiteral(
            "SELECT * FROM oncall_groups   WHERE contact_activity_status = 0   ORDER BY name COLLATE "
            "NOCASE ASC"),
        &OnCallGroupEntity::fromDbMap);
}

// Unlike findAllActive it takes any status and does not sort.
Task<std::vector<OnCallGroupEntity>> OnCallGroupEntityDao::findByStatus(ContactActivityStatus status) const {
    co_return co_await m_queryAdapter.queryList<OnCallGroupEntity>(
        QStringLiteral("SELECT * FROM oncall_groups   WHERE contact_activity_status = ?1"),
        &OnCallGroupEntity::fromDbMap, {static_cast<long long>(status)});
}

// Members are compared as numbers without a cast: 42 matches the element 42 but not the string
// "42". Only active groups pass, so a group leaves the list once its status changes and the query
// runs again.
LiveQuery<std::vector<OnCallGroupEntity>>
OnCallGroupEntityDao::streamAllByMemberOrvoId(std::int64_t memberOrvoId) const {
    return m_queryAdapter.queryListStream<OnCallGroupEntity>(
        QStringLiteral(
            "SELECT * FROM oncall_groups   WHERE contact_activity_status = 0   AND EXISTS (SELECT 1 FROM "
            "json_each(members) WHERE json_each.value = ?1)"),
        kOnCallGroupTable, false, &OnCallGroupEntity::fromDbMap, {static_cast<long long>(memberOrvoId)});
}

// The C++ literal '\\' reaches SQLite as a single backslash. The caller must escape "%" and "_" to
// have them taken literally: 50\% finds names containing "50%", while a bare "%" matches any text.
// An empty search gives '%%', which matches every name that is not NULL.
LiveQuery<std::vector<OnCallGroupEntity>> OnCallGroupEntityDao::streamAllBySearch(QString text) const {
    return m_queryAdapter.queryListStream<OnCallGroupEntity>(
        QStringLiteral(
            "SELECT * FROM oncall_groups   WHERE contact_activity_status = 0   AND name LIKE '%' || ?1 || "
            "'%' ESCAPE '\\'    ORDER BY name COLLATE NOCASE ASC"),
        kOnCallGroupTable, false, &OnCallGroupEntity::fromDbMap, {text});
}

// The numbers, not their place in the text, bind the values: ?1 is from and ?2 is to, though ?2 is
// written first. With from 0 and to 2, every row at 0 ends at 2 and the others stay as they are.
Task<> OnCallGroupEntityDao::setContactsActivityStatus(int from, int to) const {
    co_await contact_dao::write(m_executor, m_changeListener,
                                Statement{QStringLiteral("UPDATE oncall_groups   SET contact_activity_status "
                                                         "= ?2   WHERE contact_activity_status = ?1"),
                                          {from, to}});
}

Task<> OnCallGroupEntityDao::setActivityStatus(std::vector<std::int64_t> orvoIds,
                                               ContactActivityStatus status) const {
    // Nothing to change, so it returns before the write helper is involved.
    if (orvoIds.empty()) {
        co_return;
    }
    // The status is the fixed argument ?1 used by each chunk, and the ids follow it. It must stay
    // first, because the opening text refers to it by number.
    co_await contact_dao::writeChunked(
        m_executor, m_changeListener,
        QStringLiteral("UPDATE oncall_groups   SET contact_activity_status = ?1   WHERE orvo_id IN ("),
        QStringLiteral(")"), {static_cast<long long>(status)}, std::move(orvoIds));
}

} // namespace orvo
