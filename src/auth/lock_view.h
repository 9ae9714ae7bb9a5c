#pragma once

#include "foundation/async/subscription.h"

#include <QString>

#include <functional>

namespace orvo {

// The lock types live in their own namespace: the shell has a LockStatus of its own
// (its view of this one), and the composition root's adapter sees both.
namespace lock {

// What stands between the user and the home screen.
enum class LockStatus {
    initial,
    createPin,
    updatePin,
    lockedWithPin,
    lockedWithPassword,
    unlocked,
    failure,
    firstRun
};

// The home screen may be shown under the lock screens.
inline bool isPushHomeAllowed(LockStatus status) {
    return status == LockStatus::unlocked || status == LockStatus::createPin ||
           status == LockStatus::updatePin || status == LockStatus::firstRun;
}

QString toName(LockStatus status);

} // namespace lock

class LockBloc;

// What a view of the lock decision needs, without the auth layer's other types (the
// shell has enumerations of the same names).
struct LockView {
    std::function<lock::LockStatus()> current;
    std::function<Subscription(std::function<void(lock::LockStatus)>)> listen;
    std::function<void()> considerLockState;
};

LockView lockViewOf(LockBloc& bloc);

} // namespace orvo
