#pragma once

#include "database/entities/chat_message_entity.h"
#include "database/entities/chat_message_with_attachment.h"
#include "database/entities/conversation_entity.h"
#include "database/entities/individual_entity.h"
#include "foundation/async/subscription.h"
#include "foundation/async/task.h"
#include "foundation/state/cubit.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace orvo {

struct StarredChatMessagesState {
    std::int64_t userId = 0;
    std::vector<ChatMessageItem> chatMessages; // with their attached files
    std::vector<IndividualEntity> contacts;
    bool operator==(const StarredChatMessagesState&) const = default;
};

// The starred messages (not deleted), newest first, with the active individuals that
// name their senders; lives as long as its screen.
class StarredChatMessagesCubit : public Cubit<StarredChatMessagesState> {
public:
    explicit StarredChatMessagesCubit(std::int64_t userId);
    ~StarredChatMessagesCubit() override;
    void load();
    // The message's conversation, whatever its status; none (logged) when it is gone.
    Task<std::optional<ConversationEntity>> conversationOf(ChatMessageEntity message);
    UnscopedTask<> close() override;

private:
    Subscription m_messages;
    Subscription m_contacts;
};

} // namespace orvo
