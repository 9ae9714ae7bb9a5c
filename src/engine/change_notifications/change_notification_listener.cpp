/*
 * Takes change-notification events from ChatManager's stream and passes them to the hooks given at
 * construction. The constructor only stores the hooks, so nothing arrives until subscribe() opens
 * the stream. Its callback drops null events and gives the others to dispatch(), which narrows
 * first by type() and then by a dynamic cast. Hooks run directly inside that callback, so a slow
 * hook holds up the delivery.
 */
#include "engine/change_notifications/change_notification_listener.h"

#include "engine/chat_manager.h"
#include "foundation/log/app_log.h"

#include <utility>

namespace orvo {
namespace {

// Calls `hook`, when set, with the event when it is of class E.
template <typename E, typename F> void when(const CNEvent& event, const F& hook) {
    if (!hook) {
        return;
    }
    // The type alone does not settle the class: `user` covers three event classes. An event of
    // another class gives a null pointer here and is passed over without a log line.
    if (const auto* typed = dynamic_cast<const E*>(&event)) {
        // Chosen at compile time from the hook's signature: appUserUpdated takes the event, while
        // logout takes nothing. The branch not chosen is discarded, otherwise the call with an
        // argument would not compile for a `void()` hook.
        if constexpr (std::is_invocable_v<F, const E&>) {
            hook(*typed);
        } else {
            hook();
        }
    }
}

} // namespace

ChangeNotificationListener::ChangeNotificationListener(ChangeNotificationHooks hooks)
    : m_hooks(std::move(hooks)) {}

void ChangeNotificationListener::subscribe() {
    m_subscription.cancel();
    // The lambda holds a bare `this`, so the subscription must not outlive the listener. As the
    // last member, m_subscription is destroyed before the hooks it leads to.
    m_subscription = ChatManager::changeNotificationsStream().listen([this](const CNEventPtr& event) {
        if (event) {
            dispatch(*event);
        }
    });
}

void ChangeNotificationListener::dispatch(const CNEvent& event) const {
    const ChangeNotificationHooks& h = m_hooks;
    switch (event.type()) {
    case ChangeNotificationType::user:
        when<CNEventAppUserUpdated>(event, h.appUserUpdated);
        when<CNEventAppUserChanged>(event, h.appUserChanged);
        when<CNEventContactUpdated>(event, h.contactUpdated);
        return;
    case ChangeNotificationType::presence:
        when<CNEventAppUserPresenceUpdated>(event, h.appUserPresenceUpdated);
        return;
    case ChangeNotificationType::deviceStatus:
        when<CNEventDeviceLocked>(event, h.deviceLock);
        when<CNEventDeviceWipe>(event, h.deviceWipe);
        when<CNEventDeviceUnsupported>(event, h.deviceUnsupported);
        return;
    case ChangeNotificationType::logout:
        when<CNEventLogout>(event, h.logout);
        return;
    case ChangeNotificationType::syncContacts:
        when<CNEventSyncContacts>(event, h.syncContacts);
        return;
    case ChangeNotificationType::syncConversations:
        when<CNEventSyncConversations>(event, h.syncConversations);
        return;
    case ChangeNotificationType::loginCredentials:
        when<CNEventLoginCredentials>(event, h.loginCredentials);
        return;
    case ChangeNotificationType::securitySettings:
        when<CNEventSecuritySettingsUpdate>(event, h.securitySettingsUpdated);
        return;
    case ChangeNotificationType::quickMessages:
        when<CNEventQuickMessages>(event, h.quickMessages);
        return;
    case ChangeNotificationType::invitationRequest:
        when<CNEventInvitationRequest>(event, h.invitationRequest);
        return;
    case ChangeNotificationType::invitationResponse:
        when<CNEventInvitationResponse>(event, h.invitationResponse);
        return;
    case ChangeNotificationType::pellaryUploadStatus:
        when<CNEventPellaryUploadStatus>(event, h.pellaryStatus);
        return;
    case ChangeNotificationType::joinCall:
        // This hook takes two ids instead of the event or nothing, so when() cannot call it.
        if (const auto* e = dynamic_cast<const CNEventJoinCall*>(&event); e && h.joinCall) {
            h.joinCall(e->orvoId, e->sessionId);
        }
        return;
    case ChangeNotificationType::leaveCall:
        if (const auto* e = dynamic_cast<const CNEventLeaveCall*>(&event); e && h.leaveCall) {
            // The session id comes first here, the reverse of joinCall.
            h.leaveCall(e->sessionId, e->orvoId);
        }
        return;
    case ChangeNotificationType::declinedCall:
        when<CNEventDeclinedCall>(event, h.declinedCall);
        return;
    case ChangeNotificationType::joinedCallAnotherDevice:
        if (const auto* e = dynamic_cast<const CNEventJoinedCallOnAnotherDevice*>(&event);
            e && h.joinedCallOnAnotherDevice) {
            h.joinedCallOnAnotherDevice(e->orvoId);
        }
        return;
    case ChangeNotificationType::group:
    case ChangeNotificationType::multiparty:
    case ChangeNotificationType::syncOnCallGroups:
        // No state holder reacts to these.
        return;
    }
    // Each case above returns, so only a type without a case gets here.
    AppLog::info(QStringLiteral("Skip CN ") + toString(event.type()) +
                 QStringLiteral(" coz handler not found in mixin."));
}

} // namespace orvo
