#include "features/chat_list/archived/archived_conversations_cubit.h"

#include "database/repositories/chat_repository.h"
#include "features/chat_list/chats_cubit.h"

#include <stdexcept>

namespace orvo {

ArchivedConversationsCubit::ArchivedConversationsCubit(std::function<Task<>(QString)> deleteConversation)
    : Cubit<ArchivedConversationsState>(ArchivedConversationsState{})
    , m_delete(std::move(deleteConversation)) {
    m_views = ChatRepository::streamAllArchivedConversationViews().listen(
        [this](const std::vector<ConversationView>& views) { emit(ArchivedConversationsState{views}); });
}

ArchivedConversationsCubit::~ArchivedConversationsCubit() {
    m_views.cancel();
}

Task<> ArchivedConversationsCubit::unarchive(ConversationView view) {
    try {
        ConversationStatusesUpdate update;
        update.uuid = view.uuid;
        update.archived = false;
        co_await ChatRepository::changeConversationStatuses(update);
    } catch (...) {
        ChatsCubit::handleConversationStatusChangeError(std::current_exception(), {},
                                                        ConversationStatusChangeType::archive);
    }
}

Task<bool> ArchivedConversationsCubit::remove(ConversationView view) {
    try {
        if (!m_delete) {
            throw std::runtime_error("ChatManager not initialized. Call ChatManager.initialize() first.");
        }
        co_await m_delete(view.uuid);
        co_return true;
    } catch (...) {
        ChatsCubit::handleConversationStatusChangeError(std::current_exception(), {},
                                                        ConversationStatusChangeType::delete_);
    }
    co_return false;
}

} // namespace orvo
