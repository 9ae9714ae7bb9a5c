/*
 * Reads the JSON payloads of conversation-channel events into typed records and routes
 * notifications to handler hooks. The small readers at the top check presence and type and throw
 * JsonReadError naming the key, and the fromMap functions are built from them.
 * ConversationNotificationHandler picks the record by event kind, while ChatNotificationHandler
 * works on an already decoded protobuf message.
 */
#include "vcclient/conversation_events.h"

#include "foundation/errors/argument_error.h"

namespace orvo::vc {

namespace {

// The result refers into the map, so it must not outlive it. A key that is present with a null
// value passes here and is left to the caller's type check.
const Json& member(const Json& map, const char* key) {
    if (!map.is_object() || !map.contains(key)) {
        throw JsonReadError(QString::fromLatin1(key), QStringLiteral("missing"));
    }
    return map.at(key);
}

int intOf(const Json& map, const char* key) {
    const Json& value = member(map, key);
    // The range is checked at 64 bits before narrowing to int: 2147483647 is accepted, while
    // 2147483648 is refused instead of wrapping to a negative id.
    if (!value.is_number_integer() || value.get<std::int64_t>() < std::numeric_limits<int>::min() ||
        value.get<std::int64_t>() > std::numeric_limits<int>::max()) {
        throw JsonReadError(QString::fromLatin1(key), QStringLiteral("not an integer"));
    }
    return value.get<int>();
}

QDateTime timeOf(const Json& map, const char* key) {
    const Json& value = member(map, key);
    if (!value.is_string()) {
        throw JsonReadError(QString::fromLatin1(key), QStringLiteral("not text"));
    }
    // A time without an offset is read as local time. Text that does not parse gives an invalid
    // QDateTime, not an exception, hence the check that follows.
    const QDateTime time =
        QDateTime::fromString(QString::fromStdString(value.get<std::string>()), Qt::ISODateWithMs);
    if (!time.isValid()) {
        throw JsonReadError(QString::fromLatin1(key), QStringLiteral("not an ISO-8601 date and time"));
    }
    return time;
}

QString timeText(const QDateTime& time) {
    return time.toString(Qt::ISODateWithMs);
}

} // namespace

// These are the names used on the channel; OmbrixSocket compares them with incoming event names,
// so changing one stops that event from being recognised.
QString toValue(ConversationChannelEvent event) {
    switch (event) {
    case ConversationChannelEvent::markDelivered:
        return QStringLiteral("mark_delivered");
    case ConversationChannelEvent::markRead:
        return QStringLiteral("mark_read");
    case ConversationChannelEvent::isTyping:
        return QStringLiteral("is_typing");
    }
    // Reached only if the value is none of the enumerators. With no default case, a compiler can
    // warn when a new enumerator is left out.
    return {};
}

// Searches through toValue so that the names are written in one place. The match is exact and
// case-sensitive, and a new event must be added to this list to be found.
ConversationChannelEvent conversationChannelEventFromValue(const QString& value) {
    for (auto event : {ConversationChannelEvent::markDelivered, ConversationChannelEvent::markRead,
                       ConversationChannelEvent::isTyping}) {
        if (toValue(event) == value) {
            return event;
        }
    }
    throw ArgumentError(QStringLiteral("Unknown ConversationChannelEvents value: ") + value);
}

// Gives the qualified enumerator name for display; toValue gives the name used on the channel.
QString toString(ConversationChannelEvent event) {
    switch (event) {
    case ConversationChannelEvent::markDelivered:
        return QStringLiteral("ConversationChannelEvent.markDelivered");
    case ConversationChannelEvent::markRead:
        return QStringLiteral("ConversationChannelEvent.markRead");
    case ConversationChannelEvent::isTyping:
        return QStringLiteral("ConversationChannelEvent.isTyping");
    }
    return {};
}

MarkDeliveredEvent MarkDeliveredEvent::fromMap(const Json& map) {
    // Braced initialisers run left to right, so when several fields are bad the error names the
    // first in this order.
    return MarkDeliveredEvent{intOf(map, "user_id"), intOf(map, "message_id"), timeOf(map, "delivered_time")};
}

QString MarkDeliveredEvent::toString() const {
    return QStringLiteral("MarkDeliveredEvent{userId: %1, messageId: %2, deliveredTime: %3}")
        .arg(userId)
        .arg(messageId)
        .arg(timeText(deliveredTime));
}

MarkReadEvent MarkReadEvent::fromMap(const Json& map) {
    return MarkReadEvent{intOf(map, "user_id"), intOf(map, "message_id"), timeOf(map, "delivered_time"),
                         timeOf(map, "read_time")};
}

QString MarkReadEvent::toString() const {
    // A time that was never set prints as empty text.
    return QStringLiteral("MarkReadEvent{userId: %1, messageId: %2, deliveredTime: %3, readTime: %4}")
        .arg(userId)
        .arg(messageId)
        .arg(timeText(deliveredTime), timeText(readTime));
}

// Unlike the other two records, the fields sit one level down and the conversation id is text:
// {"data":{"user":7,"conversation":"42","typing":true}} gives user 7, conversation 42, typing
// true.
IsTypingEvent IsTypingEvent::fromMap(const Json& payload) {
    const Json& data = member(payload, "data");
    // Without this check, a "data" of the wrong type would be reported as a missing
    // "conversation".
    if (!data.is_object()) {
        throw JsonReadError(QStringLiteral("data"), QStringLiteral("not a map"));
    }
    const Json& conversation = member(data, "conversation");
    bool ok = false;
    // The flag stays false when the value is not a string, so a JSON number such as 42 ends in the
    // same error as text that is not a number.
    const qint64 conversationId =
        conversation.is_string() ? QString::fromStdString(conversation.get<std::string>()).toLongLong(&ok, 10)
                                 : 0;
    if (!ok) {
        throw JsonReadError(QStringLiteral("conversation"), QStringLiteral("not a decimal integer text"));
    }
    const Json& typing = member(data, "typing");
    if (!typing.is_boolean()) {
        throw JsonReadError(QStringLiteral("typing"), QStringLiteral("not a boolean"));
    }
    return IsTypingEvent{intOf(data, "user"), conversationId, typing.get<bool>()};
}

QString IsTypingEvent::toString() const {
    return QStringLiteral("IsTypingEvent{userId: %1, conversationId: %2, isTyping: %3}")
        .arg(userId)
        .arg(conversationId)
        .arg(isTyping ? QStringLiteral("true") : QStringLiteral("false"));
}

// The tests form one chain, so a notification with two members set reaches one hook. With none of
// them set, the call does nothing.
void ChatNotificationHandler::handleChatNotification(const ChatNotification& notification) {
    if (notification.has_assignee_update()) {
        onAssigneeUpdate(notification.assignee_update());
    } else if (notification.has_new_conversation()) {
        onNewConversation(notification.new_conversation());
    } else if (notification.has_new_message()) {
        onNewMessage(notification.new_message());
    } else if (notification.has_notify_chime()) {
        onNotifyChime(notification.notify_chime());
    } else if (notification.has_reassign_conversation()) {
        onReassignConversation(notification.reassign_conversation());
    } else if (notification.has_status_update()) {
        onStatusUpdate(notification.status_update());
    }
}

// The record is read in full before its hook is called, so a bad payload throws without the hook
// having seen part of it.
void ConversationNotificationHandler::handleConversationNotification(const ConversationEvent& event) {
    switch (event.event) {
    case ConversationChannelEvent::markDelivered:
        onMarkDelivered(MarkDeliveredEvent::fromMap(event.data));
        break;
    case ConversationChannelEvent::markRead:
        onMarkRead(MarkReadEvent::fromMap(event.data));
        break;
    case ConversationChannelEvent::isTyping:
        onTyping(IsTypingEvent::fromMap(event.data));
        break;
    }
}

} // namespace orvo::vc
