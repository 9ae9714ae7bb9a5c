#pragma once

#include "database/app/app_user_entity.h"
#include "features/ombrix/ombrix_auth_cubit.h"
#include "features/ombrix/room/ombrix_quick_messages_cubit.h"
#include "features/ombrix/virtual_conversations_bloc.h"
#include "foundation/async/task.h"

#include <memory>
#include <optional>

namespace orvo {

// The workspace's long-lived holders, owned by the composition root: the service session
// the inbox that follows it and the quick messages of the room opened last.
struct OmbrixHolders {
    std::unique_ptr<OmbrixAuthCubit> auth;
    std::unique_ptr<VirtualConversationsBloc> inbox;
    std::unique_ptr<OmbrixQuickMessagesCubit> quickMessages;
    // The inbox's new-conversation action, set by the composition root.
    std::function<void()> openNewChat;

    // `appHost`: the host the messaging client was given (see OmbrixAuthCubit).
    static std::unique_ptr<OmbrixHolders> create(std::optional<QString> appHost = std::nullopt);
    Task<> close();
};

// The inbox's sign-in step: for the messaging service's signed-in user (nothing without
// one), builds the client when there is none and signs in with the user's e-mail and
// stored password, read now and handed straight to the sign-in.
Task<> authorizeOmbrix(OmbrixAuthCubit& auth, std::function<std::optional<AppUserEntity>()> sessionUser);

} // namespace orvo
