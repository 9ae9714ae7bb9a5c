/*
 * Builds the session holder and the two holders that depend on it, closes them, and runs the
 * inbox's sign-in for the current user.
 */
#include "features/ombrix/ombrix_holders.h"

namespace orvo {

std::unique_ptr<OmbrixHolders> OmbrixHolders::create(std::optional<QString> appHost) {
    auto holders = std::make_unique<OmbrixHolders>();
    holders->auth = std::make_unique<OmbrixAuthCubit>(std::move(appHost));
    holders->inbox = std::make_unique<VirtualConversationsBloc>(*holders->auth);
    holders->quickMessages = std::make_unique<OmbrixQuickMessagesCubit>(*holders->auth);
    return holders;
}

Task<> OmbrixHolders::close() {
    // Reverse of the order in create: the quick messages and the inbox were built on auth, so it
    // closes last.
    co_await quickMessages->close();
    co_await inbox->close();
    co_await auth->close();
}

Task<> authorizeOmbrix(OmbrixAuthCubit& auth, std::function<std::optional<AppUserEntity>()> sessionUser) {
    // The previous user's session may still be ending (its call's notice): not this user's.
    co_await auth.heldSignOut();
    QString email;
    QString password;
    {
        // A missing callback counts as no user, and both end the sign-in quietly before a client
        // is built.
        const std::optional<AppUserEntity> user = sessionUser ? sessionUser() : std::nullopt;
        if (!user) {
            co_return;
        }
        email = user->email;
        password = user->password;
    }
    if (!auth.hasClient()) {
        auth.initialize(email);
    }
    co_await auth.authorize(email, std::move(password));
}

} // namespace orvo
