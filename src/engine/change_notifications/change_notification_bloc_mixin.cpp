/*
 * Delivers the chat engine's change notifications to a state holder as calls of its virtual hooks.
 * Subscribing attaches one listener to the shared stream; each event it receives goes to the
 * dispatcher, which picks a group by the event's type and then the hook by the event's class.
 * Unsubscribing and closing both go through the one stored subscription, and closing cancels it
 * before the holder's own close chain runs.
 */
#include "engine/change_notifications/change_notification_bloc_mixin.h"

#include "engine/chat_manager.h"
#include "foundation/log/app_log.h"

namespace orvo {
namespace {

// Calls `hook` when the event is of class E.
template <typename E, typename F> void when(const CNEvent& event, F hook) {
    // A cast that fails leaves the hook uncalled without an error, so an event whose type and
    // class disagree is dropped silently.
    if (const auto* typed = dynamic_cast<const E*>(&event)) {
        hook(*typed);
    }
}

} // namespace

Task<> ChangeNotificationBlocMixin::subscribeChangeNotifications() {
    co_await unsubscribeChangeNotifications();
    // The listener holds a bare this, so the subscription must be cancelled before the holder is
    // destroyed.
    m_subscription = ChatManager::changeNotificationsStream().listen([this](const CNEventPtr& event) {
        if (event) {
            handleChangeNotification(*event);
        }
    });
}

Task<> ChangeNotificationBlocMixin::unsubscribeChangeNotifications() {
    m_subscription.cancel();
    co_return;
}

Task<> ChangeNotificationBlocMixin::close() {
    // Unsubscribing comes first so that no hook is called on a holder that is already tearing down
    // its state in closeNext().
    co_await unsubscribeChangeNotifications();
    co_await closeNext();
}

void ChangeNotificationBlocMixin::handleChangeNotification(const CNEvent& event) {
    switch (event.type()) {
    case ChangeNotificationType::user:
        // One type covers several classes, so the event is offered to each hook in turn and its
        // class decides which one runs: a CNEventContactUpdated gets to onContactUpdated() through
        // the third line.
        when<CNEventAppUserUpdated>(event, [this](const auto& e) { onAppUserUpdated(e); });
        when<CNEventAppUserChanged>(event, [this](const auto& e) { onAppUserChanged(e); });
        when<CNEventContactUpdated>(event, [this](const auto& e) { onContactUpdated(e); });
        return;
    case ChangeNotificationType::presence:
        when<CNEventAppUserPresenceUpdated>(event, [this](const auto& e) { onAppUserPresenceUpdated(e); });
        return;
    case ChangeNotificationType::deviceStatus:
        when<CNEventDeviceLocked>(event, [this](const auto&) { onDeviceLock(); });
        when<CNEventDeviceWipe>(event, [this](const auto&) { onDeviceWipe(); });
        when<CNEventDeviceUnsupported>(event, [this](const auto& e) { onDeviceUnsupported(e); });
        return;
    case ChangeNotificationType::logout:
        when<CNEventLogout>(event, [this](const auto&) { onLogout(); });
        return;
    case ChangeNotificationType::syncContacts:
        when<CNEventSyncContacts>(event, [this](const auto&) { onSyncContacts(); });
        return;
    case ChangeNotificationType::syncConversations:
        when<CNEventSyncConversations>(event, [this](const auto&) { onSyncConversations(); });
        return;
    case ChangeNotificationType::loginCredentials:
        when<CNEventLoginCredentials>(event, [this](const auto& e) { onLoginCredentials(e); });
        return;
    case ChangeNotificationType::securitySettings:
        when<CNEventSecuritySettingsUpdate>(event, [this](const auto& e) { onSecuritySettingsUpdated(e); });
        return;
    case ChangeNotificationType::quickMessages:
        when<CNEventQuickMessages>(event, [this](const auto&) { onQuickMessages(); });
        return;
    case ChangeNotificationType::invitationRequest:
        when<CNEventInvitationRequest>(event, [this](const auto& e) { onInvitationRequest(e); });
        return;
    case ChangeNotificationType::invitationResponse:
        when<CNEventInvitationResponse>(event, [this](const auto& e) { onInvitationResponse(e); });
        return;
    case ChangeNotificationType::pellaryUploadStatus:
        when<CNEventPellaryUploadStatus>(event, [this](const auto& e) { onPellaryStatus(e); });
        return;
    case ChangeNotificationType::joinCall:
        // The argument orders differ: onJoinCall() takes the id first, onLeaveCall() the session
        // first.
        when<CNEventJoinCall>(event, [this](const auto& e) { onJoinCall(e.orvoId, e.sessionId); });
        return;
    case ChangeNotificationType::leaveCall:
        when<CNEventLeaveCall>(event, [this](const auto& e) { onLeaveCall(e.sessionId, e.orvoId); });
        return;
    case ChangeNotificationType::declinedCall:
        when<CNEventDeclinedCall>(event, [this](const auto& e) { onDeclinedCall(e); });
        return;
    case ChangeNotificationType::joinedCallAnotherDevice:
        when<CNEventJoinedCallOnAnotherDevice>(
            event, [this](const auto& e) { onJoinedCallOnAnotherDevice(e.orvoId); });
        return;
    case ChangeNotificationType::group:
    case ChangeNotificationType::multiparty:
    case ChangeNotificationType::syncOnCallGroups:
        // No state holder reacts to these.
        return;
    }
    // Each case above returns, so this line is reached only by a type that has no case. Without a
    // default label, a compiler with switch warnings on can point out an enumerator that was added
    // and not handled.
    AppLog::info(QStringLiteral("Skip CN ") + toString(event.type()) +
                 QStringLiteral(" coz handler not found in mixin."));
}

} // namespace orvo
