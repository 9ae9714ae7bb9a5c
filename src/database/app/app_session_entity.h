#pragma once

#include "domain/contacts/sip_info.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace orvo {

// One online sign-in or token renewal: one row of app_sessions. The tokens are
// secrets (memory and the encrypted app database only), so no text form.
struct AppSessionEntity {
    std::optional<std::int64_t> id;
    QString deviceId;
    QString deviceOs;
    QString deviceOsVersion;
    QString deviceAppVersion;
    QString bundleId;
    QString accessToken;
    QString refreshToken;
    std::int64_t userOrvoId = 0;
    bool loggedOut = false;
    std::optional<SipInfo> sipInfo;

    bool operator==(const AppSessionEntity&) const = default;

    // Absent arguments keep their field, so `sipInfo` cannot be cleared here.
    AppSessionEntity copyWith(std::optional<std::int64_t> id = std::nullopt,
                              std::optional<bool> loggedOut = std::nullopt,
                              std::optional<SipInfo> sipInfo = std::nullopt) const {
        AppSessionEntity copy = *this;
        if (id) {
            copy.id = id;
        }
        if (loggedOut) {
            copy.loggedOut = *loggedOut;
        }
        if (sipInfo) {
            copy.sipInfo = std::move(sipInfo);
        }
        return copy;
    }
};

} // namespace orvo
