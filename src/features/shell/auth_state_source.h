#pragma once

#include "auth/auth_state.h"
#include "foundation/async/subscription.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace orvo {

// The statuses and reasons of the auth state are the auth layer's own (auth_state.h).

// The lock decision of a signed-in session.
enum class LockStatus {
    initial,
    unlocked,
    createPin,
    updatePin,
    firstRun,
    lockedWithPassword,
    lockedWithPin,
    failure
};

// The fields of the authentication state the shell reads. Ids only: the shell never
// sees a password, token or PIN.
struct ShellAuthState {
    AuthStateStatus status = AuthStateStatus::initial;
    int signedInUserCount = 0;
    std::optional<std::int64_t> sessionUserId;
    std::optional<LogoutReason> logoutReason;
    std::optional<std::int64_t> endedSessionUserId;
    // Where a sign-out stands; the logout card follows it.
    LogoutProcessState logoutProcessState = LogoutProcessState::initial;
    bool operator==(const ShellAuthState&) const = default;
};

// What the shell needs of the authentication state machine. The auth layer's AuthBloc
// is adapted to this (a small adapter in the composition root), so the shell never
// includes it.
class AuthStateSource {
public:
    virtual ~AuthStateSource() = default;
    virtual ShellAuthState current() const = 0;
    // Every later state, in order, delivered on the event loop.
    virtual Subscription listen(std::function<void(const ShellAuthState&)> listener) = 0;
    // Sent exactly once, by the composition root, when the view tree is first built.
    virtual void appStarted() = 0;
    // The user's own sign-out of the session user, once confirmed.
    virtual void signOut() = 0;
    // Takes a failed sign-out's card away; the user stays signed in.
    virtual void clearLogoutError() = 0;
};

// What the shell needs of the lock state machine.
class LockStateSource {
public:
    virtual ~LockStateSource() = default;
    virtual LockStatus current() const = 0;
    virtual Subscription listen(std::function<void(LockStatus)> listener) = 0;
    // Asks for the lock decision of a freshly authorised session.
    virtual void considerLockState() = 0;
};

} // namespace orvo
