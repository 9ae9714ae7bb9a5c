#pragma once

#include "domain/contacts/orvo_user.h"
#include "domain/device/app_upgrade_policy.h"
#include "domain/json/json.h"

#include <QString>

#include <optional>

namespace orvo {

// The reply of "/sign_in" and "/verify_identifier", read from its "data".
struct SignInResponse {
    std::optional<QString> appHost; // absent or empty: no redirect
    QString accessToken;
    QString refreshToken;
    OrvoUser user;
    AppUpgradePolicy appUpgradePolicy; // status ok when the reply has none

    // Throws JsonReadError without "access_token", "refresh_token" or "user",
    // or with an "app_upgrade_policy" that is not a map.
    static SignInResponse fromMap(const Json& data);
    // "access_token", "refresh_token", "user", "app_upgrade_policy" and, when
    // set, "app_host". Holds the tokens: never log it.
    Json toMap() const;
    QString toJson() const;
};

} // namespace orvo
