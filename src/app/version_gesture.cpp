/*
 * Makes the callbacks behind two gestures that can end in an error report. One shows the version
 * dialog first and goes on only if a report is asked for, the other opens the account choice
 * directly; both then share one coroutine. The navigator is held weakly and tested again after
 * waits, while `auth` is a bare pointer that may be null but must otherwise outlive the gesture.
 */
#include "app/version_gesture.h"

#include "app/save_dialog.h"
#include "auth/auth_bloc.h"
#include "domain/device/device_info_service.h"
#include "features/settings/settings_support_report_error.h"
#include "foundation/async/detached.h"
#include "ui/dialogs/app_update_dialogs.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/navigation/navigator.h"
#include "ui/sheets/choice_sheets.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <optional>

namespace orvo {

namespace {

// `frame`: the view the gesture came from, which must still be shown for the success toast;
// none: the navigator alone decides.
Task<> reportForAKeptAccount(QPointer<Navigator> nav, AuthBloc* auth,
                             std::optional<QPointer<QWidget>> frame) {
    if (!nav) {
        co_return;
    }
    // With no account kept (or no sign-in holder yet, at the loader) the sheet still opens,
    // with only its title, message and cancel row.
    const std::vector<AppUserEntity> accounts =
        auth != nullptr ? auth->state().signedInUsers : std::vector<AppUserEntity>{};
    QList<SheetUser> users;
    for (const AppUserEntity& account : accounts) {
        // The names, else the id: an account without names still gets a row one can tell apart.
        const QString name = account.displayName.isEmpty() ? account.formattedName() : account.displayName;
        users << SheetUser{account.orvoId, name};
    }
    const std::optional<SheetUser> chosen = co_await UserSelectionSheet::show(*nav, users, {});
    // The navigator may have been destroyed while the sheet was open, so it is tested along with
    // the choice.
    if (!chosen || !nav) {
        co_return;
    }
    // `accounts` is a copy taken before the sheet opened, so the chosen id is looked up in the
    // very list that was shown.
    const auto account = std::find_if(accounts.begin(), accounts.end(),
                                      [&](const AppUserEntity& a) { return a.orvoId == chosen->id; });
    if (account == accounts.end() || auth == nullptr) {
        co_return;
    }
    const std::optional<bool> done = co_await SettingsSupportReportError::routeModal(
        *nav, std::make_unique<ReportErrorCubit>(*account, true, ReportErrorServices::standard(*auth)),
        systemSavePathChooser());
    // Two kinds of absence differ here: no `frame` at all means no view has to be visible, while a
    // frame whose QPointer has turned null was destroyed and suppresses the toast.
    const bool frameShown = !frame || (*frame && (*frame)->isVisible());
    if (done && *done && nav && frameShown) {
        co_await showFlushbarToast(*nav, FlushbarType::success, QStringLiteral("message.report_sent_success"),
                                   {});
    }
}

} // namespace

std::function<void(QWidget& frame)> versionGesture(Navigator& navigator, AuthBloc* auth) {
    return [nav = QPointer<Navigator>(&navigator), auth](QWidget& frame) {
        if (!nav) {
            return;
        }
        // The application's own version stands in when the device service is not ready or reports
        // an empty one; the build then stays empty only in the first case.
        QString version = QApplication::applicationVersion();
        QString build;
        if (DeviceInfoService::isInitialised()) {
            const DeviceInfo& device = DeviceInfoService::deviceInfo();
            version = device.appVersion.isEmpty() ? version : device.appVersion;
            build = device.appBuild;
        }
        // Everything is passed as a parameter because a coroutine copies its parameters into its
        // frame, whereas captures would live in this lambda object, which is gone once the handler
        // returns.
        auto run = [](QPointer<Navigator> nav, AuthBloc* auth, QPointer<QWidget> frame, QString version,
                      QString build) -> Task<> {
            const AppVersionDialogResult result = co_await AppVersionDialog::show(*nav, version, build);
            if (result == AppVersionDialogResult::sendReport) {
                co_await reportForAKeptAccount(nav, auth, frame);
            }
        };
        runDetached(run(nav, auth, QPointer<QWidget>(&frame), version, build),
                    QStringLiteral("The version dialog failed"));
    };
}

std::function<void()> reportGesture(Navigator& navigator, AuthBloc* auth) {
    return [nav = QPointer<Navigator>(&navigator), auth] {
        runDetached(reportForAKeptAccount(nav, auth, std::nullopt),
                    QStringLiteral("The error report failed"));
    };
}

} // namespace orvo
