#pragma once

#include "foundation/async/subscription.h"

#include <QObject>

namespace orvo {

class OmbrixAuthCubit;
class OmbrixVideoCallCubit;

// At sign-out the agent's running video call posts its end notice and leaves the room before the
// service session goes: the session's holder hears of a sign-out from here, once the call ended
// (bounded by the call's sign-out bound), instead of from the authorization bus directly. Lives
// as long as both holders.
class OmbrixCallSignOutGate {
public:
    OmbrixCallSignOutGate(OmbrixAuthCubit& auth, OmbrixVideoCallCubit& video);
    ~OmbrixCallSignOutGate();
    OmbrixCallSignOutGate(const OmbrixCallSignOutGate&) = delete;
    OmbrixCallSignOutGate& operator=(const OmbrixCallSignOutGate&) = delete;

private:
    OmbrixAuthCubit& m_auth;
    OmbrixVideoCallCubit& m_video;
    Subscription m_events;
    // Gone first with the gate: a call that ends later hands nothing to the session's holder.
    QObject m_lifetime;
};

} // namespace orvo
