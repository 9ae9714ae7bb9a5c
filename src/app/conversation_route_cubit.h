#pragma once

#include "features/app_services/app_routes.h"
#include "features/chat_list/chats_provider.h"
#include "foundation/async/task.h"
#include "foundation/state/cubit.h"

#include <optional>

namespace orvo {

struct ConversationRouteState {
    bool loaded = false;
    // Null once loaded when the route's conversation is not stored.
    std::optional<OpenedConversation> opened;

    bool operator==(const ConversationRouteState&) const = default;
};

// The conversation a "ConversationScreen" route names by ids (the conversation's uuid, the
// message to scroll to, the file to attach), looked up once in the user database.
class ConversationRouteCubit : public Cubit<ConversationRouteState> {
public:
    explicit ConversationRouteCubit(ConversationScreenArgs arguments);

    Task<> load();

private:
    ConversationScreenArgs m_arguments;
};

} // namespace orvo
