#pragma once

#include <QString>

#include <optional>

namespace orvo {

// The kind of structured payload a message carries beside its text. Stored by
// index: never reorder.
enum class ChatMessagePayloadType {
    none,               // ""
    unknown,            // "" as well, so it reads back as none
    contact,            // "contact"
    location,           // "location"
    quotedMessage,      // "quoted_message"
    audio,              // "audio_message"
    unprocessedMessage, // "unprocessed_message"
};

QString toWire(ChatMessagePayloadType type);
QString toName(ChatMessagePayloadType type);
QString toString(ChatMessagePayloadType type);

// Parses a wire string: "" gives none; an absent or unknown text gives nullopt.
std::optional<ChatMessagePayloadType> chatMessagePayloadTypeFrom(const std::optional<QString>& text);

} // namespace orvo
