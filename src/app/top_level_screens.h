#pragma once

#include "features/app_services/route_handle.h"
#include "features/security/lock_screen_parts.h"
#include "features/shell/screen_selection.h"
#include "foundation/async/task.h"
#include "ui/navigation/app_menu_provider.h"
#include "ui/widgets/count_sources.h"

#include <QString>

#include <functional>

#include <optional>

class QWidget;

namespace orvo {

enum class DrawerScreen;

class AppConfigCubit;
class AuthBloc;
class AuthStateSource;
class CatchUpFeed;
class Navigator;
class SecurityHolders;
class UserSettingsCubit;
class WindowStateStore;

// What the top-level screens are built from.
struct TopLevelScreenContext {
    Navigator& navigator;
    WindowStateStore& windowState;
    // The state machine as the shell sees it; the main window's sign-out goes through it.
    AuthStateSource& auth;
    // The real state machine; absent when the shell runs over a stand-in source.
    AuthBloc* authBloc = nullptr;
    // The app host the sign-in screens' clients use; absent: the identifier's domain decides.
    std::optional<QString> appHost;
    // The lock screens' holders; absent over a stand-in source.
    SecurityHolders* security = nullptr;
    // The feature checks; absent over a stand-in source.
    AppConfigCubit* appConfig = nullptr;
    // The chat engine's state for the home's app bars; absent: no app bars.
    CatchUpFeed* catchUp = nullptr;
    // The home's tab screens; a tab it gives nothing for shows the empty placeholder.
    std::function<QWidget*(AppMenuPrimary)> tabBuilder = {};
    // The app bars' urgent button: its count and the urgent messages dialog.
    UrgentMessagesCountSource* urgentCount = nullptr;
    std::function<void()> openUrgent = {};
    // The app bars' invitations button: the pending counts and the invitations dialog.
    InvitationsCountSource* invitationsCount = nullptr;
    std::function<void()> openInvitations = {};
    // The user's settings, whose guidance flags drive the first-run guidance; the
    // guidance runs only with them and `firstRunGuidance`.
    UserSettingsCubit* userSettings = nullptr;
    bool firstRunGuidance = false;
    // What the drawer's sign-out does first (the visit path's clock-out), given whether the
    // drawer is still open; absent: nothing.
    std::function<Task<bool>(std::function<bool()>)> beforeSignOut = {};
    // The window's selected main tab, which the home's rail goes through.
    AppMenuProvider* menu = nullptr;
};

// The one place that maps a top-level screen to its widget. Each case builds one
// screen; a screen still to come shows a placeholder carrying its route's name.
// The route a top-level screen is built under: the screen's own route name.
QString routeName(TopLevelScreen screen);

QWidget* buildTopLevelScreen(TopLevelScreen screen, const ShellAuthState& state,
                             const TopLevelScreenContext& context);

// The holders every lock screen is built with, its version line opening the version
// dialog on `navigator`.
// `appConfig`, when given, supplies the frame's brand logo.
LockScreenHolders lockScreenHolders(AuthBloc& auth, SecurityHolders& security, Navigator& navigator,
                                    AppConfigCubit* appConfig = nullptr);

// What follows a sign-out that passed the listen condition: the navigation its reason asks
// for (the password sign-in fetches the account's identifier information first) and, after
// the frame, the reason's alert.
Task<> followSignOut(TopLevelScreenContext context, AuthorizationReaction reaction, ShellAuthState state);

// The route of a drawer entry's screen (Home::entryScreen).
const RouteHandle<NoArgs>& drawerRoute(DrawerScreen screen);

} // namespace orvo
