#pragma once

#include "domain/json/json.h"

#include <QString>

#include <optional>

namespace orvo {

// The organisation's feature switches; an absent or null switch is off.
struct FeaturesInfo {
    bool emrIntegration = false;
    bool faxIntegration = false;
    bool oncallGroups = false;
    bool kiteworksIntegration = false;
    bool careChannels = false;
    bool fillAndSign = false;
    bool visitPath = false;
    bool videoCalls = false;
    bool barcodeScanning = false;
    bool ombrixChat = false;
    bool pellaryArchive = false;

    bool operator==(const FeaturesInfo&) const = default;

    static FeaturesInfo fromMap(const Json& map);
    Json toMap() const; // the eleven keys in their fixed order
    QString toJson() const;
};

// The reply of "/ami_orvo_user", read from its top level.
struct ConfigData {
    QString appRole;
    std::optional<QString> appHost;
    std::optional<QString> avatarLogoUrl;
    std::optional<QString> brandLogoUrl;
    std::optional<QString> primaryColor;
    std::optional<QString> secondaryColor;
    std::optional<FeaturesInfo> featuresInfo; // none when the key is absent

    bool operator==(const ConfigData&) const = default;

    // Throws JsonReadError without "app_role".
    static ConfigData fromMap(const Json& map);
    // "app_role", the logos and colours, then "app_host" and "featuresInfo"
    // only when set.
    Json toMap() const;
    QString toJson() const;
};

} // namespace orvo
