#pragma once

#include "database/entities/chat_entity.h"
#include "foundation/state/state_holder.h"
// Planted: a holder's header hands the engine (and the stores under it) to its screens.
#include "engine/chat_manager.h"

class DemoCubit : public StateHolderBase {
public:
    ChatEntity state() const;
    void rename(const ChatEntity& chat);
    // Planted: an accessor that hands a store out.
    ChatRepository& repository();
};
