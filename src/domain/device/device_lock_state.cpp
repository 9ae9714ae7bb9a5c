/*
 * Maps the lock and wipe states to their texts and back. Writing looks the name up by enum value,
 * while reading compares texts exactly and falls back to one fixed state.
 */
#include "domain/device/device_lock_state.h"

#include <array>

namespace orvo {
namespace {

// Indexed by enum value, so the order must match DeviceLockState; a value beyond the table makes
// at throw std::out_of_range.
constexpr std::array<const char*, 4> kLockNames{"locked", "unlocked", "locking", "unlocking"};
constexpr std::array<const char*, 2> kWipeNames{"none", "wiping"};

} // namespace

QString toWire(DeviceLockState state) {
    return QString::fromLatin1(kLockNames.at(static_cast<std::size_t>(state)));
}

QString toName(DeviceLockState state) {
    return toWire(state);
}

DeviceLockState deviceLockStateFromWire(const QString& text) {
    if (text == QLatin1String("locked")) {
        return DeviceLockState::locked;
    }
    if (text == QLatin1String("unlocked")) {
        return DeviceLockState::unlocked;
    }
    if (text == QLatin1String("locking")) {
        return DeviceLockState::locking;
    }
    // Reached by "unlocking" and by unknown text alike; "Locked" with a capital ends here too.
    return DeviceLockState::unlocking;
}

QString toWire(DeviceWipeState state) {
    return QString::fromLatin1(kWipeNames.at(static_cast<std::size_t>(state)));
}

QString toName(DeviceWipeState state) {
    return toWire(state);
}

DeviceWipeState deviceWipeStateFromWire(const QString& text) {
    return text == QLatin1String("wiping") ? DeviceWipeState::wiping : DeviceWipeState::none;
}

} // namespace orvo
