#pragma once

#include "domain/chat/chat_message_priority.h"
#include "foundation/async/task.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace orvo {

// What the unread reminder needs of the unread messages: how many, and the one it names
// (none when no message qualifies).
struct UnreadReminderCandidate {
    std::int64_t unreadCount = 0;
    struct Message {
        QString uuid;
        QString conversationUuid;
        ChatMessagePriority priority = ChatMessagePriority::unknown;
    };
    std::optional<Message> message;
};

// The unread messages of ChatRepository::findAllUnreadMessages counted, and of those
// with a priority in `remindable` outside muted conversations, the highest priority,
// then the last in that list's order. Two rows read, however many are unread.
Task<UnreadReminderCandidate> findUnreadReminderCandidate(std::int64_t userId,
                                                          QList<ChatMessagePriority> remindable);

} // namespace orvo
