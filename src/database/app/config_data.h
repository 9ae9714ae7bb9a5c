#pragma once

#include "domain/json/json.h"

#include <QString>

#include <optional>

namespace orvo {

// The feature switches of a configuration answer; a missing key is false.
struct FeaturesInfo {
    bool emrIntegration = false;
    bool faxIntegration = false;
    bool onCallGroups = false;
    bool kiteworksIntegration = false;
    bool careChannels = false;
    bool fillAndSign = false;
    bool visitPath = false;
    bool videoCalls = false;
    bool barcodeScanning = false;
    bool ombrixChat = false;
    bool pellaryMessageArchiving = false;

    bool operator==(const FeaturesInfo&) const = default;

    // Keys "emr_integration", "fax_integration", "oncall_groups",
    // "kiteworks_integration", "care_channels", "fill_and_sign", "visit_path",
    // "video_calls", "barcode_scanning", "ombrix_chat", "pellary_archive".
    static FeaturesInfo fromMap(const Json& map);
};

// The server's answer about a user's application configuration, as far as the
// stored configuration takes it.
struct ConfigData {
    QString appRole;
    std::optional<QString> appHost;
    std::optional<QString> avatarLogoUrl;
    std::optional<QString> brandLogoUrl;
    std::optional<QString> primaryColor;
    std::optional<QString> secondaryColor;
    std::optional<FeaturesInfo> featuresInfo;

    bool operator==(const ConfigData&) const = default;

    // "app_role" is required; the rest optional ("features_info" a map).
    static ConfigData fromMap(const Json& map);
};

} // namespace orvo
