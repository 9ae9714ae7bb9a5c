#pragma once

#include "features/shell/auth_state_source.h"

#include <QString>

#include <optional>

namespace orvo {

// The top-level screens; each is pushed under its screen's own route name.
enum class TopLevelScreen { loader, signInUsername, signInWiped, lockPassword, lockPinCode, home };

bool isPushHomeAllowed(LockStatus status);

// The one screen for an authentication state and, while authorised, a lock status.
TopLevelScreen selectTopLevelScreen(const ShellAuthState& auth, LockStatus lock);

// Whether a state change calls for the reaction below: the session user came or went,
// or the logout reason changed.
bool authorizationConditionChanges(const ShellAuthState& previous, const ShellAuthState& current);

struct AuthorizationReaction {
    enum class Navigation { none, pushSignInUsername, passwordSignIn, popToFirst };
    bool considerLock = false;
    bool cancelNotificationSubscriptions = false;
    Navigation navigation = Navigation::none;
    std::optional<QString> alertTitleKey;
    std::optional<QString> alertMessageKey;
    bool operator==(const AuthorizationReaction&) const = default;
};

// The reaction to an authorization change (pure: the caller performs it).
AuthorizationReaction authorizationReaction(const ShellAuthState& state);

struct LogoutAlert {
    QString titleKey;
    std::optional<QString> messageKey;
};
std::optional<LogoutAlert> logoutAlert(LogoutReason reason);

} // namespace orvo
