/*
 * Answers the engine's group lookups from `ContactsRepository` alone, turning a group that isn't
 * stored into an empty optional and a stored one into the engine's own types.
 */
#include "engine/contacts/contact_groups.h"

#include "database/repositories/contacts_repository.h"

namespace orvo {

Task<std::optional<ChatEngineContact>> ContactGroups::findMessagingGroup(qint64 orvoId) {
    const std::optional<MessagingGroupEntity> group = co_await ContactsRepository::findMessagingGroup(orvoId);
    if (!group) {
        co_return std::nullopt;
    }
    ChatEngineContact contact;
    // The engine addresses contacts by text, so the numeric id becomes its decimal form: 42 gives
    // "42".
    contact.base = {QString::number(group->orvoId), OrvoContactType::messagingGroup};
    contact.canSendAnyMessages = group->canSendAnyMessages();
    contact.isMember = group->isMember;
    contact.activityStatus = group->activityStatus;
    co_return contact;
}

Task<std::optional<QList<qint64>>> ContactGroups::findOnCallGroupMembers(qint64 orvoId) {
    const std::optional<OnCallGroupEntity> group = co_await ContactsRepository::findOnCallGroup(orvoId);
    if (!group) {
        co_return std::nullopt;
    }
    // An empty list means a stored group without members; an empty optional means no stored group.
    co_return QList<qint64>(group->members.begin(), group->members.end());
}

Task<std::optional<qint64>> ContactGroups::getConversationMembersCount(ConversationEntity conversation) {
    co_return co_await ContactsRepository::getConversationMembersCount(std::move(conversation));
}

} // namespace orvo
