#pragma once

#include "database/entities/conversation_view.h"
#include "foundation/async/subscription.h"
#include "foundation/async/task.h"
#include "foundation/state/cubit.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace orvo {

struct ArchivedConversationsState {
    // None until the live query answers.
    std::optional<std::vector<ConversationView>> views;
    bool operator==(const ArchivedConversationsState&) const = default;
};

// The archived conversations, live, most recently updated first, and what can be
// done to one: unarchive it (the server first) or delete it (the chat engine).
class ArchivedConversationsCubit : public Cubit<ArchivedConversationsState> {
public:
    // `deleteConversation` deletes through the chat engine and throws on failure.
    explicit ArchivedConversationsCubit(std::function<Task<>(QString uuid)> deleteConversation);
    ~ArchivedConversationsCubit() override;

    // Failures reach the shared conversation-status toast.
    Task<> unarchive(ConversationView view);
    // True when deleted; a failure shows the delete toast.
    Task<bool> remove(ConversationView view);

private:
    std::function<Task<>(QString)> m_delete;
    Subscription m_views;
};

} // namespace orvo
