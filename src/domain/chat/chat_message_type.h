#pragma once

#include <QString>

#include <optional>

namespace orvo {

// A regular message, or a conversation event whose text is the JSON
// description of a membership change. Stored by index: never reorder.
enum class ChatMessageType {
    unknown, // "" (never produced by the parser)
    regular, // "" (absent on the wire)
    event,   // "event"
};

QString toWire(ChatMessageType type);
QString toName(ChatMessageType type);
QString toString(ChatMessageType type);

// An absent or empty text gives regular, "event" gives event; any other text
// throws ArgumentError ("Could not convert "<text>" to ChatMessageType").
ChatMessageType chatMessageTypeFrom(const std::optional<QString>& text);

} // namespace orvo
