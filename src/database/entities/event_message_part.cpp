/*
 * Maps each piece of a membership event sentence to the key of its translation. The result is a
 * lookup key, not text to show, and a new enumerator needs a case here as well as a higher
 * kEventMessagePartCount.
 */
#include "database/entities/event_message_part.h"

namespace orvo {

QString translationKey(EventMessagePart part) {
    switch (part) {
    case EventMessagePart::youHave:
        return QStringLiteral("message.event_message.you_have");
    case EventMessagePart::yourself:
        return QStringLiteral("message.event_message.yourself");
    case EventMessagePart::oneself:
        return QStringLiteral("message.event_message.oneself");
    case EventMessagePart::you:
        return QStringLiteral("message.event_message.you");
    case EventMessagePart::has:
        return QStringLiteral("message.event_message.has");
    case EventMessagePart::toConversation:
        return QStringLiteral("message.event_message.to_conversation");
    case EventMessagePart::toGroup:
        return QStringLiteral("message.event_message.to_group");
    case EventMessagePart::added:
        return QStringLiteral("message.event_message.added");
    case EventMessagePart::removed:
        return QStringLiteral("message.event_message.removed");
    case EventMessagePart::and_:
        return QStringLiteral("message.event_message.and");
    case EventMessagePart::fromGroup:
        return QStringLiteral("message.event_message.from_group");
    case EventMessagePart::unknown:
        return QStringLiteral("label.unknown");
    case EventMessagePart::generationFailed:
        return QStringLiteral("message.event_message.generation_failed");
    }
    // Reached only by a value that matches no enumerator, such as one cast from an integer; the
    // result is then a null string. Without a default label, compilers can warn when an enumerator
    // has no case.
    return {};
}

} // namespace orvo
