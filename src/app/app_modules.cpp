/*
 * Puts together the holders behind the application's feature areas and takes them down again. The
 * build methods make cubits and helpers, bind routes and hand raw pointers between them; the close
 * methods await the holders in turn and pass over a module that was not built. The calls module
 * must be built before the patients module, which borrows its video room and wake-lock holds.
 * Sign-in and sign-out events reach the sound settings through the authorization bus, and auth
 * state changes drive the presence display.
 */
#include "app/app_modules.h"

#include "app/chat_tab_scope.h"
#include "app/files_tab_scope.h"
#include "app/in_app_notification_provider.h"
#include "app/relay_video_room.h"
#include "app/relay_voice_client.h"
#include "app/security_holders.h"
#include "app/top_level_screens.h"
#include "auth/auth_bloc.h"
#include "auth/in_app_lockout_cubit.h"
#include "features/app_services/app_routes.h"
#include "features/calls/calls_cubit.h"
#include "features/calls/video_call_cubit.h"
#include "features/calls/video_call_pip.h"
#include "features/calls/video_call_screens.h"
#include "features/calls/video_call_views.h"
#include "features/chat_list/chats_cubit.h"
#include "features/chat_list/chats_provider.h"
#include "features/contacts/contacts_cubit.h"
#include "features/contacts/contacts_selection_cubit.h"
#include "features/contacts/invitations_cubit.h"
#include "features/conversation/quick_messages_cubit.h"
#include "features/files/conversation_printing.h"
#include "features/files/file_option_handlers.h"
#include "features/files/media_files_cubit.h"
#include "features/files/media_files_pellary_cubit.h"
#include "features/files/media_files_selection_cubit.h"
#include "features/files/media_files_view_cubit.h"
#include "features/files/print_backend.h"
#include "features/files/print_file_service.h"
#include "features/files/upload_to_cloud.h"
#include "features/ombrix/calls/ombrix_call_sign_out_gate.h"
#include "features/ombrix/calls/ombrix_calls.h"
#include "features/ombrix/calls/ombrix_video_call_cubit.h"
#include "features/ombrix/calls/ombrix_voice_call_cubit.h"
#include "features/ombrix/ombrix_holders.h"
#include "features/ombrix/patients/ombrix_start_context.h"
#include "features/security/lock_password_screen.h"
#include "features/shell/auth_state_source.h"
#include "features/shell/in_app_notification_cubit.h"
#include "features/shell/notification_selection.h"
#include "features/shell/shell_widgets.h"
#include "features/startup/app_config_cubit.h"
#include "features/startup/receive_intent_cubit.h"
#include "features/startup/settings_sound_cubit.h"
#include "features/startup/user_settings_cubit.h"
#include "features/visit_path/visit_path_holders.h"
#include "features/visit_path/visit_path_map.h"
#include "features/visit_path/visit_path_sign_out.h"
#include "foundation/async/detached.h"
#include "foundation/errors/argument_error.h"
#include "foundation/platform/folder_watch.h"
#include "foundation/platform/incoming_call_notice.h"
#include "foundation/platform/permission_service.h"
#include "foundation/platform/platform_settings.h"
#include "foundation/platform/wake_lock.h"
#include "ui/dialogs/device_dialogs.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/widgets/interaction.h"

#include <QApplication>
#include <QPointer>

