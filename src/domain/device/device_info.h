#pragma once

#include "domain/json/json.h"

#include <QString>

#include <optional>

namespace orvo {

// The identity of this installation, sent with requests and stored as JSON
// text. Keys are the field names.
struct DeviceInfo {
    QString deviceId;   // the installation's UUID
    QString deviceName; // the computer name, URI-encoded
    std::optional<QString> model;
    QString deviceOs;
    QString deviceOsVersion;
    QString deviceAppVersion; // "<version> (<build>)"
    QString bundleId;
    QString appVersion;
    QString appBuild;
    bool isPhysicalDevice = true;
    QString brand; // an absent brand reads and writes as the empty text

    bool operator==(const DeviceInfo&) const = default;

    // Requires every key but "model" and "brand".
    static DeviceInfo fromMap(const Json& map);
    Json toMap() const;
    // Fails with JsonReadError on a text that is not a JSON map.
    static DeviceInfo fromJson(const QString& text);
    QString toJson() const;
};

} // namespace orvo
