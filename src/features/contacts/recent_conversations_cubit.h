#pragma once

#include "database/entities/chat_message_entity.h"
#include "database/entities/contact_entity.h"
#include "database/entities/conversation_view.h"
#include "foundation/async/task.h"
#include "foundation/state/cubit.h"

#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace orvo {

// A conversation's newest message and its sender, when the sender is a known individual.
struct RecentConversationLine {
    ChatMessageEntity message;
    std::optional<IndividualEntity> sender;

    bool operator==(const RecentConversationLine&) const = default;
};

struct RecentConversationsState {
    // The contact's active, not hidden conversations, newest first.
    std::vector<ConversationView> conversations;
    bool loaded = false;
    // The line of each conversation whose newest message is read, by the conversation's uuid.
    std::map<QString, RecentConversationLine> lines;

    bool operator==(const RecentConversationsState&) const = default;
};

// The recent conversations of a contact or group, read once: the list, then each
// conversation's newest message and its sender as they are read.
class RecentConversationsCubit : public Cubit<RecentConversationsState> {
public:
    RecentConversationsCubit();

    Task<> load(std::int64_t orvoId);
};

} // namespace orvo
