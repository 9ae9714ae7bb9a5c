#pragma once

#include "database/app/app_user_entity.h"
#include "domain/contacts/orvo_user.h"
#include "domain/contacts/presence_status.h"
#include "domain/device/app_upgrade_policy.h"

#include <QString>

#include <optional>
#include <variant>
#include <vector>

namespace orvo {

// The top-level status: it decides which screen the shell shows.
enum class AuthStateStatus { initial, unauthorized, preparedForAuthorize, authorized, wipedData };

inline bool isAuthorizedOrPrepared(AuthStateStatus status) {
    return status == AuthStateStatus::authorized || status == AuthStateStatus::preparedForAuthorize;
}

// Progress of the sign-out under way, for the logout view.
enum class LogoutProcessState { initial, inProgress, success, networkError, serverError, unknownError };

inline bool isError(LogoutProcessState state) {
    return state == LogoutProcessState::networkError || state == LogoutProcessState::serverError ||
           state == LogoutProcessState::unknownError;
}

// Why the last sign-out happened.
enum class LogoutReason {
    userAction,
    authorizationError,
    deviceLock,
    appNeedsUpdate,
    credentialsChange,
    passwordChange,
    emailChange,
    remoteLogOut,
    remoteWipeData,
    localWipeData,
};

inline bool isWipeData(LogoutReason reason) {
    return reason == LogoutReason::remoteWipeData || reason == LogoutReason::localWipeData;
}

// A sign-out the server or the device imposes: the session ends locally whatever
// /logout answers. Only the user's own sign-out waits for the server's consent.
inline bool isForcedLogout(LogoutReason reason) {
    return reason != LogoutReason::userAction;
}

QString toName(LogoutReason reason);

// The state of AuthBloc; immutable and compared over all fields.
struct AuthState {
    AuthStateStatus status = AuthStateStatus::initial;
    // The accounts kept on this device, most recent sign-in first when read.
    std::vector<AppUserEntity> signedInUsers;
    LogoutProcessState logoutProcessState = LogoutProcessState::initial;
    std::optional<AppUserEntity> sessionUser;
    std::optional<LogoutReason> logoutReason;
    // The user whom the last sign-out concerned.
    std::optional<AppUserEntity> signedOutUser;
    // A start or a sign-in is in progress.
    bool isLoading = false;

    bool operator==(const AuthState&) const = default;

    // Never changes `status` or `signedOutUser`: states of another status are built
    // whole. For `sessionUser` and `logoutReason` an outer nullopt keeps the field,
    // an inner nullopt clears it.
    AuthState copyWith(std::optional<std::vector<AppUserEntity>> signedInUsers = std::nullopt,
                       std::optional<std::optional<AppUserEntity>> sessionUser = std::nullopt,
                       std::optional<std::optional<LogoutReason>> logoutReason = std::nullopt,
                       std::optional<bool> isLoading = std::nullopt,
                       std::optional<LogoutProcessState> logoutProcessState = std::nullopt) const {
        AuthState copy = *this;
        if (signedInUsers) {
            copy.signedInUsers = std::move(*signedInUsers);
        }
        if (sessionUser) {
            copy.sessionUser = std::move(*sessionUser);
        }
        if (logoutReason) {
            copy.logoutReason = *logoutReason;
        }
        if (isLoading) {
            copy.isLoading = *isLoading;
        }
        if (logoutProcessState) {
            copy.logoutProcessState = *logoutProcessState;
        }
        return copy;
    }
};

// ---- Events (value-compared) ----

struct AuthEventAppStarted {
    bool operator==(const AuthEventAppStarted&) const = default;
};

// The second half of a sign-in. `password` is a secret: never logged.
struct AuthEventAuthorize {
    QString accessToken;
    QString refreshToken;
    OrvoUser user;
    QString password;
    bool isOffline = false;
    AppUpgradePolicy appUpgradePolicy;
    bool isRemoteAuthentication = false;
    bool operator==(const AuthEventAuthorize&) const = default;
};

struct AuthEventSignOut {
    LogoutReason reason = LogoutReason::userAction;
    std::optional<AppUserEntity> user;
    std::optional<AppUpgradePolicy> appUpgradePolicy;
    // Compared over reason and policy only.
    bool operator==(const AuthEventSignOut& other) const {
        return reason == other.reason && appUpgradePolicy == other.appUpgradePolicy;
    }
};

struct AuthEventUpdateProfile {
    AppUserEntity user;
    bool operator==(const AuthEventUpdateProfile&) const = default;
};

struct AuthEventAppUserUpdated {
    AppUserEntity user;
    bool operator==(const AuthEventAppUserUpdated&) const = default;
};

struct AuthEventChangePresence {
    PresenceStatus status = PresenceStatus::online;
    std::optional<QString> message;
    std::optional<qint64> forwardingOrvoId;
    bool operator==(const AuthEventChangePresence&) const = default;
};

struct AuthEventRemoveSignedUser {
    qint64 orvoId = 0;
    bool operator==(const AuthEventRemoveSignedUser&) const = default;
};

struct AuthEventUnauthorizedUser {
    bool operator==(const AuthEventUnauthorizedUser&) const = default;
};

struct AuthEventWipedMobileData {
    qint64 orvoId = 0;
    bool isRemote = false;
    bool operator==(const AuthEventWipedMobileData&) const = default;
};

struct AuthEventResetUserPassword {
    qint64 orvoId = 0;
    bool signOut = false;
    bool operator==(const AuthEventResetUserPassword&) const = default;
};

struct AuthEventRestartApp {
    bool operator==(const AuthEventRestartApp&) const = default;
};

struct AuthEventClearLogoutError {
    bool operator==(const AuthEventClearLogoutError&) const = default;
};

// Starts the chat engine again (the support screen's connect action); the flag is unused.
struct AuthEventRestartChatManager {
    bool forceRestart = false;
    bool operator==(const AuthEventRestartChatManager&) const = default;
};

using AuthEvent =
    std::variant<AuthEventAppStarted, AuthEventAuthorize, AuthEventSignOut, AuthEventUpdateProfile,
                 AuthEventAppUserUpdated, AuthEventChangePresence, AuthEventRemoveSignedUser,
                 AuthEventUnauthorizedUser, AuthEventWipedMobileData, AuthEventResetUserPassword,
                 AuthEventRestartApp, AuthEventClearLogoutError, AuthEventRestartChatManager>;

} // namespace orvo
