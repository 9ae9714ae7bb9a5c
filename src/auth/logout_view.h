#pragma once

#include "auth/auth_state.h"
#include "foundation/async/subscription.h"

#include <QString>

#include <optional>

namespace orvo {

class AuthBloc;
class InAppLockoutCubit;

// What the card over the application shows while a sign-out is under way or has
// failed; all texts are translation keys.
struct LogoutCard {
    bool isError = false;
    // inProgress: "message.logging_out" above a progress indicator.
    QString text;
    // Errors: a warning icon, the title, the message and an OK button that adds
    // AuthEventClearLogoutError.
    QString title;
    QString button;

    bool operator==(const LogoutCard&) const = default;
};

// The card for `state`; absent (no card) for initial and success.
std::optional<LogoutCard> logoutCardFor(LogoutProcessState state);

// Suspends the inactivity lock while a sign-out is in progress and lets it run
// again (with its ticker) when the sign-out ends with the user still signed in,
// the failed sign-out's card included; locked again when it was locked before.
// Owned beside the logout card.
class LogoutLockoutSuspension {
public:
    LogoutLockoutSuspension(AuthBloc& authBloc, InAppLockoutCubit& lockout);
    ~LogoutLockoutSuspension();
    LogoutLockoutSuspension(const LogoutLockoutSuspension&) = delete;
    LogoutLockoutSuspension& operator=(const LogoutLockoutSuspension&) = delete;

    bool isSuspending() const { return m_suspended; }

private:
    void onState(const AuthState& state);

    AuthBloc& m_authBloc;
    InAppLockoutCubit& m_lockout;
    Subscription m_subscription;
    bool m_suspended = false;
    bool m_wasLocked = false;
};

} // namespace orvo
