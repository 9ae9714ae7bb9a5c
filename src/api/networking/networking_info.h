#pragma once

#include "domain/device/device_info.h"
#include "domain/json/json.h"

#include <QString>

#include <optional>

namespace orvo {

// An immutable snapshot of a Networking instance.
struct NetworkingInfo {
    QString baseUrl;
    DeviceInfo deviceInfo;
    std::optional<QString> accessToken;
    std::optional<QString> refreshToken;

    // {"baseUrl", "deviceInfo", "accessToken", "refreshToken"}
    Json toMap() const;
    // The JSON text of the map with every present token as "<SECRET>": what
    // log lines show for a client.
    QString toString() const;
};

} // namespace orvo
