#pragma once

#include "database/entities/chat_entity.h"

// A helper of the feature, neither a screen nor a holder.
class ConversationStarter {
public:
    static void start(const ChatEntity& chat);
};
