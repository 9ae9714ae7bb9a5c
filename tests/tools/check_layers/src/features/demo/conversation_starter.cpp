/*
 * Hands a chat straight to the store and keeps no state.
 */
#include "features/demo/conversation_starter.h"

#include "database/repositories/chat_repository.h"

void ConversationStarter::start(const ChatEntity& chat) {
    ChatRepository::updateConversation(chat);
}
