#pragma once

#include "domain/device/device_lock_state.h"
#include "domain/json/json.h"

#include <QString>

#include <optional>

namespace orvo {

// The remote lock and wipe state of this device, from "data"."attributes" of
// "/device_status" and "/devices/status".
struct GetDeviceStatusResponse {
    // Absent when the server sent a lock state this client does not know: the
    // caller keeps the state it has (an unknown text must not unlock).
    std::optional<DeviceLockState> lockState;
    QString lockStateText; // as the server sent it
    DeviceWipeState wipeState = DeviceWipeState::none;
    bool batterySave = false;
    qint64 logLevel = 0;
    bool logDatabaseEnabled = false;
    std::optional<QString> installerUrl;

    bool operator==(const GetDeviceStatusResponse&) const = default;

    // Reads the attributes map; "device_uuid" must be a text and is dropped.
    static GetDeviceStatusResponse fromMap(const Json& attributes);
    // "DeviceStatus { lockState: locked; wipeState: none; ... ; }"
    QString toString() const;
};

} // namespace orvo
