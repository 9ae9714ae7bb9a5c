// The change notifications about the signed-in user and this device.

#include "auth/auth_bloc.h"

#include "database/repositories/app_configs_repository.h"
#include "database/repositories/app_repository.h"
#include "database/repositories/app_users_repository.h"
#include "domain/device/device_lock_state.h"
#include "foundation/async/detached.h"
#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"

namespace orvo {

// Turns change notifications about the signed-in user and this device into AuthBloc events or
// background tasks. Most handlers only check the session user and queue an event with add, so the
// state change itself happens elsewhere. Work that must wait on the database or the server runs
// through runDetached, which takes the text to report if the task fails. Those tasks can outlive
// the bloc, so they hold a QPointer to m_lifetime and test it after a wait, before they touch
// members again.
void AuthBloc::onLoginCredentials(const CNEventLoginCredentials& event) {
    AppLog::info(QStringLiteral("Handle login credentials change"));
    if (!state().sessionUser) {
        AppLog::error(QStringLiteral("Session user is null during CN LoginCredentials"));
        return;
    }
    runDetached(handleCredentialsChange(event.userId, event.reason),
                QStringLiteral("Error while handling login credentials change"));
}

// Reads the stored user first, then splits on the reason. An email change signs in again and keeps
// the session, while any other reason is treated as a password change and can end it. A missing
// row is an error only for the email case, since there is nothing to sign in with.
Task<> AuthBloc::handleCredentialsChange(qint64 changedUserId, CredentialsChangeReason reason) {
    const QPointer<QObject> alive(&m_lifetime);
    const std::optional<AppUserEntity> changed = co_await AppUsersRepository::getAppUser(changedUserId);
    if (!alive) {
        co_return;
    }
    if (reason == CredentialsChangeReason::changedEmail) {
        if (!changed) {
            throw StateError(QStringLiteral("Cannot re-login on email change. Password is null"));
        }
        AppLog::info(QStringLiteral("Re-authorizing user %1 on email change...").arg(changedUserId));
        const std::optional<AppConfigEntity> config =
            co_await AppConfigsRepository::getAppConfig(changedUserId);
        // The sign-in uses the email and password of the stored row, and the app host kept for
        // that same user if a config exists. The user in the response is then stored with the same
        // password and remote authentication flag.
        const SignInResponse response =
            co_await authorize(changed->email, changed->password, changedUserId,
                               appHostFor(config ? config->appHost : std::nullopt));
        if (!alive) {
            co_return;
        }
        (void)co_await prepareAndUpdateAppUser(changed, changed->isRemoteAuthentication, changed->password,
                                               response.user);
        AppLog::info(QStringLiteral("User %1 successfully re-authorized on email change").arg(changedUserId));
        co_return;
    }
    AppLog::info(QStringLiteral("Cleared security data for user %1 on password change").arg(changedUserId));
    // The session user is read again here because it may have changed during the database read. A
    // notice about user 7 while user 9 is signed in therefore queues nothing.
    if (changed && state().sessionUser && state().sessionUser->orvoId == changedUserId) {
        AppLog::info(QStringLiteral("Credentials changed for current user. Logging out"));
        add(AuthEventSignOut{LogoutReason::passwordChange, changed, std::nullopt});
    }
}

void AuthBloc::onSyncConversations() {
    runDetached(syncConversations(),
                QStringLiteral("Error while initialize ChatManager during CN SyncConversations"));
}

void AuthBloc::onLogout() {
    AppLog::info(QStringLiteral("Handle logout"));
    add(AuthEventSignOut{LogoutReason::remoteLogOut, std::nullopt, std::nullopt});
}

void AuthBloc::onDeviceUnsupported(const CNEventDeviceUnsupported& event) {
    AppLog::info(QStringLiteral(
        "Received device unsupported event. Initiating sign-out with LogoutReason.appNeedsUpdate"));
    // The policy travels with the sign-out event, so the server's message arrives together with
    // the unsupported status.
    AppUpgradePolicy policy;
    policy.status = AppSupportStatus::unsupported;
    policy.notice = event.message;
    add(AuthEventSignOut{LogoutReason::appNeedsUpdate, std::nullopt, policy});
}

void AuthBloc::onDeviceWipe() {
    AppLog::info(QStringLiteral("Handle device wipe data"));
    if (!state().sessionUser) {
        AppLog::error(QStringLiteral("Session user is null during CN DeviceWipe"));
        return;
    }
    add(AuthEventWipedMobileData{state().sessionUser->orvoId, true});
}

void AuthBloc::onDeviceLock() {
    AppLog::info(QStringLiteral("Handle device lock"));
    // Without a session user there is no id to store the lock under, so the sign-out is queued at
    // once.
    if (!state().sessionUser) {
        add(AuthEventSignOut{LogoutReason::deviceLock, std::nullopt, std::nullopt});
        return;
    }
    runDetached(storeDeviceLockedAndSignOut(state().sessionUser->orvoId),
                QStringLiteral("Error while handling device lock"));
}

Task<> AuthBloc::storeDeviceLockedAndSignOut(qint64 orvoId) {
    const QPointer<QObject> alive(&m_lifetime);
    // Kept first, so a sign-in while the server cannot be asked still finds the device locked.
    std::exception_ptr failure;
    try {
        co_await AppRepository::setDeviceLockState(orvoId, toName(DeviceLockState::locked));
    } catch (...) {
        // A failed write is only logged. The sign-out below must follow either way, or a device
        // told to lock would stay signed in.
        failure = std::current_exception();
    }
    if (failure) {
        AppLog::error(QStringLiteral("Unable to keep the device lock state"), failure);
    }
    if (alive) {
        add(AuthEventSignOut{LogoutReason::deviceLock, std::nullopt, std::nullopt});
    }
}

void AuthBloc::onAppUserPresenceUpdated(const CNEventAppUserPresenceUpdated& event) {
    // An unchanged presence stops here before logging, and any other field that differs in the
    // event's user is dropped with it. The two handlers below forward the user without comparing.
    if (!state().sessionUser || state().sessionUser->presenceStatus == event.appUser.presenceStatus) {
        return;
    }
    AppLog::info(QStringLiteral("Handle app user presence update"));
    add(AuthEventAppUserUpdated{event.appUser});
}

void AuthBloc::onAppUserChanged(const CNEventAppUserChanged& event) {
    AppLog::info(QStringLiteral("Handle app user change"));
    add(AuthEventAppUserUpdated{event.appUser});
}

void AuthBloc::onAppUserUpdated(const CNEventAppUserUpdated& event) {
    AppLog::info(QStringLiteral("Handle app user update"));
    add(AuthEventAppUserUpdated{event.appUser});
}

} // namespace orvo
