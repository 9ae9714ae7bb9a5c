#pragma once

#include "auth/auth_bloc.h"
#include "auth/in_app_lockout_cubit.h"
#include "auth/local_security_bloc.h"
#include "auth/lock_bloc.h"
#include "auth/logout_view.h"
#include "auth/security_settings_cubit.h"
#include "foundation/async/subscription.h"
#include "foundation/async/task.h"
#include "foundation/async/task_scope.h"

namespace orvo {

// The policy, the local security record, the lock decision and the inactivity lock
// of the signed-in user, built over the real AuthBloc. A sign-in loads the record and
// the policy here, so the lock decision finds both instead of timing out.
class SecurityHolders {
public:
    explicit SecurityHolders(AuthBloc& auth);
    SecurityHolders(const SecurityHolders&) = delete;
    SecurityHolders& operator=(const SecurityHolders&) = delete;
    // Closes the holders in reverse order, each after its running handler has ended, so
    // none resumes into freed memory once the scope is gone.
    Task<> close();

    // The record before the policy: the policy's retention starter reads the record's
    // media switch.
    LocalSecurityBloc localSecurity;
    SecuritySettingsCubit securitySettings;
    LockBloc lock;
    InAppLockoutCubit inAppLockout;
    LogoutLockoutSuspension logoutSuspension;

private:
    Task<> loadForSignIn(qint64 orvoId);
    AuthBloc& m_auth;
    Subscription m_authorization;
    // The sign-in loads in flight; `close()` waits for them before the holders close.
    TaskScope m_tasks{QStringLiteral("The security holders were closed")};
};

} // namespace orvo
