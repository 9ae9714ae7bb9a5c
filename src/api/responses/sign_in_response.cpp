/*
 * Reads a sign-in reply into a record and writes the record back as a map or JSON text under the
 * same top-level keys. Tokens and user are required on reading, while the host and the upgrade
 * policy may be missing.
 */
#include "api/responses/sign_in_response.h"

namespace orvo {

SignInResponse SignInResponse::fromMap(const Json& data) {
    SignInResponse response;
    response.appHost = json::optionalString(data, "app_host");
    response.accessToken = json::requireString(data, "access_token");
    response.refreshToken = json::requireString(data, "refresh_token");
    response.user = OrvoUser::fromMap(json::requireObject(data, "user"));
    // Without a policy the record keeps its default-constructed one.
    if (const Json* policy = json::optionalObject(data, "app_upgrade_policy")) {
        response.appUpgradePolicy = AppUpgradePolicy::fromMap(*policy);
    }
    return response;
}

Json SignInResponse::toMap() const {
    // The policy is written even when the reply had none, then with its default values; an absent
    // new version becomes null.
    Json map{
        {"access_token", accessToken.toStdString()},
        {"refresh_token", refreshToken.toStdString()},
        {"user", user.toMap()},
        {"app_upgrade_policy",
         {{"status", toWire(appUpgradePolicy.status).toStdString()},
          {"new_version", appUpgradePolicy.newVersion ? Json(*appUpgradePolicy.newVersion) : Json(nullptr)},
          {"notice", json::str(appUpgradePolicy.notice)},
          {"link_to_new_version", json::str(appUpgradePolicy.downloadLink)}}}};
    // The key is left out when no host is set, so an absent host stays absent after a round trip.
    if (appHost) {
        map["app_host"] = appHost->toStdString();
    }
    return map;
}

QString SignInResponse::toJson() const {
    return json::dump(toMap());
}

} // namespace orvo
