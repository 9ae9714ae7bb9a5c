#pragma once

#include "domain/json/json.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace orvo {

// A change of one conversation's server-side flags (an absent flag means
// "unchanged"), or one entry of the server's list of conversation flags.
struct ConversationStatusesUpdate {
    QString uuid;
    std::optional<bool> muted;
    std::optional<bool> starred;
    std::optional<bool> archived;
    std::optional<bool> deleted;
    // When the server last deleted the conversation (local time).
    std::optional<QDateTime> lastDeleteTimestamp;

    bool operator==(const ConversationStatusesUpdate&) const = default;

    // One entry of the server's flag list, read from its "attributes": an absent
    // flag reads as false; a missing or non-integer "last_delete_timestamp"
    // gives no time.
    static ConversationStatusesUpdate fromMap(const Json& map);
    // The update request body: "uuid" and each of "muted", "starred", "archived"
    // that is set. "deleted" and the time are never sent.
    Json toMap() const;
};

} // namespace orvo
