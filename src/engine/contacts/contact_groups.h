#pragma once

#include "engine/chat_engine_dependencies.h"

namespace orvo {

// The production `ChatEngineGroups`: what sending and receiving read of the stored
// messaging and on-call groups, from the contact stores (never fetched here; a group
// the engine must refresh goes through `ContactResolver`).
class ContactGroups final : public ChatEngineGroups {
public:
    Task<std::optional<ChatEngineContact>> findMessagingGroup(qint64 orvoId) override;
    Task<std::optional<QList<qint64>>> findOnCallGroupMembers(qint64 orvoId) override;
    Task<std::optional<qint64>> getConversationMembersCount(ConversationEntity conversation) override;
};

} // namespace orvo
