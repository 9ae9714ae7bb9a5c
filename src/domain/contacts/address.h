#pragma once

#include "domain/json/json.h"

#include <QString>

#include <optional>

namespace orvo {

// A postal address. Map and stored JSON keys "address", "city", "state", "zip",
// each a required string.
struct Address {
    QString address;
    QString city;
    QString state;
    QString zip;

    bool operator==(const Address&) const = default;

    // A null map gives no record.
    static std::optional<Address> fromMap(const Json& map);
    Json toMap() const;
    static std::optional<Address> fromJson(const QString& text);
    QString toJson() const;
};

} // namespace orvo
