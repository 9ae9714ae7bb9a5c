#include "domain/chat/chat_message_priority.h"

#include "domain/values/enum_names.h"
#include "foundation/errors/argument_error.h"

namespace orvo {
namespace {

constexpr enum_names::Table<5> kNames{"unknown", "normal", "forYouInformation", "asSoonAsPossible", "urgent"};
constexpr enum_names::Table<5> kWire{"", "normal", "fyi", "asap", "urgent"};

} // namespace

QString toWire(ChatMessagePriority priority) {
    return enum_names::name(kWire, priority);
}

QString toName(ChatMessagePriority priority) {
    return enum_names::name(kNames, priority);
}

QString toString(ChatMessagePriority priority) {
    return enum_names::qualified("ChatMessagePriority", kNames, priority);
}

ChatMessagePriority chatMessagePriorityFrom(const QString& text) {
    if (const auto priority = enum_names::find<ChatMessagePriority>(kWire, text)) {
        return *priority;
    }
    throw ArgumentError(QStringLiteral("Could not convert \"") + text +
                        QStringLiteral("\" to ChatMessagePriority"));
}

} // namespace orvo
