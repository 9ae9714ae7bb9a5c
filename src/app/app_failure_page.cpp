/*
 * Gives the view-failure screen its working parts and plugs it into the navigator. The navigator's
 * callback asks for the current composition root and lets it make the page; the page gets a set of
 * hooks that reach the auth bloc, the lockout and the notification blocker. The hooks keep raw
 * pointers to what the scope holds, so the scope's holders must outlive the screen that uses them.
 */
#include "app/app_failure_page.h"

#include "app/app_scope.h"
#include "app/save_dialog.h"
#include "features/settings/settings_support_report_error.h"
#include "features/shell/in_app_notification_cubit.h"
#include "features/startup/app_failure.h"
#include "ui/navigation/navigator.h"

#include <algorithm>

namespace orvo {

namespace {

// An unset hook means the feature is absent: with no auth bloc none is set, and with no security
// holders just the two lockout hooks stay empty.
AppFailureHooks hooksOver(AppScope& scope) {
    AppFailureHooks hooks;
    AuthBloc* bloc = scope.authBloc();
    if (bloc == nullptr) {
        // Only the real state machine restarts; without it the screen still reports
        // nothing and goes back to the first page.
        return hooks;
    }
    hooks.authState = [bloc] {
        switch (bloc->state().status) {
        case AuthStateStatus::initial:
            return AppFailureAuth::initial;
        case AuthStateStatus::authorized:
            return AppFailureAuth::authorized;
        default:
            return AppFailureAuth::other;
        }
    };
    // Passes on the fact of a change without the new state; authState gives the status on demand.
    hooks.listenAuth = [bloc](std::function<void()> changed) {
        return bloc->listen([changed = std::move(changed)](const AuthState&) { changed(); });
    };
    hooks.restartApp = [bloc] { bloc->add(AuthEventRestartApp{}); };
    if (SecurityHolders* security = scope.security()) {
        InAppLockoutCubit* lockout = &security->inAppLockout;
        hooks.deactivateLockout = [lockout] { lockout->deactivate(); };
        hooks.activateLockout = [lockout] { lockout->activate(true); };
    }
    InAppNotificationsBlockerCubit* blocker = &scope.notificationsBlocker();
    hooks.blockNotifications = [blocker](QWidget* screen) {
        DisableSipNotifications::attach(screen, *blocker);
    };
    hooks.knownUsers = [bloc] {
        QList<SheetUser> users;
        for (const AppUserEntity& account : bloc->state().signedInUsers) {
            const QString name =
                account.displayName.isEmpty() ? account.formattedName() : account.displayName;
            users << SheetUser{account.orvoId, name};
        }
        return users;
    };
    hooks.openReport = [bloc](Navigator& navigator, qint64 userId) -> Task<std::optional<bool>> {
        const std::vector<AppUserEntity> accounts = bloc->state().signedInUsers;
        const auto account = std::find_if(accounts.begin(), accounts.end(),
                                          [userId](const AppUserEntity& a) { return a.orvoId == userId; });
        // The user may have signed out since knownUsers was read; no report opens then, and the
        // answer is empty rather than yes or no.
        if (account == accounts.end()) {
            co_return std::nullopt;
        }
        co_return co_await SettingsSupportReportError::routeModal(
            navigator,
            std::make_unique<ReportErrorCubit>(*account, true, ReportErrorServices::standard(*bloc)),
            systemSavePathChooser());
    };
    return hooks;
}

} // namespace

void installAppFailurePage(Navigator& navigator, std::function<AppRoot*()> root) {
    navigator.setFailurePage(
        [root = std::move(root)](Navigator& nav, const ViewFailure& failure) -> QWidget* {
            // Asked at failure time rather than at install, so a root built or replaced later is
            // found; with no root the answer is null.
            AppRoot* current = root ? root() : nullptr;
            return current != nullptr ? current->failurePage(failure, nav) : nullptr;
        });
}

QWidget* appFailurePage(AppScope& scope, const ViewFailure& failure, Navigator& navigator) {
    return new AppFailure(failure, hooksOver(scope), navigator);
}

} // namespace orvo
