/*
 * Wires message announcements, the session and the notifications manager together. build()
 * subscribes to sign-in events, sound preferences and the auth state, then creates the provider
 * that reacts to received messages and the selection that handles a chosen notification.
 * initializeManager() connects the manager to that selection and so has an effect only after
 * build(). The lambdas and dependencies hold references to the objects passed to build(), which
 * must outlive their use here.
 */
#include "app/app_modules.h"

#include "app/in_app_notification_provider.h"
#include "app/security_holders.h"
#include "auth/auth_bloc.h"
#include "features/app_services/navigator_utils.h"
#include "features/calls/video_call_cubit.h"
#include "features/chat_list/chats_provider.h"
#include "features/shell/app_notifications_manager.h"
#include "features/shell/auth_state_source.h"
#include "features/shell/in_app_notification_cubit.h"
#include "features/shell/notification_selection.h"
#include "features/startup/settings_sound_cubit.h"
#include "features/startup/user_settings_cubit.h"
#include "foundation/async/detached.h"
#include "foundation/platform/window_focus_service.h"
#include "ui/navigation/navigator.h"

#include <QApplication>

namespace orvo {

NotificationsModule::NotificationsModule()
    : cubit(std::make_unique<InAppNotificationCubit>()) {}

// The body runs before the members are destroyed, so the manager gets an empty callback while
// `selection`, to which initializeManager() gave out a raw pointer, still exists.
NotificationsModule::~NotificationsModule() {
    // The desktop's notification choices reach the selection made here.
    AppNotificationsManager::setSelectedCallback({});
}

// Despite its name this is not limited to the first run: it is also true when the security
// settings enforce a PIN and the local record has no PIN settings or a disabled PIN. Without
// enforcement, a missing PIN does not matter.
bool NotificationsModule::isFirstLaunch(const SecurityHolders& security) {
    const LocalSecurityState& record = security.localSecurity.state();
    if (record.isFirstRun) {
        return true;
    }
    if (!security.securitySettings.state().securitySettings.mobileEnforcePin) {
        return false;
    }
    return !record.pinSettings || !record.pinSettings->pinEnabled;
}

// The notifications manager follows the session: each sign-in, the sound settings and
// the presence restart the reminder; the sign-out removes the badge and the reminder.
void NotificationsModule::build(AuthBloc& bloc, Navigator& navigator, SettingsModule& settings,
                                SecurityHolders& security, LockStateSource& lock, ChatsProvider& opened,
                                CallsModule& calls, WindowFocusService& focus,
                                std::function<bool()> chatTabShown) {
    session = AuthorizationEventsBlocMixin::bus().listen([](const AuthorizationEventPtr& event) {
        if (const auto* signIn = dynamic_cast<const AuthorizationSignInEvent*>(event.get())) {
            runDetached(AppNotificationsManager::handleUserLogin(signIn->orvoId),
                        QStringLiteral("The notifications' sign-in step failed"));
        } else if (dynamic_cast<const AuthorizationSignOutEvent*>(event.get()) != nullptr) {
            AppNotificationsManager::clearAll();
            AppNotificationsManager::cancelUnreadMessagesReminder();
        }
    });
    // Preferences are passed on under the signed-in user's id; a change that arrives without a
    // session user is dropped.
    this->sounds = settings.sounds->listen([&bloc](const SoundPreferencesEntity& preferences) {
        if (const auto& user = bloc.state().sessionUser) {
            AppNotificationsManager::updateNotificationSoundPreferences(user->orvoId, preferences);
        }
    });
    // Remembers the last presence between calls; the shared pointer lets the listener, whose call
    // operator is const, update it.
    auto presence = std::make_shared<std::optional<PresenceStatus>>();
    this->presence = bloc.listen([presence](const AuthState& state) {
        const auto& user = state.sessionUser;
        const std::optional<PresenceStatus> now =
            user ? std::optional(user->presenceStatus) : std::optional<PresenceStatus>();
        // Only a change between two known values counts. For the sequence none, A, A, B, none, B,
        // just the step from A to B is reported; signing in or out merely updates the remembered
        // value.
        const bool changed = *presence && now && **presence != *now;
        *presence = now;
        if (changed) {
            // A change implies that `now` has a value and hence that `user` is set, so both can be
            // dereferenced.
            runDetached(AppNotificationsManager::presenceStatusChange(*now, user->orvoId),
                        QStringLiteral("Updating the unread reminder failed"));
        }
    });
    // The fields are initialised by position, so this list must keep the declaration order of
    // Dependencies.
    InAppNotificationProvider::Dependencies dependencies{
        *cubit, InAppNotificationsBlockerCubit::instance(), *settings.sounds, *settings.userSettings,
        security.inAppLockout, opened, focus, std::move(chatTabShown),
        // A call screen covers the conversation while a call is under way.
        [&calls] {
            // Looked up on each query instead of being captured, since the cubit may be null;
            // without one, no call screen counts as open.
            const VideoCallCubit* call = calls.videoCall.get();
            return call != nullptr && call->state().callStatus != VideoCallStatus::initial &&
                   call->state().openedCallScreenHash.has_value();
        },
        [&navigator] {
            if (QWidget* window = navigator.window()) {
                QApplication::alert(window);
            }
        }};
    // The provider subscribes in its constructor, so announcements are acted on from this point.
    provider = std::make_unique<InAppNotificationProvider>(std::move(dependencies));
    selection = std::make_unique<NotificationSelection>(NotificationSelection::Dependencies{
        [&bloc]() -> std::optional<std::int64_t> {
            // Read when asked, so the selection sees the user of the current session, or none
            // after sign-out.
            const auto& user = bloc.state().sessionUser;
            return user ? std::optional(user->orvoId) : std::nullopt;
        },
        lock, security.inAppLockout,
        [&navigator](ConversationEntity conversation, ChatMessageEntity message) -> Task<> {
            ConversationNavigation options;
            options.chatMessage = std::move(message);
            co_await NavigatorUtils::navigateToConversation(navigator, conversation, std::move(options));
        }});
}

void NotificationsModule::initializeManager() {
    // The callback keeps this raw pointer, so it is valid only as long as the selection made by
    // build() is not replaced or destroyed.
    if (NotificationSelection* chosen = selection.get()) {
        AppNotificationsManager::initialize([chosen](const QString& payload) {
            runDetached(chosen->handleNotificationSelected(payload),
                        QStringLiteral("Error on notification selected payload"));
        });
    }
}

void NotificationsModule::signedOut() {
    // Null until build() has run, in which case there is nothing to cancel.
    if (selection) {
        selection->cancelSelectedPushProcessingSubscriptions();
    }
}

} // namespace orvo
