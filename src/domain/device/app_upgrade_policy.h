#pragma once

#include "domain/device/app_support_status.h"
#include "domain/json/json.h"

#include <QString>

#include <optional>

namespace orvo {

// What the server says about the running version. The default is the policy
// of a reply that carries none: status ok and nothing else.
struct AppUpgradePolicy {
    AppSupportStatus status = AppSupportStatus::ok;
    std::optional<qint64> newVersion;
    std::optional<QString> notice;       // a message to show
    std::optional<QString> downloadLink; // where the new installer is

    bool operator==(const AppUpgradePolicy&) const = default;

    // "status" (required text), "new_version", "notice", "link_to_new_version".
    static AppUpgradePolicy fromMap(const Json& map);
    QString toString() const;
};

} // namespace orvo
