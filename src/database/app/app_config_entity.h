#pragma once

#include "domain/config/config_data.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace orvo {

// A user's server-side application configuration, as the app database keeps it
// (one row of app_configs per user). Compared by value over every field.
struct AppConfigEntity {
    std::optional<std::int64_t> id;
    QString appRole;
    std::optional<QString> appHost;
    std::optional<QString> avatarLogoUrl;
    std::optional<QString> brandLogoUrl;
    std::optional<QString> primaryColor;
    std::optional<QString> secondaryColor;
    std::int64_t userOrvoId = 0;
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

    bool operator==(const AppConfigEntity&) const = default;

    // A copy with `id` replaced (kept when absent).
    AppConfigEntity copyWith(std::optional<std::optional<std::int64_t>> id = std::nullopt) const {
        AppConfigEntity copy = *this;
        if (id) {
            copy.id = *id;
        }
        return copy;
    }

    // Merges a server answer: `id` and `userOrvoId` stay; role and host come from
    // the answer (a missing host clears it); logos and colours where the answer has
    // them; every switch from "features_info" when the answer has it.
    AppConfigEntity copyWithConfigData(const ConfigData& data) const;
};

} // namespace orvo
