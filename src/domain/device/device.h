#pragma once

#include "domain/device/device_lock_state.h"
#include "domain/json/json.h"

#include <QString>

#include <optional>

namespace orvo {

// One of the user's registered devices as the devices endpoint lists it.
struct Device {
    std::optional<QString> id; // the device's id on the server
    QString deviceUuid;        // the installation's UUID
    QString displayName;
    QString appVersion;
    std::optional<QString> osVersion;
    std::optional<QString> applicationType;
    std::optional<qint64> lastLoginTs; // time of the last sign-in, as the server sends it
    DeviceLockState status = DeviceLockState::unlocked;
    bool lockAllowed = false; // the user may lock this device remotely

    bool operator==(const Device&) const = default;

    // A JSON:API resource: "id" from the resource, the rest from "attributes"
    // (or from the map itself when it has none).
    static Device fromMap(const Json& map);
    // Only the lock state can change (the devices screen marks a device locked).
    Device copyWith(std::optional<DeviceLockState> status = std::nullopt) const;
};

} // namespace orvo
