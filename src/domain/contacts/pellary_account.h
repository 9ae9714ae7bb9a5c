#pragma once

#include "domain/json/json.h"

#include <QString>

#include <optional>

namespace orvo {

// A cloud-storage account the user may upload to. Map and stored JSON keys
// "orvo_id", "sip_uri", "email", "manager".
struct PellaryAccount {
    qint64 orvoId = 0;
    QString sipUri;
    QString email;
    bool manager = false;

    bool operator==(const PellaryAccount&) const = default;

    // A null map gives no record; "orvo_id" may be an integer or its text.
    static std::optional<PellaryAccount> fromMap(const Json& map);
    Json toMap() const;
    static std::optional<PellaryAccount> fromJson(const QString& text);
    QString toJson() const;
};

} // namespace orvo
