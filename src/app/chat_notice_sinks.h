#pragma once

#include "database/entities/chat_message_entity.h"
#include "database/entities/conversation_entity.h"
#include "database/entities/individual_entity.h"
#include "foundation/async/broadcast.h"

#include <cstdint>

namespace orvo {

// A new message the user is to be told of (the conversation list decided so).
struct NewMessageNotice {
    IndividualEntity sender;
    ConversationEntity conversation;
    ChatMessageEntity message;
};

// The unread reminder is to be brought up to date for this user.
struct UnreadReminderRequest {
    std::int64_t receiverOrvoId = 0;
    bool showOnlyUrgent = false;
};

// Where the conversation list's notices and reminder requests go: the desktop
// notifications listen here. The unread total goes to the window's badge instead.
class ChatNoticeSinks {
public:
    Broadcast<NewMessageNotice>& notices() { return m_notices; }
    // A late listener still learns the latest request.
    ReplayBroadcast<UnreadReminderRequest>& reminders() { return m_reminders; }

private:
    Broadcast<NewMessageNotice> m_notices;
    ReplayBroadcast<UnreadReminderRequest> m_reminders;
};

} // namespace orvo
