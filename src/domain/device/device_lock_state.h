#pragma once

#include <QString>

namespace orvo {

// Remote lock state of a device. Stored as its text, never by index.
enum class DeviceLockState { locked, unlocked, locking, unlocking };

// The text of a lock state is its name.
QString toWire(DeviceLockState state);
QString toName(DeviceLockState state);
// "locked", "unlocked" and "locking" give that value (exact match); any other
// text is unlocking.
DeviceLockState deviceLockStateFromWire(const QString& text);

// Remote wipe state of this device.
enum class DeviceWipeState { none, wiping };

QString toWire(DeviceWipeState state);
QString toName(DeviceWipeState state);
// "wiping" is wiping; anything else none.
DeviceWipeState deviceWipeStateFromWire(const QString& text);

} // namespace orvo
