/*
 * Turns the server's upgrade reply into an AppUpgradePolicy and gives that policy a readable text.
 * Only the status has to be present; the other values stay unset when absent.
 */
#include "domain/device/app_upgrade_policy.h"

namespace orvo {

AppUpgradePolicy AppUpgradePolicy::fromMap(const Json& map) {
    AppUpgradePolicy policy;
    policy.status = appSupportStatusFromWire(json::requireString(map, "status"));
    policy.newVersion = json::optionalInt(map, "new_version");
    policy.notice = json::optionalString(map, "notice");
    policy.downloadLink = json::optionalString(map, "link_to_new_version");
    return policy;
}

QString AppUpgradePolicy::toString() const {
    const QString null = QStringLiteral("null");
    // All values go into one arg call, so a notice that itself contains %4 is not substituted
    // again.
    return QStringLiteral("AppUpgradePolicy(status: %1, newVersion: %2, notice: %3, downloadLink: %4)")
        .arg(toName(status), newVersion ? QString::number(*newVersion) : null, notice.value_or(null),
             downloadLink.value_or(null));
}

} // namespace orvo
