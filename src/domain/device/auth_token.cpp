/*
 * Converts the token pair between JSON and the record. Server maps use snake_case keys and the
 * stored record camelCase, so fromMap cannot read what toRequestMap writes.
 */
#include "domain/device/auth_token.h"

namespace orvo {

AuthToken AuthToken::fromResponseMap(const Json& data) {
    return {json::requireString(data, "access_token"), json::requireString(data, "refresh_token")};
}

AuthToken AuthToken::fromMap(const Json& map) {
    return {json::requireString(map, "accessToken"), json::requireString(map, "refreshToken")};
}

Json AuthToken::toRequestMap() const {
    Json map = Json::object();
    map["access_token"] = json::str(accessToken);
    map["refresh_token"] = json::str(refreshToken);
    return map;
}

} // namespace orvo
