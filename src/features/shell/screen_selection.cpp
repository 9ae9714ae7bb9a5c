/*
 * Maps authentication and lock states to the screen to show, and to the steps that follow a
 * sign-in or sign-out. The functions are pure: they keep no state and perform nothing, so the
 * caller has to carry out the returned screen or reaction. authorizationConditionChanges tells
 * whether a change matters, and authorizationReaction then builds the reaction, taking its alert
 * texts from logoutAlert.
 */
#include "features/shell/screen_selection.h"

namespace orvo {

// Besides unlocked, the states for creating or updating a PIN and for the first run count as home.
bool isPushHomeAllowed(LockStatus status) {
    return status == LockStatus::unlocked || status == LockStatus::createPin ||
           status == LockStatus::updatePin || status == LockStatus::firstRun;
}

// The authentication status decides first; the lock status matters just for authorized and
// preparedForAuthorize.
TopLevelScreen selectTopLevelScreen(const ShellAuthState& auth, LockStatus lock) {
    switch (auth.status) {
    case AuthStateStatus::initial:
        return TopLevelScreen::loader;
    case AuthStateStatus::authorized:
    case AuthStateStatus::preparedForAuthorize:
        if (isPushHomeAllowed(lock)) {
            return TopLevelScreen::home;
        }
        switch (lock) {
        case LockStatus::lockedWithPassword:
            return TopLevelScreen::lockPassword;
        case LockStatus::lockedWithPin:
            return TopLevelScreen::lockPinCode;
        case LockStatus::failure:
            return TopLevelScreen::signInUsername;
        // The statuses that allow home have already returned above, so this catches the remaining
        // ones and waits on the loader.
        default:
            return TopLevelScreen::loader;
        }
    case AuthStateStatus::unauthorized:
        // Whether or not accounts are stored: the sign-in screen offers them itself.
        return TopLevelScreen::signInUsername;
    case AuthStateStatus::wipedData:
        return TopLevelScreen::signInWiped;
    }
    return TopLevelScreen::loader;
}

bool authorizationConditionChanges(const ShellAuthState& previous, const ShellAuthState& current) {
    // Compares whether an id is present, not its value: going from user 5 to user 7 with the same
    // logout reason counts as no change.
    return previous.sessionUserId.has_value() != current.sessionUserId.has_value() ||
           previous.logoutReason != current.logoutReason;
}

std::optional<LogoutAlert> logoutAlert(LogoutReason reason) {
    switch (reason) {
    case LogoutReason::credentialsChange:
        return LogoutAlert{QStringLiteral("message.credentials_changed_logout"), std::nullopt};
    case LogoutReason::remoteLogOut:
        return LogoutAlert{QStringLiteral("message.remotely_logged_out"), std::nullopt};
    case LogoutReason::deviceLock:
        return LogoutAlert{QStringLiteral("message.device_locked_by_admin"), std::nullopt};
    case LogoutReason::emailChange:
        return LogoutAlert{QStringLiteral("message.email_changed.title"),
                           QStringLiteral("message.email_changed.message")};
    case LogoutReason::passwordChange:
        return LogoutAlert{QStringLiteral("message.password_changed.title"),
                           QStringLiteral("message.password_changed.message")};
    case LogoutReason::localWipeData:
        return LogoutAlert{QStringLiteral("message.data_deleted.title"),
                           QStringLiteral("message.data_deleted.message")};
    // Reasons without a text of their own, such as userAction, give no alert.
    default:
        return std::nullopt;
    }
}

AuthorizationReaction authorizationReaction(const ShellAuthState& state) {
    AuthorizationReaction reaction;
    const bool authorized =
        state.status == AuthStateStatus::authorized || state.status == AuthStateStatus::preparedForAuthorize;
    // An authorized state without a session user id does not consider the lock; it reaches the
    // status check below and returns an empty reaction.
    if (authorized && state.sessionUserId) {
        reaction.considerLock = true;
        return reaction;
    }
    // A missing reason counts as the user's own sign-out. This also guarantees that logoutReason
    // holds a value wherever it is dereferenced further down.
    const bool ownSignOut = !state.logoutReason || *state.logoutReason == LogoutReason::userAction;
    if (state.status != AuthStateStatus::unauthorized) {
        return reaction;
    }
    // Set before the own sign-out returns, so subscriptions are cancelled for every unauthorized
    // state, whoever caused it.
    reaction.cancelNotificationSubscriptions = true;
    if (ownSignOut) {
        return reaction;
    }
    switch (*state.logoutReason) {
    case LogoutReason::emailChange:
        reaction.navigation = AuthorizationReaction::Navigation::pushSignInUsername;
        break;
    case LogoutReason::passwordChange:
        reaction.navigation = AuthorizationReaction::Navigation::passwordSignIn;
        break;
    default:
        reaction.navigation = AuthorizationReaction::Navigation::popToFirst;
        break;
    }
    // For passwordChange the result is passwordSignIn navigation with both a title and a message
    // key; for remoteLogOut it is popToFirst with a title key alone.
    if (const auto alert = logoutAlert(*state.logoutReason)) {
        reaction.alertTitleKey = alert->titleKey;
        reaction.alertMessageKey = alert->messageKey;
    }
    return reaction;
}

} // namespace orvo
