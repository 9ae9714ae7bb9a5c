#include "app/app_modules.h"

#include "app/app_scope.h"
#include "app/save_dialog.h"
#include "app/top_level_screens.h"
#include "auth/auth_bloc.h"
#include "auth/in_app_lockout_cubit.h"
#include "auth/signed_in_accounts_cubit.h"
#include "features/app_services/app_routes.h"
#include "features/contacts/contacts_cubit.h"
#include "features/contacts/contacts_search_modal.h"
#include "features/security/lock_biometric_screen.h"
#include "features/security/sign_in_reset_password_screen.h"
#include "features/settings/profile_away.h"
#include "features/settings/profile_edit.h"
#include "features/settings/settings_list.h"
#include "features/settings/settings_pages.h"
#include "features/settings/text_non_orvo_user.h"
#include "features/shell/home.h"
#include "features/shell/push_notifications_request_modal.h"
#include "features/startup/app_config_cubit.h"
#include "features/startup/settings_sound_cubit.h"
#include "features/startup/user_settings_cubit.h"
#include "features/visit_path/visit_path_holders.h"
#include "foundation/async/detached.h"
#include "foundation/auth/authorization_events.h"
#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/navigation/navigator.h"
#include "ui/widgets/interaction.h"

#include "api/apis/support_api.h"

#include <QCoro/QCoroTimer>
#include <QFileDialog>

