#pragma once

#include "database/dao/query_adapter.h"
#include "database/dao/write_adapters.h"
#include "database/entities/chat_message_status_log_entity.h"
#include "foundation/async/task.h"

#include <QDateTime>
#include <QList>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace orvo {

// The data-access object of `chat_message_log`: no live queries; writes announce
// "chat_message_log".
class ChatMessageStatusLogDao {
public:
    ChatMessageStatusLogDao(std::shared_ptr<DatabaseExecutor> executor,
                            std::shared_ptr<ChangeListener> changeListener);

    // INSERT OR REPLACE: a row of the same message, status and user is replaced.
    Task<std::int64_t> upsert(ChatMessageStatusLogEntity entry) const;
    Task<> upsertAll(std::vector<ChatMessageStatusLogEntity> entries) const;

    Task<std::vector<ChatMessageStatusLogEntity>> getNotSentStatuses() const;
    Task<std::vector<ChatMessageStatusLogEntity>>
    findAllByMessageIdExceptStatuses(std::int64_t messageId, QList<MessageStatus> statuses) const;
    Task<std::vector<ChatMessageStatusLogEntity>>
    findAllByMessageIdListAndStatuses(std::vector<std::int64_t> messageIds,
                                      QList<MessageStatus> statuses) const;
    // The rows of the messages with one of the statuses and a time after `time`.
    Task<std::vector<ChatMessageStatusLogEntity>>
    findAllByMessageIdListAndStatusesAfter(std::vector<std::int64_t> messageIds,
                                           QList<MessageStatus> statuses, QDateTime time) const;
    Task<std::optional<std::int64_t>> newerStatusesCount(std::int64_t messageId, QDateTime time,
                                                         QList<MessageStatus> statuses) const;

private:
    // Both lists above: with `after`, only the rows timed after it.
    Task<std::vector<ChatMessageStatusLogEntity>>
    findByMessageIdsAndStatuses(std::vector<std::int64_t> messageIds, QList<MessageStatus> statuses,
                                std::optional<long long> after) const;

    QueryAdapter m_queryAdapter;
    InsertionAdapter<ChatMessageStatusLogEntity> m_insertion;
};

} // namespace orvo
