/*
 * Reads, writes and clears the rows of `quick_messages`, with the entity's own map functions
 * translating between object and columns. Row and list writes go through adapters that were given
 * the change listener, while reading and the full clear are plain SQL through the query adapter,
 * which was not. Swapping the whole list is left to a shared helper.
 */
#include "database/user/quick_messages_dao.h"

#include "database/dao/replace_all_rows.h"

namespace orvo {
namespace {

const QString kQuickMessagesTable = QStringLiteral("quick_messages");

ColumnValues writeQuickMessagesRow(const QuickMessageEntity& entity) {
    return entity.toDbMap();
}

} // namespace

// Deletion finds its row by `uuid`, although the listing sorts by `id`; an entity passed for
// deletion therefore needs the stored uuid.
QuickMessagesDao::QuickMessagesDao(std::shared_ptr<DatabaseExecutor> executor,
                                   std::shared_ptr<ChangeListener> changeListener)
    : m_executor(executor)
    , m_changeListener(changeListener)
    , m_queryAdapter(executor)
    , m_insertion(executor, kQuickMessagesTable, &writeQuickMessagesRow, changeListener)
    , m_deletion(executor, kQuickMessagesTable, {QStringLiteral("uuid")}, &writeQuickMessagesRow,
                 changeListener) {}

// The pattern is built inside SQL around the bound text: "lunch" becomes '%lunch%' and matches
// anywhere in the message, and an empty search becomes '%%', which matches every non-null message.
// The doubled backslash in the literal reaches SQLite as one.
Task<std::vector<QuickMessageEntity>> QuickMessagesDao::findAll(QString search) const {
    co_return co_await m_queryAdapter.queryList<QuickMessageEntity>(
        QStringLiteral(
            "SELECT * FROM quick_messages   WHERE message LIKE '%' || ?1 || '%' ESCAPE '\\'   ORDER BY id "
            "DESC"),
        &QuickMessageEntity::fromDbMap, {search});
}

Task<> QuickMessagesDao::deleteAll() const {
    co_await m_queryAdapter.queryNoReturn(QStringLiteral("DELETE FROM quick_messages"));
}

Task<std::int64_t> QuickMessagesDao::upsert(QuickMessageEntity entity) const {
    co_return co_await m_insertion.insert(std::move(entity), OnConflictStrategy::replace);
}

Task<> QuickMessagesDao::upsertAll(std::vector<QuickMessageEntity> entities) const {
    co_await m_insertion.insertList(std::move(entities), OnConflictStrategy::replace);
}

// Takes the executor and the listener directly, as the helper spans a delete and an insert that no
// single adapter covers.
Task<> QuickMessagesDao::replaceAll(std::vector<QuickMessageEntity> entities) const {
    co_await replaceAllRows<QuickMessagesDao>(m_executor, m_changeListener, std::move(entities));
}

Task<> QuickMessagesDao::deleteEntity(QuickMessageEntity entity) const {
    co_await m_deletion.remove(std::move(entity));
}

} // namespace orvo
