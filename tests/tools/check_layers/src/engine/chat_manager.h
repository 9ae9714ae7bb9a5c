/*
 * Declares the engine object that callers reach through instance() to pause it.
 */
#pragma once

#include "database/repositories/chat_repository.h"

class ChatManager {
public:
    static ChatManager& instance();
    void pauseSip();
};
