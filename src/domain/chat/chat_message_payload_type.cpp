/*
 * Converts payload types to names and wire strings, and wire strings back to types. Two tables run
 * parallel to the enum, one for each kind of text.
 */
#include "domain/chat/chat_message_payload_type.h"

#include "domain/values/enum_names.h"

namespace orvo {
namespace {

constexpr enum_names::Table<7> kChatMessagePayloadTypeNames{
    "none", "unknown", "contact", "location", "quotedMessage", "audio", "unprocessedMessage"};
// Position decides the meaning: "audio_message" is at index 5, which is audio. An entry out of
// place would change how messages are read.
constexpr enum_names::Table<7> kWire{
    "", "", "contact", "location", "quoted_message", "audio_message", "unprocessed_message"};

} // namespace

QString toWire(ChatMessagePayloadType type) {
    return enum_names::name(kWire, type);
}

QString toName(ChatMessagePayloadType type) {
    return enum_names::name(kChatMessagePayloadTypeNames, type);
}

QString toString(ChatMessagePayloadType type) {
    return enum_names::qualified("ChatMessagePayloadType", kChatMessagePayloadTypeNames, type);
}

std::optional<ChatMessagePayloadType> chatMessagePayloadTypeFrom(const std::optional<QString>& text) {
    // Absent and empty text stay distinct: nullopt for the first, none for the second.
    if (!text) {
        return std::nullopt;
    }
    // The first match wins, so "" reads as none, never as unknown.
    return enum_names::find<ChatMessagePayloadType>(kWire, *text);
}

} // namespace orvo
