#pragma once

#include "domain/json/json.h"

#include <QString>

#include <optional>

namespace orvo {

// The user's call-escalation settings, read from and written to the server.
struct EscalatedCallNotify {
    QString escalationNumber; // where escalated calls go
    bool escalateWeekends = false;
    bool escalateWeeknights = false;
    bool escalateWeekdays = false;

    bool operator==(const EscalatedCallNotify&) const = default;

    // All four keys are required.
    static EscalatedCallNotify fromMap(const Json& map);
    // The body of the update request.
    Json toMap() const;
    // An absent text gives no record; a text that is not a JSON map fails.
    static std::optional<EscalatedCallNotify> fromJson(const std::optional<QString>& text);
    QString toJson() const;
};

} // namespace orvo
