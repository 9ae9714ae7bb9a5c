/*
 * Translates the auth layer's lock status into the shell's separate enum, both for a single read
 * and for a subscription. current() and listen() share toShell(), so a status polled and the same
 * status delivered map alike.
 */
#include "app/lock_state_adapter.h"

namespace orvo {

LockStatus LockStateAdapter::toShell(lock::LockStatus status) {
    switch (status) {
    case lock::LockStatus::initial:
        return LockStatus::initial;
    case lock::LockStatus::createPin:
        return LockStatus::createPin;
    case lock::LockStatus::updatePin:
        return LockStatus::updatePin;
    case lock::LockStatus::lockedWithPin:
        return LockStatus::lockedWithPin;
    case lock::LockStatus::lockedWithPassword:
        return LockStatus::lockedWithPassword;
    case lock::LockStatus::unlocked:
        return LockStatus::unlocked;
    case lock::LockStatus::failure:
        return LockStatus::failure;
    case lock::LockStatus::firstRun:
        return LockStatus::firstRun;
    }
    // Reached only by a value outside the listed enumerators, which then counts as initial.
    return LockStatus::initial;
}

LockStatus LockStateAdapter::current() const {
    return toShell(m_view.current());
}

Subscription LockStateAdapter::listen(std::function<void(LockStatus)> listener) {
    return m_view.listen(
        [listener = std::move(listener)](lock::LockStatus status) { listener(toShell(status)); });
}

void LockStateAdapter::considerLockState() {
    m_view.considerLockState();
}

} // namespace orvo
