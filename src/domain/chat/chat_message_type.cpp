/*
 * Converts the message type to its wire text and its name through positional tables, and parses
 * the wire text back with explicit comparisons.
 */
#include "domain/chat/chat_message_type.h"

#include "domain/values/enum_names.h"
#include "foundation/errors/argument_error.h"

namespace orvo {
namespace {

constexpr enum_names::Table<3> kTypeNames{"unknown", "regular", "event"};
// unknown and regular share the empty text, so the wire cannot tell them apart: unknown written
// out is read back as regular.
constexpr enum_names::Table<3> kTypeWire{"", "", "event"};

} // namespace

QString toWire(ChatMessageType type) {
    return enum_names::name(kTypeWire, type);
}

QString toName(ChatMessageType type) {
    return enum_names::name(kTypeNames, type);
}

QString toString(ChatMessageType type) {
    return enum_names::qualified("ChatMessageType", kTypeNames, type);
}

ChatMessageType chatMessageTypeFrom(const std::optional<QString>& text) {
    if (!text || text->isEmpty()) {
        return ChatMessageType::regular;
    }
    if (*text == QLatin1String("event")) {
        return ChatMessageType::event;
    }
    throw ArgumentError(QStringLiteral("Could not convert \"") + *text +
                        QStringLiteral("\" to ChatMessageType"));
}

} // namespace orvo
