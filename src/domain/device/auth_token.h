#pragma once

#include "domain/json/json.h"

#include <QString>

namespace orvo {

// The bearer tokens of the REST API. Both values are secrets: this record has
// no text form, and neither value may reach a log line.
struct AuthToken {
    QString accessToken;
    QString refreshToken;

    bool operator==(const AuthToken&) const = default;

    // The "data" map of a sign-in or renewal response: "access_token",
    // "refresh_token" (both required).
    static AuthToken fromResponseMap(const Json& data);
    // The stored authorization record: "accessToken", "refreshToken" (both required).
    static AuthToken fromMap(const Json& map);
    // The body of a renewal request.
    Json toRequestMap() const;
};

} // namespace orvo
