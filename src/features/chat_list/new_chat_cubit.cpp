/*
 * Turns the members and name chosen for a new chat into a messaging group: it looks up the
 * signed-in user, builds the list of member ids, settles the name and hands all of it to the
 * contact resolver.
 */
#include "features/chat_list/new_chat_cubit.h"

#include "database/repositories/app_users_repository.h"
#include "domain/chat/conversation_creation_exception.h"
#include "engine/contacts/contact_resolver.h"
#include "foundation/errors/argument_error.h"

namespace orvo {

Task<MessagingGroupEntity> NewChatCubit::createGroup(std::int64_t userId) {
    // Copied before the first co_await, so choices changed while the coroutine is suspended do not
    // reach this group.
    const NewChatState chosen = state();
    const std::optional<AppUserEntity> user = co_await AppUsersRepository::getAppUser(userId);
    if (!user) {
        throw StateError(QStringLiteral("The signed-in user is not stored"));
    }
    std::vector<qint64> ids;
    // The user is left out here and appended below, so that id occurs once and last: members 5, 7,
    // 9 with user 7 give 5, 9, 7.
    for (const IndividualEntity& member : chosen.members) {
        if (member.orvoId != userId) {
            ids.push_back(member.orvoId);
        }
    }
    ids.push_back(userId);
    std::optional<QString> name = chosen.name;
    if (!name || name->isEmpty()) {
        name = co_await ContactResolver::generateNameForMsgGroupFromMemberIds(
            std::vector<std::int64_t>(ids.begin(), ids.end()));
    }
    if (!name || name->isEmpty()) {
        throw ConversationCreationException(ConversationCreationErrorType::noGroupName,
                                            QStringLiteral("Group name is empty and name generation failed"));
    }
    co_return co_await ContactResolver::createMessagingGroup(name, ids, user->password);
}

} // namespace orvo