namespace orvo {

const RouteHandle<NoArgs> routes::kTextNonOrvoUsers{"TextNonOrvoUsers"};
const RouteHandle<NoArgs> routes::kProfileEdit{"ProfileEdit"};
const RouteHandle<NoArgs> routes::kProfileAway{"ProfileAway"};
const RouteHandle<NoArgs> routes::kSettingsList{SettingsList::kRoute.literal()};
const RouteHandle<NoArgs> routes::kSettingsSupportSendFeedback{"SettingsSupportSendFeedback"};

// The signed-in user's settings replace the previous user's; at a first launch the
// notification permission is checked first, with the inactivity lock stopped while the
// question may be open. With `guidance`, the home's first-run guidance follows the settings.
void SettingsModule::homeShown(Home* home, bool firstLaunch, bool guidance, InAppLockoutCubit* lockout) {
    runDetached(
        [](UserSettingsCubit& settings, QPointer<Home> screen, bool firstRun, bool guidance,
           InAppLockoutCubit* lockout) -> Task<> {
            if (firstRun) {
                if (lockout) {
                    lockout->deactivate();
                }
                // The home is placed in the window once this returns: the question
                // waits a turn, so it finds the window's navigator.
                co_await QCoro::sleepFor(std::chrono::milliseconds(0));
                // A sign-out while the question is open ends the session the lock is for.
                const auto signedOut = std::make_shared<bool>(false);
                const Subscription watch = AuthorizationEventsBlocMixin::bus().listen(
                    [signedOut](const AuthorizationEventPtr& event) {
                        if (dynamic_cast<const AuthorizationSignOutEvent*>(event.get()) != nullptr) {
                            *signedOut = true;
                        }
                    });
                // A failed question must not leave the inactivity lock off for the session.
                std::exception_ptr failure;
                try {
                    co_await PushNotificationsPermission::checkPermissions(
                        false, QPointer<QWidget>(screen.data()), {});
                } catch (...) {
                    failure = std::current_exception();
                }
                if (failure) {
                    AppLog::error(QStringLiteral("The notification permission check failed"), failure);
                }
                // A sign-out or close while the question was open took the home and the
                // session's holders with it: the lock may be freed and, signed out, must
                // stay off; the next home loads the settings.
                if (!screen || *signedOut) {
                    co_return;
                }
                if (lockout) {
                    lockout->activate(true);
                }
            }
            co_await settings.load();
            if (!guidance || !screen) {
                co_return;
            }
            // The loaded settings are the guidance's first change; later ones follow.
            const auto flags = [](const UserSettingsBean& bean) {
                return GuidanceFlags{bean.isMainShown, bean.isMenuShown, bean.isChatShown};
            };
            screen->setGuidanceFlags(flags(settings.state()));
            auto follow =
                std::make_shared<Subscription>(settings.listen([screen, flags](const UserSettingsBean& bean) {
                    if (screen) {
                        screen->setGuidanceFlags(flags(bean));
                    }
                }));
            QObject::connect(screen.data(), &QObject::destroyed, [follow] { follow->cancel(); });
        }(*userSettings, home, firstLaunch, guidance, lockout),
        QStringLiteral("Loading the user settings failed"));
}

// The drawer's settings entry opens the settings dialog by name; the profile, away and
// text-a-non-user screens and the feedback form open by name too.
void SettingsModule::registerRoutes(AuthBloc& bloc, Navigator& navigator, SecurityHolders& security,
                                    AppConfigCubit& appConfig, ContactsCubit& contacts,
                                    VisitPathHolders& visitPath, const std::optional<QString>& appHost) {
    auto dependencies = std::make_shared<SettingsFeatureDependencies>(
        SettingsFeatureDependencies{bloc, security.localSecurity, security.securitySettings, appConfig,
                                    *userSettings, *sounds, contacts, visitPath});
    dependencies->chooseSavePath = systemSavePathChooser();
    dependencies->sendFeedback = [](QString message, QString subject) {
        return SupportAPI::sendFeedback(std::move(message), std::move(subject));
    };
    const LockScreenHolders lockHolders = lockScreenHolders(bloc, security, navigator, &appConfig);
    SignInContext signIn;
    signIn.authBloc = &bloc;
    signIn.appHost = appHost;
    signIn.securitySettings = &security.securitySettings;
    signIn.lock = &security.lock;
    signIn.localSecurity = &security.localSecurity;
    dependencies->resetPassword = [nav = &navigator, signIn, &bloc] {
        const std::optional<AppUserEntity>& user = bloc.state().sessionUser;
        if (!user) {
            AppLog::warn(QStringLiteral("The password reset opens only for a signed-in user"));
            return;
        }
        // The reset screens are pages: the settings window over them goes first, or they
        // would open out of sight beneath it.
        nav->popUntilRouteName(routes::kSettingsList.name(), {}, true);
        SignInResetPassword::push(*nav, signIn, identifierInfoOf(*user), signIn.clientFor(user->email),
                                  std::nullopt);
    };
    dependencies->openBiometric = [nav = &navigator, lockHolders](bool enabled) {
        const QString subtitle = uiText(QStringLiteral("label.head.setup_biometrics"));
        nav->push(
            LockBiometric::kRoute.settings(Json{{"subtitle", subtitle.toStdString()},
                                                {"isBiometricsEnabled", enabled},
                                                {"intent", "update"}}),
            [&] { return new LockBiometric(lockHolders, BiometricIntent::update, enabled, subtitle); },
            RouteKind::page);
    };
    screens.route(routes::kTextNonOrvoUsers, [nav = &navigator](const NoArgs&) {
        auto route = std::make_shared<const Route*>(nullptr);
        NamedRoute named;
        named.content = new TextNonOrvoUser(std::make_unique<NonMemberMessageCubit>(), *nav, [nav, route] {
            if (*route != nullptr) {
                nav->removeRoute(*route);
            }
        });
        named.kind = RouteKind::modalPage;
        named.configure = [route](Route& r) {
            *route = &r;
            dismissibleModalPage(r);
        };
        return named;
    });
    screens.route(routes::kProfileEdit, [nav = &navigator, &bloc](const NoArgs&) {
        return ProfileEdit::route(*nav, bloc, [](Navigator& navigator) -> Task<std::optional<QString>> {
            const QString path = QFileDialog::getOpenFileName(
                navigator.window(), uiText(QStringLiteral("cta.files")), QString(),
                QStringLiteral("Images (*.png *.jpg *.jpeg *.gif *.bmp *.webp)"));
            co_return path.isEmpty() ? std::nullopt : std::optional<QString>(path);
        });
    });
    screens.route(routes::kProfileAway, [this, nav = &navigator, &bloc, contacts = &contacts](const NoArgs&) {
        const std::optional<AppUserEntity>& user = bloc.state().sessionUser;
        if (!user) {
            throw StateError(QStringLiteral("The away screen opens only for a signed-in user"));
        }
        auto route = std::make_shared<const Route*>(nullptr);
        ProfileAway::Dependencies away;
        away.setPresence = [&bloc](PresenceStatus status, std::optional<QString> message,
                                   std::optional<qint64> forwarding) -> Task<> {
            // Completes a second after the change, once it has settled.
            co_await bloc.setPresenceStatus(status, std::move(message), forwarding);
        };
        away.findContact = [contacts](qint64 orvoId) { return contacts->findContact(orvoId); };
        // The forwarding colleague is a person: the picker offers individuals only.
        away.chooseIndividual = [](Navigator& navigator) -> Task<std::optional<IndividualEntity>> {
            const std::optional<ContactEntity> picked =
                co_await ContactsSearchModal::show(navigator, {ContactsSearchFilter::individuals});
            const auto* individual = picked ? std::get_if<IndividualEntity>(&*picked) : nullptr;
            co_return individual != nullptr ? std::optional(*individual) : std::nullopt;
        };
        away.nameOrder = [settings = userSettings.get()] { return settings->nameOrder(); };
        away.close = [nav, route] {
            if (*route != nullptr) {
                nav->removeRoute(*route);
            }
        };
        NamedRoute named;
        named.content = new ProfileAway(*user, std::move(away), *nav);
        named.kind = RouteKind::modalPage;
        named.configure = [route](Route& r) {
            *route = &r;
            dismissibleModalPage(r);
        };
        return named;
    });
    screens.route(routes::kSettingsList, [nav = &navigator, dependencies](const NoArgs&) {
        return SettingsList::route(*nav, settingsMenuDependencies(dependencies, *nav));
    });
    // The drawer's Feedback entry.
    screens.route(routes::kSettingsSupportSendFeedback, [nav = &navigator, dependencies](const NoArgs&) {
        return sendFeedbackRoute(*nav, *dependencies);
    });
}

} // namespace orvo
