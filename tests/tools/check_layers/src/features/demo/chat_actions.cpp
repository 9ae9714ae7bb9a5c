#include "features/demo/chat_actions.h"

#include "database/repositories/chat_repository.h"

namespace demo {
namespace {

void saveChat(const ChatEntity& chat) {
    ChatRepository::updateConversation(chat);
}

} // namespace

// Reaches the store through another free function.
void archiveChat(const ChatEntity& chat) {
    saveChat(chat);
}

// Reaches the store itself.
void pinChat(const ChatEntity& chat) {
    ChatRepository::updateConversation(chat);
}

// Reaches nothing.
QString chatTitle(const ChatEntity&) {
    return QString();
}

} // namespace demo
