#pragma once

#include <QString>

namespace orvo {

// The sender's priority of a message. Stored by index: never reorder. The wire
// string travels in the SIP body, the "X-priority" header and quoted messages.
enum class ChatMessagePriority {
    unknown,           // ""
    normal,            // "normal"
    forYouInformation, // "fyi"
    asSoonAsPossible,  // "asap"
    urgent,            // "urgent"
};

QString toWire(ChatMessagePriority priority);
QString toName(ChatMessagePriority priority);
QString toString(ChatMessagePriority priority);

// Parses a wire string (exact, case-sensitive); throws ArgumentError
// ("Could not convert "<text>" to ChatMessagePriority") for any other text.
ChatMessagePriority chatMessagePriorityFrom(const QString& text);

} // namespace orvo
