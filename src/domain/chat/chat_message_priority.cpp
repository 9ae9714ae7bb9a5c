/*
 * Converts message priorities to names and wire strings, and parses wire strings back, using two
 * tables in enum order. Parsing is strict: a text outside the wire table raises an error and gives
 * no default.
 */
#include "domain/chat/chat_message_priority.h"

#include "domain/values/enum_names.h"
#include "foundation/errors/argument_error.h"

namespace orvo {
namespace {

constexpr enum_names::Table<5> kChatMessagePriorityNames{"unknown", "normal", "forYouInformation",
                                                         "asSoonAsPossible", "urgent"};
// "asap" is at index 3 and so stands for asSoonAsPossible; both tables have to grow together with
// the enum.
constexpr enum_names::Table<5> kChatMessagePriorityWire{"", "normal", "fyi", "asap", "urgent"};

} // namespace

QString toWire(ChatMessagePriority priority) {
    return enum_names::name(kChatMessagePriorityWire, priority);
}

QString toName(ChatMessagePriority priority) {
    return enum_names::name(kChatMessagePriorityNames, priority);
}

QString toString(ChatMessagePriority priority) {
    return enum_names::qualified("ChatMessagePriority", kChatMessagePriorityNames, priority);
}

// An empty text is not an error: it matches index 0 and gives unknown.
ChatMessagePriority chatMessagePriorityFrom(const QString& text) {
    if (const auto priority = enum_names::find<ChatMessagePriority>(kChatMessagePriorityWire, text)) {
        return *priority;
    }
    throw ArgumentError(QStringLiteral("Could not convert \"") + text +
                        QStringLiteral("\" to ChatMessagePriority"));
}

} // namespace orvo
