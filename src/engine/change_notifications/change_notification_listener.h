#pragma once

#include "engine/change_notifications/cn_event.h"
#include "foundation/async/subscription.h"

#include <QString>
#include <QtGlobal>

#include <functional>

namespace orvo {

// The change-notification events a state holder reacts to, one hook each; an
// unset hook leaves its event unheard.
struct ChangeNotificationHooks {
    std::function<void(const CNEventAppUserUpdated&)> appUserUpdated;
    std::function<void(const CNEventAppUserChanged&)> appUserChanged;
    std::function<void(const CNEventContactUpdated&)> contactUpdated;
    std::function<void(const CNEventAppUserPresenceUpdated&)> appUserPresenceUpdated;
    std::function<void()> deviceLock;
    std::function<void()> deviceWipe;
    std::function<void(const CNEventDeviceUnsupported&)> deviceUnsupported;
    std::function<void()> logout;
    std::function<void()> syncContacts;
    std::function<void()> syncConversations;
    std::function<void(const CNEventLoginCredentials&)> loginCredentials;
    std::function<void(const CNEventSecuritySettingsUpdate&)> securitySettingsUpdated;
    std::function<void()> quickMessages;
    std::function<void(const CNEventInvitationRequest&)> invitationRequest;
    std::function<void(const CNEventInvitationResponse&)> invitationResponse;
    std::function<void(const CNEventPellaryUploadStatus&)> pellaryStatus;
    std::function<void(qint64 orvoId, const QString& sessionId)> joinCall;
    std::function<void(const QString& sessionId, qint64 leaveOrvoId)> leaveCall;
    std::function<void(const CNEventDeclinedCall&)> declinedCall;
    std::function<void(qint64 orvoId)> joinedCallOnAnotherDevice;
};

// A state holder's subscription to the chat engine's change-notification events,
// delivered to its hooks. The holder owns it and builds it in its source, so the
// holder's header names only this class. The broadcast outlives every engine, so a
// subscription survives sign-out and the next sign-in; destroying the listener
// cancels it, also for events already queued, so no hook runs after its holder is gone.
class ChangeNotificationListener {
public:
    explicit ChangeNotificationListener(ChangeNotificationHooks hooks);
    ChangeNotificationListener(const ChangeNotificationListener&) = delete;
    ChangeNotificationListener& operator=(const ChangeNotificationListener&) = delete;

    // Replaces a present subscription, so an event is never delivered twice.
    void subscribe();
    void unsubscribe() { m_subscription.cancel(); }
    bool isSubscribed() const { return m_subscription.isActive(); }

    // Calls the hook for `event`: by type, then by class.
    void dispatch(const CNEvent& event) const;

private:
    ChangeNotificationHooks m_hooks;
    Subscription m_subscription;
};

} // namespace orvo
