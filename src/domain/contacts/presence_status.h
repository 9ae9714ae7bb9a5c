#pragma once

#include <QString>

#include <optional>
#include <source_location>

namespace orvo {

// A user's presence. Stored by index: never reorder; the wire string is the
// value's name.
enum class PresenceStatus {
    online,
    away,
    dnd,
    offline,
};

QString toWire(PresenceStatus status);
QString toName(PresenceStatus status);
QString toString(PresenceStatus status);

// Parses the value name (exact, case-sensitive). An absent text gives offline;
// an unknown text is logged as an error and gives offline. Never throws.
PresenceStatus presenceStatusFrom(const std::optional<QString>& text,
                                  std::source_location caller = std::source_location::current());

} // namespace orvo
