/*
 * Reads and upserts the status history of messages in chat_message_log. The reads that take lists
 * build SQL text and arguments side by side: scalars are bound first, then any message ids, then
 * statuses, and listPlaceholders(n, count) numbers its placeholders from n + 1, so text and
 * binding order must change together. The two reads by a list of message ids share one private
 * method, which splits the ids into chunks. Times are compared as milliseconds since the epoch.
 */
#include "database/user/chat_message_status_log_dao.h"

#include "database/dao/id_chunks.h"

namespace orvo {
namespace {

// Appends, so whatever has lower placeholder numbers must already be in `args`. The enumeration's
// numeric value is bound, which ties stored rows to the numbering of MessageStatus.
void bindStatuses(SqlArgs& args, const QList<MessageStatus>& statuses) {
    for (MessageStatus status : statuses) {
        args.emplace_back(static_cast<long long>(status));
    }
}

ChatMessageStatusLogEntity readChatMessageStatusLogRow(const SqlRow& row) {
    return ChatMessageStatusLogEntity::fromDbMap(row);
}

ColumnValues writeChatMessageStatusLogRow(const ChatMessageStatusLogEntity& entry) {
    return entry.toDbMap();
}

} // namespace

ChatMessageStatusLogDao::ChatMessageStatusLogDao(std::shared_ptr<DatabaseExecutor> executor,
                                                 std::shared_ptr<ChangeListener> changeListener)
    : m_queryAdapter(executor)
    , m_insertion(executor, QStringLiteral("chat_message_log"), &writeChatMessageStatusLogRow,
                  std::move(changeListener)) {}

// SQLite's REPLACE deletes the conflicting row and inserts a new one, so nothing of the old entry
// is merged into the new.
Task<std::int64_t> ChatMessageStatusLogDao::upsert(ChatMessageStatusLogEntity entry) const {
    co_return co_await m_insertion.insert(std::move(entry), OnConflictStrategy::replace);
}

Task<> ChatMessageStatusLogDao::upsertAll(std::vector<ChatMessageStatusLogEntity> entries) const {
    co_await m_insertion.insertList(std::move(entries), OnConflictStrategy::replace);
}

// Oldest first; the id settles the order of entries with the same timestamp.
Task<std::vector<ChatMessageStatusLogEntity>> ChatMessageStatusLogDao::getNotSentStatuses() const {
    co_return co_await m_queryAdapter.queryList<ChatMessageStatusLogEntity>(
        QStringLiteral(
            "SELECT * FROM  chat_message_log     WHERE is_sending = 1     ORDER BY timestamp ASC, id ASC"),
        &readChatMessageStatusLogRow);
}

// The message id is ?1, so two statuses become ?2 and ?3. With no statuses, NOT IN () holds for
// every row and the message's whole history is returned.
Task<std::vector<ChatMessageStatusLogEntity>>
ChatMessageStatusLogDao::findAllByMessageIdExceptStatuses(std::int64_t messageId,
                                                          QList<MessageStatus> statuses) const {
    SqlArgs args{static_cast<long long>(messageId)};
    bindStatuses(args, statuses);
    co_return co_await m_queryAdapter.queryList<ChatMessageStatusLogEntity>(
        QStringLiteral(
            "SELECT * FROM  chat_message_log     WHERE message_id = ?1     AND message_status NOT IN (") +
            listPlaceholders(1, static_cast<int>(statuses.size())) +
            QStringLiteral(")     ORDER BY timestamp ASC, id ASC"),
        &readChatMessageStatusLogRow, std::move(args));
}

Task<std::vector<ChatMessageStatusLogEntity>>
ChatMessageStatusLogDao::findAllByMessageIdListAndStatuses(std::vector<std::int64_t> messageIds,
                                                           QList<MessageStatus> statuses) const {
    co_return co_await findByMessageIdsAndStatuses(std::move(messageIds), std::move(statuses), std::nullopt);
}

Task<std::vector<ChatMessageStatusLogEntity>> ChatMessageStatusLogDao::findAllByMessageIdListAndStatusesAfter(
    std::vector<std::int64_t> messageIds, QList<MessageStatus> statuses, QDateTime time) const {
    co_return co_await findByMessageIdsAndStatuses(std::move(messageIds), std::move(statuses),
                                                   time.toMSecsSinceEpoch());
}

Task<std::vector<ChatMessageStatusLogEntity>>
ChatMessageStatusLogDao::findByMessageIdsAndStatuses(std::vector<std::int64_t> messageIds,
                                                     QList<MessageStatus> statuses,
                                                     std::optional<long long> after) const {
    // Every chunk is a full statement of its own, so `after` and the statuses are bound again each
    // time. There is no ORDER BY, so callers must not rely on the order of the rows.
    co_return co_await queryInChunks<ChatMessageStatusLogEntity>(
        m_queryAdapter.executor(), std::move(messageIds),
        [this, statuses,
         after](std::vector<std::int64_t> ids) -> Task<std::vector<ChatMessageStatusLogEntity>> {
            SqlArgs args;
            if (after) {
                args.emplace_back(*after);
            }
            // The count of arguments ahead of the ids. With `after`, ids 7 and 9 and one status,
            // the ids are ?2 and ?3, the status is ?4 and the closing condition refers back to ?1;
            // without it they are ?1, ?2 and ?3.
            const int first = after ? 1 : 0;
            for (std::int64_t id : ids) {
                args.emplace_back(static_cast<long long>(id));
            }
            bindStatuses(args, statuses);
            const int idCount = static_cast<int>(ids.size());
            co_return co_await m_queryAdapter.queryList<ChatMessageStatusLogEntity>(
                QStringLiteral("SELECT * FROM  chat_message_log     WHERE message_id IN (") +
                    listPlaceholders(first, idCount) + QStringLiteral(")     AND message_status IN (") +
                    listPlaceholders(first + idCount, static_cast<int>(statuses.size())) +
                    (after ? QStringLiteral(")     AND timestamp > ?1") : QStringLiteral(")")),
                &readChatMessageStatusLogRow, std::move(args));
        });
}

// Strictly newer: an entry at exactly `time` is not counted. COUNT gives one row even when nothing
// matches, so that case reads as 0.
Task<std::optional<std::int64_t>>
ChatMessageStatusLogDao::newerStatusesCount(std::int64_t messageId, QDateTime time,
                                            QList<MessageStatus> statuses) const {
    SqlArgs args{static_cast<long long>(messageId), static_cast<long long>(time.toMSecsSinceEpoch())};
    bindStatuses(args, statuses);
    co_return co_await m_queryAdapter.query<std::int64_t>(
        QStringLiteral(
            "SELECT COUNT(id) FROM chat_message_log     WHERE message_id = ?1     AND message_status IN (") +
            listPlaceholders(2, static_cast<int>(statuses.size())) +
            QStringLiteral(")     AND timestamp > ?2"),
        [](const SqlRow& row) { return row.values().front().integer(); }, std::move(args));
}

} // namespace orvo
