#pragma once

#include "foundation/async/broadcast.h"
#include "foundation/async/task.h"
#include "foundation/state/state_holder.h"

#include <memory>
#include <optional>

namespace orvo {

// Events of the authorization bus; compared by identity.
class AuthorizationEvent {
public:
    virtual ~AuthorizationEvent() = default;
};

class AuthorizationSignInEvent : public AuthorizationEvent {
public:
    AuthorizationSignInEvent(qint64 orvoId, bool isFirstRun)
        : orvoId(orvoId)
        , isFirstRun(isFirstRun) {}
    const qint64 orvoId;
    // True for the first sign-in of this user on this device.
    const bool isFirstRun;
};

class AuthorizationSignOutEvent : public AuthorizationEvent {};

using AuthorizationEventPtr = std::shared_ptr<const AuthorizationEvent>;

// Lets a session state holder learn of sign-in and sign-out. The bus is one
// process-wide replaying broadcast: a holder created after a sign-in (or a
// sign-out) still receives that latest event, shortly after it subscribes.
class AuthorizationEventsBlocMixin {
public:
    virtual ~AuthorizationEventsBlocMixin() = default;

    static void emitSignIn(qint64 orvoId, bool isFirstRun);
    static void emitSignOut();
    static ReplayBroadcast<AuthorizationEventPtr>& bus();
    // Tests only: forget the held event.
    static void resetBusForTesting();

    // Cancels the previous subscription, then listens again (and so receives
    // the held event again).
    void subscribeAuthorization();
    void cancelAuthorizationSubscription();
    bool isSubscribedToAuthorization() const { return m_subscription.isActive(); }

    // The id of the signed-in user, or nullopt after a sign-out. Before any
    // event was ever sent it waits for the first one.
    Task<std::optional<qint64>> signedUserOrvoId();

protected:
    // Registers the cancellation as the host's close step.
    explicit AuthorizationEventsBlocMixin(StateHolderBase& host);

    virtual void onSignIn(const AuthorizationSignInEvent& event) { (void)event; }
    virtual void onSignOut() {}

private:
    void handleAuthorizationStream(const AuthorizationEventPtr& event);

    Subscription m_subscription;
};

} // namespace orvo
