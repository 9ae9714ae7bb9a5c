/*
 * Turns the shared feature dependencies into concrete settings pages and routes.
 * buildSettingsPage() picks the page for a menu item, and settingsMenuDependencies() wraps it in a
 * callback so the menu can build pages on demand without title bars. sendFeedbackRoute() prepares
 * the feedback form as a modal route; once the feedback is sent, the form's route is removed and a
 * second modal page with the thanks is pushed.
 */
#include "features/settings/settings_pages.h"

#include "auth/auth_bloc.h"
#include "domain/device/device_info_service.h"
#include "features/settings/devices_cubit.h"
#include "features/settings/settings_escalation.h"
#include "features/settings/settings_support.h"
#include "foundation/log/app_log.h"

#include "features/settings/settings_rows.h"
#include "features/settings/settings_security.h"
#include "features/settings/settings_sounds.h"
#include "foundation/async/detached.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/widgets/interaction.h"

#include <QDesktopServices>
#include <QPointer>
#include <QVBoxLayout>

namespace orvo {

// Passes no parent to the new page, so the caller has to place it in a widget tree or delete it.
QWidget* buildSettingsPage(SettingsMenuItem item, const SettingsFeatureDependencies& dependencies,
                           Navigator& navigator, bool showTitleBar) {
    switch (item) {
    case SettingsMenuItem::general:
        return new SettingsGeneral(dependencies.localSecurity, dependencies.userSettings, navigator,
                                   showTitleBar);
    case SettingsMenuItem::desktopNotifications:
        return new SettingsDesktopNotifications(dependencies.userSettings, dependencies.notifications);
    case SettingsMenuItem::sounds:
        return new SettingsSounds(dependencies.sounds, dependencies.auth, navigator, showTitleBar);
    case SettingsMenuItem::security: {
        SecurityPageDependencies security{
            dependencies.auth,
            dependencies.securitySettings,
            dependencies.localSecurity,
            dependencies.appConfig,
            [] {
                return std::make_unique<DevicesCubit>(
                    DevicesState::currentDeviceOf(DeviceInfoService::deviceInfo()));
            },
            dependencies.resetPassword,
            dependencies.openBiometric};
        return new SettingsSecurity(std::move(security), navigator, showTitleBar);
    }
    case SettingsMenuItem::escalation:
        return new SettingsEscalation(std::make_unique<EscalatedCallNotifyCubit>(), navigator, showTitleBar);
    case SettingsMenuItem::support: {
        SupportPageDependencies support{
            dependencies.auth, DeviceInfoService::deviceInfo().appVersion, AppLog::logsDir(),
            [](const QUrl& url) { return QDesktopServices::openUrl(url); }, dependencies.sendFeedback};
        // Assigned only when set, because copying an empty function would overwrite whatever
        // openFolder the support dependencies start with.
        if (dependencies.openFolder) {
            support.openFolder = dependencies.openFolder;
        }
        support.reportServices = ReportErrorServices::standard(dependencies.auth);
        support.chooseSavePath = dependencies.chooseSavePath;
        return new SettingsSupport(std::move(support), navigator, showTitleBar);
    }
    }
    // Every enumerator returns above, so only a value outside the enum gets here. The switch has
    // no default, which lets compilers warn when a new menu item is left out.
    return nullptr;
}

NamedRoute sendFeedbackRoute(Navigator& navigator, const SettingsFeatureDependencies& dependencies) {
    const auto& user = dependencies.auth.state().sessionUser;
    // Trimming drops the joining space when one part is empty: "Ann" with no last name gives
    // "Ann", not "Ann ". Without a session user the name is empty.
    const QString name = user ? (user->firstName + QLatin1Char(' ') + user->lastName).trimmed() : QString();
    // The route does not exist yet when the callbacks are made, so they share this cell. It holds
    // null until configure stores the route's address, and close() does nothing before that.
    auto self = std::make_shared<const Route*>(nullptr);
    QPointer<Navigator> nav(&navigator);
    const auto close = [nav, self] {
        if (nav && *self != nullptr) {
            nav->removeRoute(*self);
        }
    };
    SettingsSupportSendFeedback::Actions actions;
    actions.send = dependencies.sendFeedback;
    actions.onBack = close;
    actions.onSent = [close, nav] {
        // The thanks replace the form: leaving them returns to where the form was opened.
        close();
        // The navigator is tracked by a QPointer because sending may finish after it is gone; then
        // no thanks are shown.
        if (!nav) {
            return;
        }
        auto* frame = new SettingsSurface;
        auto* column = new QVBoxLayout(frame);
        column->setContentsMargins(0, 0, 0, 0);
        // The callback sits in a page that the frame's layout owns, so the captured frame pointer
        // is valid whenever that page calls it.
        column->addWidget(feedbackThanksPage([frame] {
            if (Navigator* navigator = Navigator::of(frame)) {
                navigator->removeRouteOf(frame);
            }
        }));
        nav->push(kSendFeedbackThanksRoute.settings(), frame, RouteKind::modalPage, [](Route& r) {
            r.barrierDismissible = true;
            // Alpha 66 of 255 dims the window behind by about 26 percent.
            r.barrierColor = QColor(0, 0, 0, 66);
            r.contentGeometry = [](QSize window) { return framedDialogBox(window, true); };
        });
    };
    auto* frame = new SettingsSurface;
    frame->setObjectName(QStringLiteral("SendFeedbackDialog"));
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(new SettingsSupportSendFeedback(name, user ? user->avatar : std::nullopt,
                                                      std::move(actions), navigator, frame));
    NamedRoute named;
    named.content = frame;
    named.kind = RouteKind::modalPage;
    named.configure = [self](Route& r) {
        *self = &r;
        r.barrierDismissible = true;
        r.barrierColor = QColor(0, 0, 0, 66);
        r.contentGeometry = [](QSize window) { return framedDialogBox(window, true); };
    };
    return named;
}

SettingsMenuDependencies settingsMenuDependencies(std::shared_ptr<SettingsFeatureDependencies> dependencies,
                                                  Navigator& navigator) {
    // The lambda holds the shared pointer, keeping the dependency struct alive as long as any copy
    // of buildPage. The navigator and the objects behind the struct's references are not kept
    // alive by it and must outlive the menu.
    return SettingsMenuDependencies{dependencies->auth, dependencies->contacts, dependencies->visitPath,
                                    [dependencies, &navigator](SettingsMenuItem item) {
                                        return buildSettingsPage(item, *dependencies, navigator, false);
                                    }};
}

} // namespace orvo
