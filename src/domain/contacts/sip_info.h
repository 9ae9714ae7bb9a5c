#pragma once

#include "domain/json/json.h"

#include <QString>

#include <optional>

namespace orvo {

// The SIP server settings kept for a session. Map and stored JSON keys "port",
// "transport", "url", all required.
struct SipInfo {
    qint64 port = 0;
    QString transport;
    QString url;

    bool operator==(const SipInfo&) const = default;

    // A null map gives no record.
    static std::optional<SipInfo> fromMap(const Json& map);
    Json toMap() const;
    static std::optional<SipInfo> fromJson(const QString& text);
    QString toJson() const;
};

} // namespace orvo
