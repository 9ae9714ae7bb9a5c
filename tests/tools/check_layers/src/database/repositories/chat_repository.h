/*
 * Declares the store's one static write, which takes a chat by const reference.
 */
#pragma once

#include "database/entities/chat_entity.h"

class ChatRepository {
public:
    static void updateConversation(const ChatEntity& chat);
};