namespace orvo {

// The routes bound below: the lock's and the visit path's map.
const RouteHandle<NoArgs> routes::kVisitPathMap{"VisitPathMap"};
const RouteHandle<LockPasswordArgs> routes::kLockPassword{LockPassword::kRoute.literal()};

// Out of line: the holders' types are whole only here. `screens`, the last member, goes first.
SettingsModule::SettingsModule(Navigator& navigator)
    : screens(navigator) {}
SettingsModule::~SettingsModule() = default;

CallsModule::CallsModule(Navigator& navigator)
    : screens(navigator) {}
CallsModule::~CallsModule() = default;

PatientsModule::PatientsModule(Navigator& navigator)
    : screens(navigator) {}
PatientsModule::~PatientsModule() = default;

ConversationModule::ConversationModule(Navigator& navigator)
    : screens(navigator) {}
ConversationModule::~ConversationModule() = default;

ContactsModule::ContactsModule(Navigator& navigator)
    : screens(navigator) {}
ContactsModule::~ContactsModule() = default;

VisitPathModule::VisitPathModule(Navigator& navigator)
    : screens(navigator) {}
VisitPathModule::~VisitPathModule() = default;

SecurityModule::SecurityModule(Navigator& navigator)
    : screens(navigator) {}
SecurityModule::~SecurityModule() = default;

// A module that was never built (the shell's stand-in sources build none) has nothing to close.

Task<> SettingsModule::close() {
    if (sounds) {
        co_await sounds->close();
    }
    if (userSettings) {
        co_await userSettings->close();
    }
}

Task<> FilesModule::close() {
    if (receiveIntent) {
        co_await receiveIntent->close();
    }
    if (pellary) {
        co_await pellary->close();
    }
    if (files) {
        co_await files->close();
    }
    if (selection) {
        co_await selection->close();
    }
    if (view) {
        co_await view->close();
    }
}

// The video call goes first because it was built with a pointer to calls, which must still be
// there while it closes.
Task<> CallsModule::close() {
    if (videoCall) {
        co_await videoCall->close();
    }
    if (calls) {
        co_await calls->close();
    }
}

// Runs against the build order: the gate refers to the video call and the agent's auth, and both
// calls refer to that auth, so the workspace goes last.
Task<> PatientsModule::close() {
    signOutGate.reset();
    // build makes the voice call along with the video call, so this one check stands for both.
    if (videoCall) {
        co_await videoCall->close();
        co_await voiceCall->close();
    }
    if (ombrix) {
        co_await ombrix->close();
    }
}

Task<> ConversationModule::settle() {
    if (provider) {
        co_await provider->settle();
    }
}

Task<> ConversationModule::close() {
    if (chatTab) {
        co_await chatTab->close();
    }
    if (chats) {
        co_await chats->close();
    }
    if (quickMessages) {
        co_await quickMessages->close();
    }
}

Task<> ContactsModule::close() {
    // Cancelled before the first await, so the feed delivers nothing while the holders below shut
    // down.
    invitationCountFeed.cancel();
    if (invitations) {
        co_await invitations->close();
    }
    if (contacts) {
        co_await contacts->close();
    }
    if (selection) {
        co_await selection->close();
    }
}

Task<> VisitPathModule::close() {
    if (holders) {
        co_await holders->close();
    }
}

Task<> SecurityModule::close() {
    if (holders) {
        co_await holders->close();
    }
}

void SettingsModule::build() {
    userSettings = std::make_unique<UserSettingsCubit>();
    sounds = std::make_unique<SettingsSoundCubit>();
    // Keeps the sounds in step with the session: a sign-in loads the settings for that event's
    // orvoId, a sign-out resets them, other events pass by. The listener holds a raw pointer, so
    // the subscription must not outlive the sounds.
    soundLoader = AuthorizationEventsBlocMixin::bus().listen([sounds = sounds.get()](
                                                                 const AuthorizationEventPtr& event) {
        if (const auto* signIn = dynamic_cast<const AuthorizationSignInEvent*>(event.get())) {
            runDetached(sounds->load(signIn->orvoId), QStringLiteral("Loading the sound settings failed"));
        } else if (dynamic_cast<const AuthorizationSignOutEvent*>(event.get()) != nullptr) {
            sounds->reset();
        }
    });
}

// Needs holders set beforehand, since the lockout and the lock screen's holders are taken from it
// without a check. The auth listener passes no state on, so showPresence has to look the presence
// up itself.
void SecurityModule::build(AuthBloc& bloc, Navigator& navigator, std::function<void()> showPresence,
                           AppConfigCubit* appConfig) {
    // The rail's avatar shows the session user's presence as it changes.
    presence = bloc.listen([showPresence = std::move(showPresence)](const AuthState&) { showPresence(); });
    activity =
        std::make_unique<UserActivityFilter>([lockout = &holders->inAppLockout] { lockout->refresh(); });
    const LockScreenHolders lockHolders = lockScreenHolders(bloc, *holders, navigator, appConfig);
    screens.route(routes::kLockPassword, [lockHolders](const LockPasswordArgs& arguments) {
        NamedRoute route;
        // A new cubit is made for each opening, carrying that opening's intent; the holders were
        // gathered once in build.
        route.content = new LockPassword(std::make_unique<LockPasswordCubit>(lockHolders, arguments.intent));
        // Only unlocking takes the lock away.
        route.configure = [](Route& r) { r.onPopAttempt = [] {}; };
        return route;
    });
}

// The drawer's sign-out clocks out first, as the settings menu's does.
std::function<Task<bool>(std::function<bool()>)> VisitPathModule::beforeSignOut(Navigator& navigator) {
    // An empty function tells the caller there is no visit path to clock out of; test it before
    // calling.
    if (!holders) {
        return {};
    }
    // Captures the module and the navigator by address, so neither may go away while the returned
    // function can still be called. Its Task comes straight from clockOutBeforeSignOut, which
    // decides the bool.
    return [this, &navigator](std::function<bool()> drawerShown) -> Task<bool> {
        VisitPathScreenContext context;
        context.holders = holders.get();
        context.navigator = &navigator;
        return clockOutBeforeSignOut(std::move(context), std::move(drawerShown));
    };
}

void VisitPathModule::build(Navigator& navigator) {
    // The drawer's visit-path entry opens the map by name.
    screens.route(routes::kVisitPathMap, [this, nav = &navigator](const NoArgs&) {
        VisitPathScreenContext context;
        // Read when the map opens rather than when the route is bound, so holders set after build
        // are picked up.
        context.holders = holders.get();
        context.navigator = nav;
        NamedRoute route;
        route.content = new VisitPathMap(std::move(context));
        route.kind = RouteKind::modalPage;
        route.configure = [](Route& r) { r.barrierDismissible = true; };
        return route;
    });
}

// Call it after build: before that there is no video call to point at and it throws. A null bloc
// gives no session user, and null settings give first name before last name.
VideoCallContext CallsModule::context(Navigator& navigator, AuthBloc* bloc,
                                      UserSettingsCubit* settings) const {
    if (!videoCall) {
        throw StateError(QStringLiteral("The call screens need the video call"));
    }
    VideoCallContext context;
    context.navigator = &navigator;
    context.cubit = videoCall.get();
    context.rooms = videoRoom.get();
    // Looked up at call time, as the name order below is, so a later sign-in or settings change is
    // seen without a new context.
    context.sessionUser = [bloc]() -> std::optional<AppUserEntity> {
        return bloc != nullptr ? bloc->state().sessionUser : std::nullopt;
    };
    context.nameOrder = [settings] {
        return settings != nullptr ? settings->state().contactsDisplayOrder
                                   : ContactsNameOrder::firstNameLastName;
    };
    return context;
}

// Order matters: the holds refer to the wake lock, the platform's functions take raw pointers to
// the notice and the permissions, and the cubit takes the room, the lockout, the platform and
// calls.
void CallsModule::build(Navigator& navigator, InAppLockoutCubit& lockout,
                        const std::function<void(GstVideoRoomOptions&)>& videoRoomSetup) {
    calls = std::make_unique<CallsCubit>();
    videoRoom = std::make_unique<RelayVideoRoom>(videoRoomSetup);
    wakeLock = std::make_unique<ScreenSaverWakeLock>();
    wakeHolds = std::make_unique<WakeLockHolds>(*wakeLock);
    auto desktopNotice = std::make_unique<DesktopIncomingCallNotice>();
    // Without a notification service on the bus the call still reaches the person: a notice
    // at the top of the window for the call's ringing time, and the window asks for attention.
    auto ringing = std::make_shared<RoutePtr>();
    // Both fallback functions check this pointer, as a call can ring or end after the navigator is
    // gone.
    const QPointer<Navigator> shownOn(&navigator);
    // The two functions share one route slot: showing fills it, ending empties it.
    desktopNotice->setFallback(DesktopIncomingCallNotice::Fallback{
        [shownOn, ringing](const IncomingCallParams& params) {
            if (!shownOn) {
                return;
            }
            // A second call while the first notice is up replaces it, so one notice at most stands
            // in the window; a notice that has already gone is not removed twice.
            if (*ringing && (*ringing)->isActive()) {
                shownOn->removeRoute(*ringing);
            }
            const QString caller = params.callerName.isEmpty()
                                       ? uiText(QStringLiteral("label.unknown_caller"))
                                       : params.callerName;
            *ringing = pushFlushbarToast(*shownOn, FlushbarType::info, caller,
                                         uiText(QStringLiteral("cta.video_call")),
                                         std::chrono::milliseconds(params.durationMs));
            if (QWidget* window = shownOn->window()) {
                QApplication::alert(window);
            }
        },
        [shownOn, ringing] {
            // The notice may have timed out or been dismissed already, so it is removed just while
            // active; the slot is emptied either way.
            if (shownOn && *ringing && (*ringing)->isActive()) {
                shownOn->removeRoute(*ringing);
            }
            ringing->reset();
        }});
    incomingCalls = std::move(desktopNotice);
    permissions = std::make_unique<DesktopPermissionService>();
    VideoCallPlatform platform;
    platform.permanentlyDenied = [permissions = permissions.get()]() -> Task<bool> {
        // Both permissions are requested in turn, the camera even when the microphone was refused.
        // One permanent denial is enough: microphone permanentlyDenied with the camera allowed
        // gives true, while two refusals of another kind give false.
        const PermissionStatus microphone = co_await permissions->request(Permission::microphone);
        const PermissionStatus camera = co_await permissions->request(Permission::camera);
        co_return microphone == PermissionStatus::permanentlyDenied ||
            camera == PermissionStatus::permanentlyDenied;
    };
    platform.keepScreenAwake = wakeHolds->holder(QStringLiteral("video call"));
    platform.showIncomingCall = [notice = incomingCalls.get()](IncomingCallParams params) {
        runDetached(notice->showIncomingCall(std::move(params)),
                    QStringLiteral("Showing the incoming-call notice failed"));
    };
    platform.endAllIncomingCalls = [notice = incomingCalls.get()]() -> Task<> { co_await notice->endAll(); };
    platform.showPermissionDialog = [nav = &navigator]() -> Task<> {
        co_await showVideoCallPermissionDialog(*nav);
    };
    platform.closeTopRoute = [nav = &navigator] { nav->maybePop(); };
    videoCall = std::make_unique<VideoCallCubit>(*videoRoom, lockout, std::move(platform), calls.get());
    // The call's screens and floating windows read the call: they go with the module.
    screens.followRoute(VideoCallOutgoing::kRoute);
    screens.followRoute(VideoCallOngoing::kRoute);
    screens.followChildrenOf<VideoCallPipOverlay>(navigator.window());
    screens.followChildrenOf<VideoCallProblemOverlay>(navigator.window());
}

// The calls module must have been built already: its video room and wake holds are dereferenced
// here. The video room is shared with the staff calls, while voice calls get a relay client of
// their own.
void PatientsModule::build(AuthBloc& bloc, Navigator& navigator, const std::optional<QString>& appHost,
                           AppConfigCubit* config, InAppLockoutCubit& lockout, CallsModule& staffCalls,
                           const std::function<void(GstVideoRoomOptions&)>& videoRoomSetup) {
    // The agent workspace: its session signs in when the patients side is first shown.
    ombrix = OmbrixHolders::create(appHost);
    // Runs later, when a new chat is asked for, so it keeps this and reads the workspace's auth
    // and inbox at that time. Without a config both integration checks answer no.
    ombrix->openNewChat = [this, nav = &navigator, config] {
        OmbrixStartContext context{
            nav, ombrix->auth.get(), ombrix->inbox.get(),
            [config] { return config != nullptr && config->isEmrIntegrationEnabled(); },
            [config] {
                return config != nullptr && config->isFeatureAvailable(OptionalFeatureValue::emrIntegration);
            }};
        openOmbrixNewChat(context);
    };
    // The relay's certificates as the video room accepts them.
    GstVideoRoomOptions room;
    // The setup function fills a throwaway options value, from which just the pinned certificates
    // are used; without a setup function the default value's certificates apply.
    if (videoRoomSetup) {
        videoRoomSetup(room);
    }
    voiceClient = std::make_unique<RelayVoiceClient>(room.pinnedCertificates);
    // Called once per kind of agent call, so the video call and the voice call hold the screen
    // awake under separate names.
    const auto platform = [&staffCalls, nav = &navigator](const QString& holder) {
        OmbrixCallPlatform calls;
        calls.keepScreenAwake = staffCalls.wakeHolds->holder(holder);
        calls.closeTopRoute = [nav] { nav->maybePop(); };
        return calls;
    };
    videoCall = std::make_unique<OmbrixVideoCallCubit>(*staffCalls.videoRoom, *ombrix->auth, lockout,
                                                       platform(QStringLiteral("agent video call")));
    voiceCall = std::make_unique<OmbrixVoiceCallCubit>(*voiceClient, *ombrix->auth, lockout,
                                                       platform(QStringLiteral("agent voice call")));
    // A call running at sign-out ends (notice, then leave) before the agent's session goes.
    signOutGate = std::make_unique<OmbrixCallSignOutGate>(*ombrix->auth, *videoCall);
    OmbrixVideoCallContext video;
    video.navigator = &navigator;
    video.cubit = videoCall.get();
    // Asked at call time, so it follows the session; with nobody signed in it is an empty string.
    video.sessionUserName = [&bloc] {
        const auto& user = bloc.state().sessionUser;
        return user ? user->displayName : QString();
    };
    calls = std::make_unique<OmbrixCalls>(video, OmbrixVoiceCallContext{&navigator, voiceCall.get()});
}

} // namespace orvo
