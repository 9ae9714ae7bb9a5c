/*
 * Loads a member's conversations in two stages: the list is emitted first, then emitted again as
 * each last message and its sender are read.
 */
#include "features/contacts/recent_conversations_cubit.h"

#include "database/repositories/chat_repository.h"
#include "database/repositories/contacts_repository.h"
#include "foundation/log/app_log.h"

namespace orvo {

RecentConversationsCubit::RecentConversationsCubit()
    : Cubit<RecentConversationsState>(RecentConversationsState{}) {}

Task<> RecentConversationsCubit::load(std::int64_t orvoId) {
    RecentConversationsState next;
    next.conversations = co_await ChatRepository::getConversationsByOrvoId(orvoId);
    next.loaded = true;
    // Lets the conversations appear before the slower line-by-line reads.
    emit(next);
    for (const ConversationView& conversation : std::vector<ConversationView>(next.conversations)) {
        // One unreadable line leaves the others.
        try {
            const std::optional<ChatMessageEntity> last =
                co_await ChatRepository::getMessageByUuid(conversation.lastMessage.uuid);
            if (!last) {
                // Without a stored last message the conversation gets no line and no further state
                // is emitted.
                continue;
            }
            RecentConversationLine line{.message = *last, .sender = std::nullopt};
            line.sender = co_await ContactsRepository::getIndividual(last->senderOrvoId);
            // Stored only after both reads succeed, so a failed sender look-up leaves no
            // half-filled line.
            next.lines[conversation.uuid] = std::move(line);
        } catch (...) {
            AppLog::error(QStringLiteral("Reading a conversation's last message failed"),
                          std::current_exception());
            continue;
        }
        emit(next);
    }
}

} // namespace orvo
