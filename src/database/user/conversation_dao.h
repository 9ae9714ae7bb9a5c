#pragma once

#include "database/changes/live_query.h"
#include "database/dao/query_adapter.h"
#include "database/dao/write_adapters.h"
#include "database/entities/conversation_entity.h"
#include "database/entities/conversation_view.h"
#include "domain/chat/conversation_status.h"
#include "domain/chat/conversation_statuses_update.h"
#include "foundation/async/task.h"
#include "foundation/errors/exception.h"

#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvo {

// The data-access object of `conversations` and `conversation_view`. Rows are never
// deleted (a conversation is only marked deleted); writes announce "conversations".
// Texts that go into LIKE are patterns as given: the caller escapes "%", "_" and "\".
class ConversationDao {
public:
    using Transform = std::function<ConversationEntity(const ConversationEntity&)>;

    ConversationDao(std::shared_ptr<DatabaseExecutor> executor,
                    std::shared_ptr<ChangeListener> changeListener);

    Task<std::optional<ConversationEntity>> findByUuid(QString uuid) const;
    Task<std::vector<ConversationView>> findAllByOrvoId(std::int64_t contactOrvoId) const;
    Task<std::vector<ConversationEntity>> findAllByUuids(QStringList uuids) const;
    LiveQuery<std::vector<ConversationView>> streamConversationViewsByUuid(QStringList uuids) const;
    Task<std::vector<ConversationEntity>> searchAllBySubjectOrvoId(QString text,
                                                                   std::int64_t contactOrvoId) const;
    Task<std::vector<ConversationEntity>> searchAllBySubject(QString text, ConversationStatus status) const;
    LiveQuery<std::vector<ConversationView>> streamArchivedOrderByLastUpdated() const;
    Task<std::vector<ConversationView>> findAllExceptDeleted() const;
    LiveQuery<std::optional<ConversationEntity>> streamConversationByUuid(QString uuid) const;
    Task<std::optional<ConversationView>> findContactViewByUuid(QString uuid) const;
    Task<std::vector<ConversationView>> searchAllByContactName(QString text, ConversationStatus status,
                                                               bool includeMembers) const;

    // Fails on a second row with the same uuid; the new row id.
    Task<std::int64_t> insert(ConversationEntity conversation) const;
    // INSERT OR REPLACE: a replaced row without an id in the record gets a new id.
    Task<std::int64_t> upsert(ConversationEntity conversation) const;
    Task<> update(ConversationEntity conversation) const;
    // Writes only the columns in which `after` differs from `before` (the row with
    // `after`'s id), in one statement: a concurrent change of another column stays.
    // Announces when a row changed; the number of rows changed (0 when nothing differs).
    Task<std::int64_t> updateChangedColumns(ConversationEntity before, ConversationEntity after) const;
    Task<> upsertList(std::vector<ConversationEntity> conversations) const;

    // Applies the server's flags to the stored rows of their uuids, one UPDATE of the
    // mute, star and status columns per update (the first of a uuid counts), all in
    // one transaction; no other column is written, so a concurrent change of another
    // column stays. A deleted conversation stays deleted; an absent flag keeps its
    // column. Announces once when a row matched; the number of rows matched.
    Task<std::int64_t> updateStatusesList(QList<ConversationStatusesUpdate> updates) const;

    // Read, transform and write in one transaction; the written record. Throws
    // ConversationNotFoundError when no row has the uuid; a throwing transform rolls back.
    Task<ConversationEntity> safeConversationUpdate(QString uuid, Transform transform) const;

private:
    Task<ConversationEntity> applyTransform(QString uuid, Transform transform) const;

    std::shared_ptr<DatabaseExecutor> m_executor;
    std::shared_ptr<ChangeListener> m_changeListener;
    QueryAdapter m_queryAdapter;
    InsertionAdapter<ConversationEntity> m_insertion;
    UpdateAdapter<ConversationEntity> m_update;
};

// A plain failure of `safeConversationUpdate`.
class ConversationNotFoundError : public Exception {
public:
    explicit ConversationNotFoundError(QString uuid)
        : m_uuid(std::move(uuid)) {}
    QString toString() const override {
        return QStringLiteral("Conversation with uuid ") + m_uuid + QStringLiteral(" not found");
    }

private:
    QString m_uuid;
};

} // namespace orvo
