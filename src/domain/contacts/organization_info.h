#pragma once

#include "domain/json/json.h"

#include <QString>

#include <optional>

namespace orvo {

// An organization's address and identifier. Map and stored JSON keys
// "address", "city", "state", "zip", "npi".
struct OrganizationInfo {
    QString address;
    QString city;
    QString state;
    QString zip;
    std::optional<QString> npi;

    bool operator==(const OrganizationInfo&) const = default;

    // A null map gives no record. The address parts come from the object under
    // "business_address" when present, else from the top level; "npi" always
    // from the top level.
    static std::optional<OrganizationInfo> fromMap(const Json& map);
    Json toMap() const;
    static std::optional<OrganizationInfo> fromJson(const QString& text);
    QString toJson() const;
};

} // namespace orvo
