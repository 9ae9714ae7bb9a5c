#pragma once

#include "database/changes/change_listener.h"
#include "database/changes/live_query.h"
#include "database/dao/query_adapter.h"
#include "database/dao/write_adapters.h"
#include "database/entities/individual_entity.h"
#include "domain/chat/conversation_status.h"
#include "foundation/async/task.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace orvo {

// The data-access object of `individuals`. Writes announce "individuals". Texts that
// go into LIKE are patterns as given ("\" escapes): the caller escapes user input.
// Membership of a group or role is exact: the id must be an element of the stored
// list, not a run of digits in its text. Id lists of any length work: longer ones
// run in chunks inside one transaction.
class IndividualsDao {
public:
    IndividualsDao(std::shared_ptr<DatabaseExecutor> executor,
                   std::shared_ptr<ChangeListener> changeListener);

    // INSERT OR REPLACE; the row id (the record's orvoId).
    Task<std::int64_t> upsert(IndividualEntity individual) const;
    // One batch in one transaction, one announcement; nothing for an empty list.
    Task<> upsertAll(std::vector<IndividualEntity> individuals) const;
    // UPDATE OR REPLACE of every column; the number of changed rows (0: not stored).
    Task<std::int64_t> update(IndividualEntity individual) const;
    // Every row in status `current` moves to `next`, in one statement.
    Task<> setContactsActivityStatus(int current, int next) const;
    Task<> setActivityStatus(std::vector<std::int64_t> orvoIds, ContactActivityStatus status) const;
    Task<std::int64_t> deleteById(std::int64_t orvoId) const;

    // Every row by name (first name binary, then last name without case).
    Task<std::vector<IndividualEntity>> findAll() const;
    // The row with that id, whatever its status.
    Task<std::optional<IndividualEntity>> findById(std::int64_t orvoId) const;
    LiveQuery<std::optional<IndividualEntity>> streamById(std::int64_t orvoId) const;
    Task<std::vector<IndividualEntity>> findByIds(std::vector<std::int64_t> orvoIds) const;
    Task<std::vector<IndividualEntity>> findAllByNumber(QString text) const;
    Task<std::vector<IndividualEntity>> findAllByMobileNumber(QString text) const;
    LiveQuery<std::vector<IndividualEntity>> streamAllButOrvoIds(std::vector<std::int64_t> orvoIds) const;
    Task<std::vector<IndividualEntity>>
    searchAllButDeletedWithinOrvoIds(QString text, std::vector<std::int64_t> orvoIds) const;
    Task<std::vector<IndividualEntity>> searchAllButDeletedAndOrvoId(QString text, std::int64_t orvoId) const;
    Task<std::vector<IndividualEntity>>
    searchAllInArchivedConversations(QString text, std::int64_t orvoId,
                                     std::vector<ConversationStatus> statuses) const;
    Task<std::vector<IndividualEntity>> findAllButOrvoId(std::int64_t orvoId,
                                                         std::vector<ContactActivityStatus> statuses) const;
    // The ids of findAllButOrvoId's rows that have an origin, read without the rows.
    Task<std::vector<std::int64_t>>
    findIdsWithOriginButOrvoId(std::int64_t orvoId, std::vector<ContactActivityStatus> statuses) const;
    Task<std::vector<IndividualEntity>>
    findAllByGroupOrvoId(std::int64_t groupOrvoId, std::vector<ContactActivityStatus> statuses) const;
    Task<std::vector<IndividualEntity>>
    findAllByRoleOrvoId(std::int64_t roleOrvoId, std::vector<ContactActivityStatus> statuses) const;

private:
    Task<std::vector<IndividualEntity>> query(QString sql, SqlArgs args) const;

    std::shared_ptr<DatabaseExecutor> m_executor;
    std::shared_ptr<ChangeListener> m_changeListener;
    QueryAdapter m_queryAdapter;
    InsertionAdapter<IndividualEntity> m_insertion;
    UpdateAdapter<IndividualEntity> m_update;
};

} // namespace orvo
