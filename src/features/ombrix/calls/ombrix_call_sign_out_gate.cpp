#include "features/ombrix/calls/ombrix_call_sign_out_gate.h"

#include "features/ombrix/calls/ombrix_video_call_cubit.h"
#include "features/ombrix/ombrix_auth_cubit.h"
#include "foundation/async/detached.h"
#include "foundation/auth/authorization_events.h"

#include <QPointer>

namespace orvo {

OmbrixCallSignOutGate::OmbrixCallSignOutGate(OmbrixAuthCubit& auth, OmbrixVideoCallCubit& video)
    : m_auth(auth)
    , m_video(video) {
    m_auth.cancelAuthorizationSubscription();
    m_events = AuthorizationEventsBlocMixin::bus().listen([this](const AuthorizationEventPtr& event) {
        // Handed back after the last sign-out, the session's holder would hear this event on its
        // own; this listener came first and keeps it waiting for the call.
        m_auth.cancelAuthorizationSubscription();
        if (!dynamic_cast<const AuthorizationSignOutEvent*>(event.get())) {
            return;
        }
        m_auth.holdSignOut();
        runDetached(
            [](Completion<> ended, QPointer<QObject> alive, OmbrixAuthCubit* auth) -> Task<> {
                co_await ended;
                if (alive) {
                    // The bus may hold a later sign-in by now: the sign-out is ended here, and
                    // listening again only hands over what came after it.
                    auth->signOut();
                    auth->subscribeAuthorization();
                }
            }(m_video.endForSignOut(), &m_lifetime, &m_auth),
            QStringLiteral("Ending the agent's session after its call failed"));
    });
}

OmbrixCallSignOutGate::~OmbrixCallSignOutGate() = default;

} // namespace orvo
