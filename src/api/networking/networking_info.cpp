/*
 * Turns a networking snapshot into JSON with its tokens in the clear, and into log text from a
 * copy of that JSON with the present tokens masked.
 */
#include "api/networking/networking_info.h"

namespace orvo {

Json NetworkingInfo::toMap() const {
    return Json{{"baseUrl", baseUrl.toStdString()},
                {"deviceInfo", deviceInfo.toMap()},
                {"accessToken", json::str(accessToken)},
                {"refreshToken", json::str(refreshToken)}};
}

QString NetworkingInfo::toString() const {
    Json map = toMap();
    for (const char* key : {"accessToken", "refreshToken"}) {
        if (!map[key].is_null()) {
            map[key] = "<SECRET>";
        }
    }
    return json::dump(map);
}

} // namespace orvo
