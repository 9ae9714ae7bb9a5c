/*
 * Carries sign-in and sign-out from static emitters to state holders over one process-wide bus.
 * Events for a subscribed holder pass through `handleAuthorizationStream`, which picks the virtual
 * hook by the event's dynamic type. `signedUserOrvoId` goes round the hooks and listens on the bus
 * with a short-lived subscription of its own.
 */
#include "foundation/auth/authorization_events.h"

#include "foundation/async/completion.h"
#include "foundation/errors/error_text.h"
#include "foundation/log/app_log.h"

namespace orvo {
namespace {
// A sign-out carries no data, so one shared instance serves every emit; since events compare by
// identity, two sign-outs are equal.
const AuthorizationEventPtr& signOutEvent() {
    static const AuthorizationEventPtr event = std::make_shared<AuthorizationSignOutEvent>();
    return event;
}
} // namespace

ReplayBroadcast<AuthorizationEventPtr>& AuthorizationEventsBlocMixin::bus() {
    static ReplayBroadcast<AuthorizationEventPtr> bus;
    return bus;
}

void AuthorizationEventsBlocMixin::resetBusForTesting() {
    bus().resetForTesting();
}

void AuthorizationEventsBlocMixin::emitSignIn(qint64 orvoId, bool isFirstRun) {
    AppLog::info(QStringLiteral("Authorization (~>) \"sign-in\" emitted for (") + QString::number(orvoId) +
                 QLatin1Char(')'));
    bus().add(std::make_shared<AuthorizationSignInEvent>(orvoId, isFirstRun));
}

void AuthorizationEventsBlocMixin::emitSignOut() {
    AppLog::info(QStringLiteral("Authorization (<~) \"sign-out\" emitted"));
    bus().add(signOutEvent());
}

AuthorizationEventsBlocMixin::AuthorizationEventsBlocMixin(StateHolderBase& host) {
    // The step captures `this`, so the mixin must still exist when the host closes; in
    // `SensitiveCubit` both are bases of one object.
    MixinHost::addCloseStep(host, [this] { cancelAuthorizationSubscription(); });
}

void AuthorizationEventsBlocMixin::subscribeAuthorization() {
    cancelAuthorizationSubscription();
    m_subscription =
        bus().listen([this](const AuthorizationEventPtr& event) { handleAuthorizationStream(event); });
}

void AuthorizationEventsBlocMixin::cancelAuthorizationSubscription() {
    m_subscription.cancel();
}

void AuthorizationEventsBlocMixin::handleAuthorizationStream(const AuthorizationEventPtr& event) {
    // A null event fails both casts and reaches the last branch, which therefore tests it before
    // dereferencing.
    if (const auto* signIn = dynamic_cast<const AuthorizationSignInEvent*>(event.get())) {
        onSignIn(*signIn);
    } else if (dynamic_cast<const AuthorizationSignOutEvent*>(event.get())) {
        onSignOut();
    } else {
        AppLog::warn(QStringLiteral("Unrecognized event ") +
                     (event ? typeNameOf(*event) : QStringLiteral("Null")));
    }
}

Task<std::optional<qint64>> AuthorizationEventsBlocMixin::signedUserOrvoId() {
    Completion<std::optional<qint64>> first;
    // The listener completes its own copy of `first`, and the local subscription ends with the
    // coroutine.
    Subscription subscription = bus().listen([first](const AuthorizationEventPtr& event) mutable {
        const auto* signIn = dynamic_cast<const AuthorizationSignInEvent*>(event.get());
        first.complete(signIn ? std::optional<qint64>(signIn->orvoId) : std::nullopt);
    });
    auto orvoId = co_await first;
    co_return orvoId;
}

} // namespace orvo
