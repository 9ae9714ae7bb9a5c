/*
 * Keeps two live counts in one state, each fed by its own stream from construction on. A listener
 * changes only its own number, and a number stays unset until its stream first delivers.
 */
#include "features/chat_list/starred/starred_counts_cubit.h"

#include "database/repositories/chat_repository.h"
#include "foundation/log/app_log.h"
#include "foundation/stack_trace.h"

namespace orvo {

StarredCountsCubit::StarredCountsCubit()
    : Cubit<StarredCountsState>(StarredCountsState{}) {
    m_messages = ChatRepository::streamStarredMessagesCount().listen(
        [this](const std::int64_t& count) {
            StarredCountsState next = state();
            next.messages = count;
            emit(next);
        },
        {},
        [this](const std::exception_ptr& error) {
            AppLog::warn(QStringLiteral("Starred messages error"), LogError(error), currentStack());
            // The row waits for the next count.
            StarredCountsState next = state();
            // Only the failed number is cleared: messages 5 and conversations 2 become no messages
            // number and conversations 2.
            next.messages.reset();
            emit(next);
        });
    m_conversations =
        ChatRepository::streamStarredConversationsCount().listen([this](const std::int64_t& count) {
            StarredCountsState next = state();
            next.conversations = count;
            emit(next);
        });
}

StarredCountsCubit::~StarredCountsCubit() {
    m_messages.cancel();
    m_conversations.cancel();
}

} // namespace orvo
