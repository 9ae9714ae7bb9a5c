/*
 * Turns the shell's choice of top-level screen into a widget, and carries out the navigation and
 * alert that follow a sign-out. Both paths draw on TopLevelScreenContext, whose optional holders
 * are checked for null: a sign-in or lock screen without them becomes a placeholder, while the
 * home merely loses the matching features. Callbacks handed to the screens keep bare pointers to
 * the holders rather than to the context, so the holders must outlive the screens.
 */
#include "app/top_level_screens.h"

#include "api/apis/auth_api.h"
#include "api/http/http_error.h"
#include "app/app_scope.h"
#include "app/version_gesture.h"
#include "auth/auth_bloc.h"
#include "features/app_services/app_routes.h"
#include "features/app_services/navigator_utils.h"
#include "features/files/snap_and_sign.h"
#include "features/security/in_app_lockout_dialog.h"
#include "features/security/lock_password_screen.h"
#include "features/security/lock_pin_code_screen.h"
#include "features/security/sign_in_password_screen.h"
#include "features/security/sign_in_username_screen.h"
#include "features/security/sign_in_wiped_screen.h"
#include "features/security/visit_clock_in_mark.h"
#include "features/security/welcome_container.h"
#include "features/shell/home.h"
#include "features/shell/in_app_notification_cubit.h"
#include "features/startup/user_settings_cubit.h"
#include "foundation/async/detached.h"
#include "foundation/i18n/translations.h"
#include "foundation/log/app_log.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/frames/screen_frames.h"
#include "ui/navigation/navigator.h"
#include "ui/sheets/action_sheet.h" // the fill-and-sign bridge's sheet holds one
#include "ui/widgets/avatar.h"
#include "ui/widgets/placeholders.h"

#include <QPointer>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

