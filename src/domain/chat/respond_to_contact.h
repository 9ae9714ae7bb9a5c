#pragma once

#include <QString>

#include <optional>

namespace orvo {

// The person a reply goes to when the user answers a message in a group.
struct RespondToContact {
    qint64 orvoId = 0; // the message sender's id
    std::optional<QString> senderName;

    bool operator==(const RespondToContact&) const = default;
};

} // namespace orvo
