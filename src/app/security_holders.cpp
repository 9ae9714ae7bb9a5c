#include "app/security_holders.h"

#include "auth/retention_manager.h"
#include "foundation/async/detached.h"

namespace orvo {

SecurityHolders::SecurityHolders(AuthBloc& auth)
    : securitySettings(RetentionManager::starterFor(localSecurity))
    , lock(localSecurity, securitySettings, LockAuthView::of(auth))
    , inAppLockout(securitySettings)
    , logoutSuspension(auth, inAppLockout)
    , m_auth(auth) {
    m_auth.setLocalSecurityBloc(&localSecurity);
    m_auth.setSecuritySettingsCubit(&securitySettings);
    m_authorization = AuthorizationEventsBlocMixin::bus().listen([this](const AuthorizationEventPtr& event) {
        if (const auto* signIn = dynamic_cast<const AuthorizationSignInEvent*>(event.get())) {
            runDetached(loadForSignIn(signIn->orvoId), QStringLiteral("Loading the security state failed"));
        }
    });
}

// The sign-in sequence's part that the lock decision waits for: the user's local
// record (lock times cleared, the remember-password choice kept). The sign-in itself
// filled the policy holder with the policy to apply before it reported the user.
Task<> SecurityHolders::loadForSignIn(qint64 orvoId) {
    const TaskScope::Guard guard = m_tasks.enter();
    localSecurity.add(LoadLocalSecurity{orvoId, true, localSecurity.state().rememberPassword});
    m_auth.followMessageRetention(orvoId, securitySettings.state().securitySettings.messageRetention);
    co_return;
}

SecurityHolders::~SecurityHolders() {
    m_auth.setLocalSecurityBloc(nullptr);
    m_auth.setSecuritySettingsCubit(nullptr);
}

Task<> SecurityHolders::close() {
    m_authorization.cancel();
    m_auth.setLocalSecurityBloc(nullptr);
    m_auth.setSecuritySettingsCubit(nullptr);
    co_await m_tasks.close();
    co_await inAppLockout.close();
    co_await lock.close();
    co_await securitySettings.close();
    co_await localSecurity.close();
}

} // namespace orvo