namespace orvo {

const RouteHandle<NoArgs>& drawerRoute(DrawerScreen screen) {
    // No default: a screen added to the drawer without its route here fails the build.
    switch (screen) {
    case DrawerScreen::onCallMySchedules:
        return routes::kOnCallMySchedules;
    case DrawerScreen::textNonOrvoUsers:
        return routes::kTextNonOrvoUsers;
    case DrawerScreen::archivedChats:
        return routes::kChatsArchivedList;
    case DrawerScreen::profileEdit:
        return routes::kProfileEdit;
    case DrawerScreen::profileAway:
        return routes::kProfileAway;
    case DrawerScreen::sendFeedback:
        return routes::kSettingsSupportSendFeedback;
    case DrawerScreen::settings:
        return routes::kSettingsList;
    case DrawerScreen::visitPathMap:
        return routes::kVisitPathMap;
    case DrawerScreen::starredMessages:
        return routes::kChatsStarredMessagesList;
    case DrawerScreen::starredOptions:
        return routes::kChatsStarredOptions;
    }
    // Reached only by a value outside the enum, where the behaviour is undefined, so a caller must
    // not cast an unchecked number to DrawerScreen.
    Q_UNREACHABLE();
}

namespace {

// The drawer's presence controls: the controls are disabled while the change runs; a failure is
// logged, and the controls go back to the presence in force.
Task<> changePresence(AuthBloc& bloc, QPointer<AppDrawer> drawer, PresenceStatus status) {
    // The drawer can be destroyed while the request runs. The QPointer then turns null, which is
    // why it is tested again after the await instead of once here. The bloc is held by reference
    // and must outlive the request.
    if (drawer) {
        drawer->setPresenceBusy(true);
    }
    try {
        co_await bloc.setPresenceStatus(status);
    } catch (const HttpError&) {
        AppLog::warn(QStringLiteral("Network error"), std::current_exception());
    } catch (...) {
        // Both handlers swallow the exception, so the line that enables the controls again runs
        // after a failure too.
        AppLog::error(QStringLiteral("Network error"), std::current_exception());
    }
    if (drawer) {
        drawer->setPresenceBusy(false);
    }
}

// First and last name, else the id: a user without names still gets initials, not "UN".
QString topLevelScreensFullName(const AppUserEntity& user) {
    return user.formattedName();
}

// Parts that are absent or blank are left out before joining, so no stray separator appears: "
// Nurse " and "Ward 3" give "Nurse • Ward 3", while a blank title gives just "Ward 3".
QString titleAndOrganization(const AppUserEntity& user) {
    QStringList parts;
    for (const std::optional<QString>& part : {user.title, user.organization}) {
        if (part && !part->trimmed().isEmpty()) {
            parts << part->trimmed();
        }
    }
    return parts.join(QStringLiteral(" \u2022 "));
}

// Fills the home and its drawer from the same user in one step, so the two do not drift apart.
// homeScreen calls it once while building and again for each later state that carries a user.
void showSessionUser(Home& home, const AppUserEntity& user) {
    home.setSessionUser(topLevelScreensFullName(user), user.presenceStatus,
                        avatarPictureAddress(user.avatar));
    home.drawer()->setSessionUser(user.orvoId, titleAndOrganization(user), user.presenceStatus,
                                  user.presenceMessage.value_or(QString()), user.displayName);
}

constexpr RouteName kLoaderRoute{"AppLoaderHolder"};

} // namespace

// The name serves both as the widget's object name and as a placeholder's title, so each screen
// class remains the one source of its own name. A value outside the enum gives an empty string.
QString routeName(TopLevelScreen screen) {
    switch (screen) {
    case TopLevelScreen::loader:
        return kLoaderRoute.name();
    case TopLevelScreen::signInUsername:
        return SignInUsernameScreen::routeName();
    case TopLevelScreen::signInWiped:
        return SignInWiped::routeName();
    case TopLevelScreen::lockPassword:
        return LockPassword::kRoute.name();
    case TopLevelScreen::lockPinCode:
        return LockPinCode::kRoute.name();
    case TopLevelScreen::home:
        return Home::kRoute.name();
    }
    return {};
}

namespace {

// While the session is not yet known: the progress indicator, whose hidden five taps
// (each within a second of the last) open the error report, in the top-level screens' bare frame.
QWidget* loaderScreen(const TopLevelScreenContext& context) {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    auto* bar = new QProgressBar;
    // Equal minimum and maximum put QProgressBar in its busy mode, which shows activity without a
    // percentage.
    bar->setRange(0, 0);
    bar->setMaximumWidth(120);
    auto* taps = new TrickyButton(bar, 5, 1000, reportGesture(context.navigator, context.authBloc), page);
    taps->setObjectName(QStringLiteral("loaderReportGesture"));
    column->addStretch();
    column->addWidget(taps, 0, Qt::AlignHCenter);
    column->addStretch();
    return new ScaffoldWrapper(page);
}

QWidget* placeholderScreen(TopLevelScreen screen) {
    return new EmptyPlaceholder(EmptyPlaceholder::Options{.title = routeName(screen)});
}

// Falls back to the key itself while no translations are loaded or the key is unknown, so a caller
// gets some text in either case, for example "label.appName" as the window title.
QString translated(const QString& key) {
    return Translations::hasInstance() && Translations::instance()->contains(key)
               ? Translations::instance()->tr(key)
               : key;
}

// The loaded app configuration's brand logo address, if any.
std::optional<QString> brandLogoOf(const AppConfigCubit& config) {
    const auto& loaded = config.state().appConfig;
    return loaded ? loaded->brandLogoUrl : std::nullopt;
}

QString sessionUserName(const TopLevelScreenContext& context) {
    if (context.authBloc == nullptr || !context.authBloc->state().sessionUser) {
        return {};
    }
    return topLevelScreensFullName(*context.authBloc->state().sessionUser);
}

// The lock screens need both the state machine and the security holders. If either is absent the
// result is empty, and the callers answer that with a placeholder or, at the home, by leaving out
// the inactivity lock and the PIN setup.
std::optional<LockScreenHolders> lockHolders(const TopLevelScreenContext& context) {
    if (context.authBloc == nullptr || context.security == nullptr) {
        return std::nullopt;
    }
    return lockScreenHolders(*context.authBloc, *context.security, context.navigator, context.appConfig);
}

// The sign-in screens follow the policy holder and the lock decision once signed in.
SignInContext signInContext(const TopLevelScreenContext& context) {
    SignInContext signIn;
    signIn.authBloc = context.authBloc;
    signIn.appHost = context.appHost;
    signIn.onVersionGesture = versionGesture(context.navigator, context.authBloc);
    if (context.security != nullptr) {
        signIn.securitySettings = &context.security->securitySettings;
        signIn.lock = &context.security->lock;
        signIn.localSecurity = &context.security->localSecurity;
    }
    if (context.appConfig != nullptr) {
        // These callbacks run after this function has returned, when the caller's `context` may be
        // gone, so they capture the configuration pointer by value and not the context.
        signIn.loadAppConfig = [config = context.appConfig](qint64 orvoId,
                                                            std::shared_ptr<Networking> client) {
            return config->load(orvoId, std::move(client));
        };
        signIn.resetAppConfig = [config = context.appConfig] { config->reset(); };
        // The logo is looked up on each call, so a configuration loaded after the sign-in screen
        // was built is picked up.
        signIn.brandLogoUrl = [config = context.appConfig] { return brandLogoOf(*config); };
    }
    return signIn;
}

// Builds the home in stages: the options are filled first because the constructor takes them, then
// the session user, presence and lock are attached to the finished widget, and the window is
// titled and placed last.
QWidget* homeScreen(const TopLevelScreenContext& context) {
    Home::Options options;
    options.userName = sessionUserName(context);
    if (context.authBloc != nullptr && context.authBloc->state().sessionUser) {
        options.presence = context.authBloc->state().sessionUser->presenceStatus;
    }
    // Without a configuration a feature counts as unavailable, so its part of the home stays off
    // instead of being offered unchecked.
    const auto feature = [&](OptionalFeatureValue value) {
        return context.appConfig != nullptr && context.appConfig->isFeatureAvailable(value);
    };
    options.onCallGroups = feature(OptionalFeatureValue::onCallScheduling);
    options.ombrixChat = feature(OptionalFeatureValue::ombrixChat);
    options.visitPath = feature(OptionalFeatureValue::visitPath);
    // A snapshot taken while the home is built. The personal contacts, PIN and minimise decisions
    // below use this copy and are not made again here when the policy changes. Without security
    // holders it is empty, and all three count as off.
    const std::optional<SecuritySettingsBean> policy =
        context.security != nullptr
            ? std::optional(context.security->securitySettings.state().securitySettings)
            : std::nullopt;
    options.personalContacts = policy && policy->personalContacts;
    options.catchUp = context.catchUp;
    options.tabBuilder = context.tabBuilder;
    options.urgentCount = context.urgentCount;
    options.openUrgent = context.openUrgent;
    options.invitationsCount = context.invitationsCount;
    options.openInvitations = context.openInvitations;
    options.navigator = &context.navigator;
    options.menu = context.menu;
    options.onSignOut = [auth = &context.auth] { auth->signOut(); };
    options.beforeSignOut = context.beforeSignOut;
    // Captures the navigator's address by value, since the `context` reference may no longer be
    // valid when a drawer entry is chosen.
    options.openScreen = [navigator = &context.navigator](DrawerScreen screen) {
        NavigatorUtils::push(*navigator, drawerRoute(screen));
    };
    if (context.userSettings != nullptr && context.firstRunGuidance) {
        // Each overlay seen is recorded in the user's settings.
        UserSettingsCubit* settings = context.userSettings;
        // The guidance callbacks return nothing and so cannot await the settings tasks; each
        // starts its task detached, with a text naming what failed.
        options.guidance = Home::Options::Guidance{
            .mainShown =
                [settings] {
                    runDetached(settings->setMainShown(), QStringLiteral("Recording the guidance failed"));
                },
            .menuShown =
                [settings] {
                    runDetached(settings->setMenuShown(), QStringLiteral("Recording the guidance failed"));
                },
            .chatShown =
                [settings] {
                    runDetached(settings->setChatShown(), QStringLiteral("Recording the guidance failed"));
                },
            .reset =
                [settings] {
                    runDetached(settings->resetGuidance(), QStringLiteral("Resetting the guidance failed"));
                }};
    }
    auto* home = new Home(options);
    if (context.authBloc != nullptr && context.authBloc->state().sessionUser) {
        // Shown at once from the current state, without relying on the stream below to deliver it.
        showSessionUser(*home, *context.authBloc->state().sessionUser);
    }
    if (context.authBloc != nullptr) {
        AuthBloc* bloc = context.authBloc;
        // With `home` as the connection's context, the connection ends when the home is destroyed.
        // A change already running goes on by itself, which is why it gets the drawer as a
        // QPointer.
        QObject::connect(home->drawer(), &AppDrawer::presenceRequested, home,
                         [bloc, drawer = QPointer<AppDrawer>(home->drawer())](PresenceStatus status) {
                             runDetached(changePresence(*bloc, drawer, status),
                                         QStringLiteral("Changing the presence failed"));
                         });
        // The rail's avatar and the drawer follow the session user (a presence set elsewhere included).
        auto* follower = new QObject(home);
        // The listener holds a bare `home`, so it must not outlive the widget. The destroyed
        // handler keeps the subscription and cancels it when the home deletes its child
        // `follower`.
        auto subscription =
            std::make_shared<Subscription>(context.authBloc->stream().listen([home](const AuthState& state) {
                // A state without a user, as after a sign-out, leaves the last user on display.
                if (state.sessionUser) {
                    showSessionUser(*home, *state.sessionUser);
                }
            }));
        QObject::connect(follower, &QObject::destroyed, [subscription] { subscription->cancel(); });
    }
    if (auto holders = lockHolders(context)) {
        // The inactivity lock covers the home window while the user is away.
        new InAppHomeLockoutHandler(home, context.navigator, *holders);
        const auto& pins = holders->localSecurity.state().pinSettings;
        // Missing PIN settings count the same as a disabled PIN: with enforcement on, both lead to
        // the setup, while an enabled PIN skips it. Without a policy nothing is enforced.
        if (policy && policy->mobileEnforcePin && (!pins || !pins->pinEnabled)) {
            // A policy that enforces PINs makes a user without one a first run: the PIN
            // is set up over the home, once the home is the navigator's root.
            QTimer::singleShot(0, home, [navigator = &context.navigator, holders = *holders] {
                // The push was put off to the event loop, and a PIN screen may have reached the
                // stack in the meantime; a second one on top of it is avoided.
                for (const RoutePtr& route : navigator->routes()) {
                    if (route->nameOrEmpty() == LockPinCode::kRoute.name()) {
                        return;
                    }
                }
                navigator->push(
                    LockPinCode::kRoute.settings(Json{{"intent", "firstRun"}}),
                    [&] { return new LockPinCode(holders, LockPinIntent::firstRun); }, RouteKind::page,
                    [](Route& route) { route.onPopAttempt = [] {}; });
            });
        }
    }
    QWidget* window = context.navigator.window();
    // The navigator may have no window, so the title and the minimising are each guarded.
    if (window != nullptr) {
        window->setWindowTitle(translated(QStringLiteral("label.appName")));
    }
    // Minimising and restoring exclude each other: under this policy the saved position is not
    // applied here, even if there is no window to minimise.
    if (policy && policy->desktopMinimizeAfterLogin) {
        AppLog::info(QStringLiteral("Minimize window after login"));
        if (window != nullptr) {
            window->showMinimized();
        }
    } else {
        runDetached(restoreWindowPosition(window, context.windowState),
                    QStringLiteral("Restoring the window rect failed"));
    }
    return home;
}

} // namespace

// Gathers the holders in one place, so that the top-level lock screens, the inactivity lock and
// the first-run PIN setup get the same callbacks. The configuration is optional; without it no
// brand logo callback is set.
LockScreenHolders lockScreenHolders(AuthBloc& auth, SecurityHolders& security, Navigator& navigator,
                                    AppConfigCubit* appConfig) {
    LockScreenHolders holders{auth, security.securitySettings, security.localSecurity, security.lock,
                              security.inAppLockout};
    holders.onVersionGesture = versionGesture(navigator, &auth);
    holders.clockedInToVisit = isClockedInToVisit;
    if (appConfig != nullptr) {
        // Read at each call, so a logo that arrives with a later configuration is found. The
        // pointer is kept, and the configuration must therefore outlive the lock screens.
        holders.brandLogoUrl = [appConfig] { return brandLogoOf(*appConfig); };
    }
    holders.blockAnnouncements = [](QWidget* screen) {
        DisableSipNotifications::attach(screen, InAppNotificationsBlockerCubit::instance());
    };
    holders.onLeftWithoutUnlock = [] {
        // There may be no signing instance at this point, and then there is no restore value to
        // reset.
        if (SnapAndSign* signing = SnapAndSign::instance()) {
            signing->resetRestoreValue();
        }
    };
    return holders;
}

// The choice rests on `screen` alone; the shell state is not read. Each case either sets `widget`
// or leaves it null when its holders are absent, and the shared tail replaces null with a
// placeholder, so the caller gets a widget in every case. No parent is set here.
QWidget* buildTopLevelScreen(TopLevelScreen screen, const ShellAuthState&,
                             const TopLevelScreenContext& context) {
    QWidget* widget = nullptr;
    switch (screen) {
    case TopLevelScreen::loader:
        widget = loaderScreen(context);
        break;
    case TopLevelScreen::home:
        widget = homeScreen(context);
        break;
    case TopLevelScreen::signInUsername:
        if (context.authBloc != nullptr) {
            widget = new SignInUsernameScreen(signInContext(context),
                                              /*hideBack=*/true, /*wasWiped=*/false);
        }
        break;
    case TopLevelScreen::signInWiped:
        if (context.authBloc != nullptr) {
            widget = new SignInWiped(signInContext(context));
        }
        break;
    case TopLevelScreen::lockPassword:
        // The intent tells this use apart from the first run in homeScreen: here an existing
        // session is unlocked, there a PIN is set up.
        if (auto holders = lockHolders(context)) {
            widget = new LockPassword(
                std::make_unique<LockPasswordCubit>(*holders, LockPasswordIntent::unlockApp));
        }
        break;
    case TopLevelScreen::lockPinCode:
        if (auto holders = lockHolders(context)) {
            widget = new LockPinCode(*holders, LockPinIntent::unlockApp);
        }
        break;
    }
    if (widget == nullptr) {
        widget = placeholderScreen(screen);
    }
    // Set after the fallback, so a placeholder carries the same object name as the screen it
    // stands in for.
    widget->setObjectName(routeName(screen));
    return widget;
}

// The arguments are taken by value because the coroutine may suspend at the network request, after
// which references to the caller's objects could dangle. The navigator and the holders inside the
// context are still only referred to and must outlive it. Navigation comes first and the alert
// second, whichever branch was taken, unless the request throws or no alert is asked for.
Task<> followSignOut(TopLevelScreenContext context, AuthorizationReaction reaction, ShellAuthState state) {
    Navigator& navigator = context.navigator;
    switch (reaction.navigation) {
    case AuthorizationReaction::Navigation::none:
        break;
    case AuthorizationReaction::Navigation::popToFirst:
        navigator.popUntilIsFirst();
        break;
    case AuthorizationReaction::Navigation::pushSignInUsername:
        if (context.authBloc != nullptr) {
            SignInUsernameScreen::push(navigator, signInContext(context));
        }
        break;
    case AuthorizationReaction::Navigation::passwordSignIn: {
        if (context.authBloc == nullptr) {
            break;
        }
        // The signed-out user, else the first kept account, signs in again with the new password.
        const AuthState& auth = context.authBloc->state();
        // A copy and not a pointer into the state, since the kept accounts may change during the
        // request below.
        std::optional<AppUserEntity> user;
        if (state.endedSessionUserId) {
            // Kept accounts are searched before the signed-out user. Say session 7 ended: with
            // accounts 3 and 7 kept, 7 is chosen; with only 3 kept, the signed-out user is chosen
            // if its id is 7, otherwise 3 as the first kept account.
            for (const AppUserEntity& kept : auth.signedInUsers) {
                if (kept.orvoId == *state.endedSessionUserId) {
                    user = kept;
                }
            }
            if (!user && auth.signedOutUser && auth.signedOutUser->orvoId == *state.endedSessionUserId) {
                user = auth.signedOutUser;
            }
        }
        if (!user && !auth.signedInUsers.empty()) {
            user = auth.signedInUsers.front();
        }
        // With nobody to sign in again, the stack goes back to its first page. Leaving only the
        // switch means the alert can still appear.
        if (!user) {
            navigator.popUntilIsFirst();
            break;
        }
        const SignInContext signIn = signInContext(context);
        // One client serves both the lookup and the password screen, so both steps go through the
        // same connection setup.
        std::shared_ptr<Networking> client = signIn.clientFor(user->email);
        // A failure ends here (no page, no alert): the sign-in screen by user name stays.
        const IdentifierInfoResponse info =
            co_await AuthAPI::identifierInfo(client, user->email, user->orvoId);
        // Popped only once the answer is there, so the pages stay as they are during the request
        // and the password screen follows directly.
        navigator.popUntilIsFirst();
        SignInPasswordScreen::push(navigator, signIn, client, user->email, info, std::nullopt);
        break;
    }
    }
    if (!reaction.alertTitleKey) {
        co_return;
    }
    // After the frame that shows the new screen, so the alert lies over it.
    Navigator* target = &navigator;
    const QString title = *reaction.alertTitleKey;
    const std::optional<QString> message = reaction.alertMessageKey;
    // The coroutine has ended by the time the timer fires, so the lambda owns copies of the texts.
    // Naming the navigator as the timer's context drops the call if the navigator is destroyed
    // first.
    QTimer::singleShot(0, target, [target, title, message] {
        AlertModal::Options options;
        options.message = message;
        options.useTranslate = true;
        runDetached(AlertModal::show(*target, title, options),
                    QStringLiteral("Showing the sign-out alert failed"));
    });
}

} // namespace orvo
