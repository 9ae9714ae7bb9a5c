#pragma once

#include "foundation/async/subscription.h"

#include <memory>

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
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace orvo
