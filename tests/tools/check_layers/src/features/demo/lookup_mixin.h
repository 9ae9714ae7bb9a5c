#pragma once

#include "features/demo/demo_cubit.h"

// A mixin a screen derives from: its members run as the screen's.
class LookupMixin {
protected:
    void refresh(const ChatEntity& chat) {
        ChatManager::instance().pauseSip(); // planted
        (void)chat;
    }
};
