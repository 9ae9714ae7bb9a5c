#pragma once

#include "database/sqlite/sql_value.h"
#include "domain/chat/message_status.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

namespace orvo {

// One status a message passed through, for one user (a row of `chat_message_log`).
struct ChatMessageStatusLogEntity {
    std::optional<std::int64_t> id;
    std::int64_t messageId = 0;
    QDateTime timestamp;
    MessageStatus messageStatus = MessageStatus::none;
    std::optional<std::int64_t> orvoId;
    std::optional<QString> text;
    bool isSending = false;

    QDateTime timestampLocal() const { return timestamp.toLocalTime(); }
    // The only change ever made to a stored row: the status reached the server.
    ChatMessageStatusLogEntity copyWith() const {
        ChatMessageStatusLogEntity copy = *this;
        copy.isSending = false;
        return copy;
    }

    static ChatMessageStatusLogEntity fromDbMap(const SqlRow& row);
    ColumnValues toDbMap() const;
};

} // namespace orvo
