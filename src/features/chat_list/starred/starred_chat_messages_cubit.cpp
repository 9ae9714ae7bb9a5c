/*
 * Combines two database streams, the starred messages and the contacts, into one state for the
 * screen. Each listener copies the current state and replaces only its own part, so the streams
 * may deliver in either order. The user id is set at construction and kept throughout.
 */
#include "features/chat_list/starred/starred_chat_messages_cubit.h"

#include "database/repositories/chat_repository.h"
#include "database/repositories/contacts_repository.h"
#include "foundation/log/app_log.h"

namespace orvo {

StarredChatMessagesCubit::StarredChatMessagesCubit(std::int64_t userId)
    : Cubit<StarredChatMessagesState>(StarredChatMessagesState{userId, {}, {}}) {}

StarredChatMessagesCubit::~StarredChatMessagesCubit() {
    m_messages.cancel();
    m_contacts.cancel();
}

void StarredChatMessagesCubit::load() {
    // Cancelling first lets load() be called again without two sets of listeners emitting side by
    // side.
    m_messages.cancel();
    m_contacts.cancel();
    ChatMessagesQuery query;
    query.onlyStarred = true;
    m_messages =
        ChatRepository::streamChatMessages(query).listen([this](const std::vector<ChatMessageItem>& items) {
            StarredChatMessagesState next = state();
            next.chatMessages = items;
            emit(std::move(next));
        });
    m_contacts =
        ContactsRepository::streamAllContacts().listen([this](const std::vector<IndividualEntity>& contacts) {
            StarredChatMessagesState next = state();
            next.contacts = contacts;
            emit(std::move(next));
        });
}

// After the wait only the coroutine's own copy of the message is used, no member of the cubit.
Task<std::optional<ConversationEntity>> StarredChatMessagesCubit::conversationOf(ChatMessageEntity message) {
    auto conversation = co_await ChatRepository::getConversationByUuid(message.conversationUuid);
    if (!conversation) {
        AppLog::warn(QStringLiteral("Conversation ") + message.conversationUuid +
                     QStringLiteral("is not found for starred message."));
    }
    co_return conversation;
}

UnscopedTask<> StarredChatMessagesCubit::close() {
    m_messages.cancel();
    m_contacts.cancel();
    // The streams are cancelled by now, so nothing refills the emptied state before the base class
    // closes.
    if (!state().chatMessages.empty() || !state().contacts.empty()) {
        emit(StarredChatMessagesState{state().userId, {}, {}});
    }
    co_await Cubit<StarredChatMessagesState>::close();
}

} // namespace orvo
