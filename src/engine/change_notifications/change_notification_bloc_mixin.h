#pragma once

#include "engine/change_notifications/cn_event.h"
#include "foundation/async/subscription.h"
#include "foundation/async/task.h"

namespace orvo {

// Lets a state holder receive the chat engine's change-notification events as
// hook calls. The broadcast outlives every engine, so a subscription survives
// sign-out and the next sign-in.
class ChangeNotificationBlocMixin {
public:
    virtual ~ChangeNotificationBlocMixin() = default;

    // Replaces a present subscription, so an event is never delivered twice.
    Task<> subscribeChangeNotifications();
    Task<> unsubscribeChangeNotifications();
    // The same at once, for a destructor, which cannot await.
    void cancelChangeNotifications() { m_subscription.cancel(); }
    bool isSubscribedToChangeNotifications() const { return m_subscription.isActive(); }
    // Unsubscribes, then runs the holder's own close chain.
    Task<> close();

protected:
    // The rest of the holder's close chain.
    virtual UnscopedTask<> closeNext() { co_return; }

    virtual void onAppUserUpdated(const CNEventAppUserUpdated&) {}
    virtual void onAppUserChanged(const CNEventAppUserChanged&) {}
    virtual void onContactUpdated(const CNEventContactUpdated&) {}
    virtual void onAppUserPresenceUpdated(const CNEventAppUserPresenceUpdated&) {}
    virtual void onDeviceLock() {}
    virtual void onDeviceWipe() {}
    virtual void onDeviceUnsupported(const CNEventDeviceUnsupported&) {}
    virtual void onLogout() {}
    virtual void onSyncContacts() {}
    virtual void onSyncConversations() {}
    virtual void onLoginCredentials(const CNEventLoginCredentials&) {}
    virtual void onSecuritySettingsUpdated(const CNEventSecuritySettingsUpdate&) {}
    virtual void onQuickMessages() {}
    virtual void onInvitationRequest(const CNEventInvitationRequest&) {}
    virtual void onInvitationResponse(const CNEventInvitationResponse&) {}
    virtual void onPellaryStatus(const CNEventPellaryUploadStatus&) {}
    virtual void onJoinCall(qint64 /*orvoId*/, const QString& /*sessionId*/) {}
    virtual void onLeaveCall(const QString& /*sessionId*/, qint64 /*leaveOrvoId*/) {}
    virtual void onDeclinedCall(const CNEventDeclinedCall&) {}
    virtual void onJoinedCallOnAnotherDevice(qint64 /*orvoId*/) {}

    // The dispatcher: by type, then by class.
    void handleChangeNotification(const CNEvent& event);

private:
    Subscription m_subscription;
};

} // namespace orvo
