/*
 * Builds a Device from one server resource and makes changed copies of it, leaving the source
 * untouched.
 */
#include "domain/device/device.h"

namespace orvo {

Device Device::fromMap(const Json& map) {
    const Json& attributes = json::resource(map);
    Device device;
    device.id = json::optionalString(map, "id");
    device.deviceUuid = json::requireString(attributes, "device_uuid");
    device.displayName = json::requireString(attributes, "display_name");
    device.appVersion = json::requireString(attributes, "app_version");
    device.osVersion = json::optionalString(attributes, "os_version");
    device.applicationType = json::optionalString(attributes, "application_type");
    device.lastLoginTs = json::optionalInt(attributes, "last_login_ts");
    // A status text other than locked, unlocked or locking is read as unlocking, whereas a missing
    // status fails the whole read.
    device.status = deviceLockStateFromWire(json::requireString(attributes, "status"));
    device.lockAllowed = json::requireBool(attributes, "lock_allowed");
    return device;
}

Device Device::copyWith(std::optional<DeviceLockState> newStatus) const {
    Device copy = *this;
    // Without a new state the copy equals the original.
    if (newStatus) {
        copy.status = *newStatus;
    }
    return copy;
}

} // namespace orvo
