/*
 * Converts a chat message between its database row, a full JSON map and the JSON sent over SIP.
 * toDbMap and fromDbMap mirror each other, as do toMap and fromMap, so a new stored field has to
 * be added to both sides of each pair. toSipMap stands apart: it uses other key names, leaves out
 * default values and needs the conversation to work out the recipient, so fromMap can't read its
 * result. The helpers at the top hold the rules for missing and malformed values.
 */
#include "database/entities/chat_message_entity.h"

#include "database/converters/column_converters.h"
#include "database/converters/enum_converters.h"

namespace orvo {
namespace {

// A missing number becomes an explicit JSON null, so the key stays in the map.
Json optionalInt(const std::optional<std::int64_t>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// Writes the enumerator's number; indexOrNone is the way back. Reordering an enum would change the
// meaning of maps written earlier.
template <typename E> Json optionalIndex(const std::optional<E>& value) {
    return value ? Json(static_cast<std::int64_t>(*value)) : Json(nullptr);
}

Json optionalTime(const std::optional<QDateTime>& time) {
    return time ? json::str(isoDateTimeText(*time)) : Json(nullptr);
}

// Null, a negative index or one past the values gives none.
template <typename E, int kCount> std::optional<E> indexOrNone(const Json& map, std::string_view key) {
    const std::optional<qint64> index = json::optionalInt(map, key);
    // With a kCount of 3 the indexes 0, 1 and 2 pass, while -1 and 3 give none. The check has to
    // come before the cast, which would otherwise make a value that no enumerator has.
    if (!index || *index < 0 || *index >= kCount) {
        return std::nullopt;
    }
    return static_cast<E>(*index);
}

// For times a message can't do without: missing, non-text or unparsable input throws. The result
// is in local time whatever zone the text named.
QDateTime requireTime(const Json& map, std::string_view key) {
    const QString text = json::requireString(map, key);
    const QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid()) {
        // A string_view need not end in a zero byte, so the length is passed along with the data.
        throw JsonReadError(QString::fromLatin1(key.data(), static_cast<qsizetype>(key.size())),
                            QStringLiteral("not an ISO-8601 time: ") + text);
    }
    return time.toLocalTime();
}

// The lenient counterpart of requireTime: a missing key, a value that is not text and text that is
// no time all give none, so a damaged optional time does not reject the whole message.
std::optional<QDateTime> optionalTimeFrom(const Json& map, std::string_view key) {
    const Json* value = map.contains(key) ? &map.at(key) : nullptr;
    if (!value || !value->is_string()) {
        return std::nullopt;
    }
    const QDateTime time =
        QDateTime::fromString(QString::fromStdString(value->get<std::string>()), Qt::ISODateWithMs);
    if (!time.isValid()) {
        return std::nullopt;
    }
    return time.toLocalTime();
}

// Names the kind of recipient for toSipMap. It has to agree with the "toUserId" chosen there,
// which also prefers the response's addressee to the conversation's contact.
Json recipientType(const ChatMessageEntity& message, const ConversationEntity& conversation) {
    // A response goes to one person even when the conversation belongs to a group, so this is
    // checked before the contact type.
    if (message.responseToOrvoId) {
        return "user";
    }
    switch (conversation.contactType) {
    case OrvoContactType::user:
        return "user";
    case OrvoContactType::organizationGroup:
    case OrvoContactType::onCallGroup:
    case OrvoContactType::roleGroup:
        return "group";
    case OrvoContactType::messagingGroup:
        return "mp";
    case OrvoContactType::unknown:
        // Leaves the switch for the null below. With no default label, compilers can warn when a
        // new contact type is not handled here.
        break;
    }
    return nullptr;
}

} // namespace

// Always writes three digits of milliseconds, and a Z only for UTC: 9:05 and 7 milliseconds ends
// in T09:05:00.007Z in UTC and in T09:05:00.007 as local time. Text without a zone is parsed as
// local time by requireTime and optionalTimeFrom, so local times survive the round trip as long as
// the time zone stays the same.
QString isoDateTimeText(const QDateTime& time) {
    QString text = time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    if (time.timeSpec() == Qt::UTC) {
        text += QLatin1Char('Z');
    }
    return text;
}

// Fields that can't be changed this way, such as the sender and the conversation, come from the
// initial copy.
ChatMessageEntity ChatMessageEntity::copyWith(const Changes& changes) const {
    ChatMessageEntity copy = *this;
    // These six fields always have a value, so an empty change can simply mean keep the current
    // one.
    copy.uuid = changes.uuid.value_or(uuid);
    copy.text = changes.text.value_or(text);
    copy.isAckRequired = changes.isAckRequired.value_or(isAckRequired);
    copy.priority = changes.priority.value_or(priority);
    copy.isStarred = changes.isStarred.value_or(isStarred);
    copy.status = changes.status.value_or(status);
    // The remaining fields may themselves be empty, and value_or could not tell "keep" from "set
    // to none". Optional::apply therefore gets both the change and the current value.
    copy.id = Optional<std::int64_t>::apply(changes.id, id);
    copy.serverReceivedAt = Optional<QDateTime>::apply(changes.serverReceivedAt, serverReceivedAt);
    copy.readAt = Optional<QDateTime>::apply(changes.readAt, readAt);
    copy.ackStatus = Optional<ChatMessageAckStatus>::apply(changes.ackStatus, ackStatus);
    copy.payloadType = Optional<ChatMessagePayloadType>::apply(changes.payloadType, payloadType);
    copy.payload = Optional<QString>::apply(changes.payload, payload);
    copy.statusTextFromServer = Optional<QString>::apply(changes.statusTextFromServer, statusTextFromServer);
    copy.totalRecipientCount =
        Optional<std::int64_t>::apply(changes.totalRecipientCount, totalRecipientCount);
    copy.deliveredRecipientCount =
        Optional<std::int64_t>::apply(changes.deliveredRecipientCount, deliveredRecipientCount);
    copy.ackedRecipientCount =
        Optional<std::int64_t>::apply(changes.ackedRecipientCount, ackedRecipientCount);
    copy.readRecipientCount = Optional<std::int64_t>::apply(changes.readRecipientCount, readRecipientCount);
    return copy;
}

// Column names and converters must match toDbMap. The extraHeaders that isNoSound looks at are not
// among the columns, so they don't come back from the database.
ChatMessageEntity ChatMessageEntity::fromDbMap(const SqlRow& row) {
    ChatMessageEntity message;
    message.id = row.optionalInteger("id");
    message.uuid = row.text("uuid");
    message.conversationUuid = row.text("conversation_uuid");
    message.createdAt = DateTimeConverter::decode(row.integer("created_at"));
    message.serverReceivedAt = NullableDateTimeConverter::decode(row.optionalInteger("server_received_at"));
    message.deviceReceivedAt = DateTimeConverter::decode(row.integer("device_received_at"));
    message.readAt = NullableDateTimeConverter::decode(row.optionalInteger("read_at"));
    message.ackStatus = NullableAckStatusConverter::decode(row.optionalInteger("ack_status"));
    message.senderOrvoId = row.integer("sender_orvo_id");
    message.senderName = row.optionalText("sender_name");
    message.displaySenderOrvoId = row.optionalText("display_sender_orvo_id");
    message.text = row.text("text");
    message.mediaFileId = row.optionalInteger("media_file_id");
    message.mediaFileType = NullableMediaFileTypeConverter::decode(row.optionalInteger("media_file_type"));
    message.isAckRequired = row.boolean("is_ack_required");
    message.priority = ChatMessagePriorityConverter::decode(row.integer("priority"));
    message.type = NullableChatMessageTypeConverter::decode(row.optionalInteger("type"));
    message.responseToOrvoId = row.optionalInteger("response_to_orvo_id");
    message.payloadType =
        NullableChatMessagePayloadTypeConverter::decode(row.optionalInteger("payload_type"));
    message.payload = row.optionalText("payload");
    message.isStarred = row.boolean("is_starred");
    message.status = ChatMessageStatusConverter::decode(row.integer("status"));
    message.statusTextFromServer = row.optionalText("status_text_from_server");
    message.serverContext = row.optionalText("server_context");
    message.totalRecipientCount = row.optionalInteger("total_recipient_count");
    message.deliveredRecipientCount = row.optionalInteger("delivered_recipient_count");
    message.ackedRecipientCount = row.optionalInteger("acked_recipient_count");
    message.readRecipientCount = row.optionalInteger("read_recipient_count");
    return message;
}

ColumnValues ChatMessageEntity::toDbMap() const {
    // Priority and status are stored as the numbers of their enumerators, here by a plain cast,
    // while fromDbMap reads them through converters. Renumbering either enum would change the
    // meaning of stored rows.
    return {
        {"id", id},
        {"uuid", uuid},
        {"conversation_uuid", conversationUuid},
        {"created_at", static_cast<long long>(DateTimeConverter::encode(createdAt))},
        {"server_received_at", NullableDateTimeConverter::encode(serverReceivedAt)},
        {"device_received_at", static_cast<long long>(DateTimeConverter::encode(deviceReceivedAt))},
        {"read_at", NullableDateTimeConverter::encode(readAt)},
        {"ack_status", NullableAckStatusConverter::encode(ackStatus)},
        {"sender_orvo_id", static_cast<long long>(senderOrvoId)},
        {"sender_name", senderName},
        {"display_sender_orvo_id", displaySenderOrvoId},
        {"text", text},
        {"media_file_id", mediaFileId},
        {"media_file_type", NullableMediaFileTypeConverter::encode(mediaFileType)},
        {"is_ack_required", isAckRequired},
        {"priority", static_cast<long long>(priority)},
        {"type", NullableChatMessageTypeConverter::encode(type)},
        {"response_to_orvo_id", responseToOrvoId},
        {"payload_type", NullableChatMessagePayloadTypeConverter::encode(payloadType)},
        {"payload", payload},
        {"is_starred", isStarred},
        {"status", static_cast<long long>(status)},
        {"status_text_from_server", statusTextFromServer},
        {"server_context", serverContext},
        {"total_recipient_count", totalRecipientCount},
        {"delivered_recipient_count", deliveredRecipientCount},
        {"acked_recipient_count", ackedRecipientCount},
        {"read_recipient_count", readRecipientCount},
    };
}

// Writes all fields under the column names, empty ones included. The media file is passed in
// because the message holds only its id and type.
Json ChatMessageEntity::toMap(const std::optional<MediaFileEntity>& mf) const {
    Json map = Json::object();
    map["id"] = optionalInt(id);
    map["uuid"] = json::str(uuid);
    map["conversation_uuid"] = json::str(conversationUuid);
    map["created_at"] = json::str(isoDateTimeText(createdAt));
    map["server_received_at"] = optionalTime(serverReceivedAt);
    map["device_received_at"] = json::str(isoDateTimeText(deviceReceivedAt));
    map["read_at"] = optionalTime(readAt);
    map["ack_status"] = optionalIndex(ackStatus);
    map["sender_orvo_id"] = senderOrvoId;
    map["sender_name"] = json::str(senderName);
    map["display_sender_orvo_id"] = json::str(displaySenderOrvoId);
    map["text"] = json::str(text);
    map["media_file_id"] = optionalInt(mediaFileId);
    map["media_file_type"] = optionalIndex(mediaFileType);
    map["is_ack_required"] = isAckRequired;
    // The priority is the exception among the enums: it goes out as its wire text, and fromMap
    // expects text for it, while the others are written as numbers.
    map["priority"] = json::str(toWire(priority));
    map["type"] = optionalIndex(type);
    map["response_to_orvo_id"] = optionalInt(responseToOrvoId);
    map["payload_type"] = optionalIndex(payloadType);
    map["payload"] = json::str(payload);
    map["is_starred"] = isStarred;
    map["status"] = static_cast<std::int64_t>(status);
    map["status_text_from_server"] = json::str(statusTextFromServer);
    map["server_context"] = json::str(serverContext);
    map["total_recipient_count"] = optionalInt(totalRecipientCount);
    map["delivered_recipient_count"] = optionalInt(deliveredRecipientCount);
    map["acked_recipient_count"] = optionalInt(ackedRecipientCount);
    map["read_recipient_count"] = optionalInt(readRecipientCount);
    // A constant that fromMap does not read; the conversation is identified by
    // "conversation_uuid".
    map["conversation_id"] = 0;
    if (mf) {
        // One object under a singular key, where toSipMap sends an array named "attachments".
        // fromMap does not read it back.
        map["attachment"] = mediaFileToSipMap(*mf);
    }
    return map;
}

// Reads what toMap writes. The uuids, text, sender id, flags, priority and the created and
// device-received times are required; times and enum indexes that may be absent fall back to none
// when they are unusable.
ChatMessageEntity ChatMessageEntity::fromMap(const Json& map) {
    ChatMessageEntity message;
    message.id = json::optionalInt(map, "id");
    message.uuid = json::requireString(map, "uuid");
    message.conversationUuid = json::requireString(map, "conversation_uuid");
    message.createdAt = requireTime(map, "created_at");
    message.serverReceivedAt = optionalTimeFrom(map, "server_received_at");
    message.deviceReceivedAt = requireTime(map, "device_received_at");
    message.readAt = optionalTimeFrom(map, "read_at");
    // The 3 is the number of accepted indexes, as are the counts given for the other enums below.
    // When an enumerator is added at the end, its index reads as none until the count here is
    // raised.
    message.ackStatus = indexOrNone<ChatMessageAckStatus, 3>(map, "ack_status");
    message.senderOrvoId = json::requireInt(map, "sender_orvo_id");
    message.senderName = json::optionalString(map, "sender_name");
    message.displaySenderOrvoId = json::optionalString(map, "display_sender_orvo_id");
    message.text = json::requireString(map, "text");
    message.mediaFileId = json::optionalInt(map, "media_file_id");
    message.mediaFileType = indexOrNone<MediaFileType, 6>(map, "media_file_type");
    message.isAckRequired = json::requireBool(map, "is_ack_required");
    message.priority = chatMessagePriorityFrom(json::requireString(map, "priority"));
    message.type = indexOrNone<ChatMessageType, 3>(map, "type");
    message.responseToOrvoId = json::optionalInt(map, "response_to_orvo_id");
    message.payloadType = indexOrNone<ChatMessagePayloadType, 7>(map, "payload_type");
    message.payload = json::optionalString(map, "payload");
    message.isStarred = json::requireBool(map, "is_starred");
    // Unlike the enums read by indexOrNone, the status has no empty state in the message, so the
    // possibly missing index is handed on and chatMessageStatusFromIndex has to settle on a value.
    message.status = chatMessageStatusFromIndex(json::optionalInt(map, "status"));
    message.statusTextFromServer = json::optionalString(map, "status_text_from_server");
    message.serverContext = json::optionalString(map, "server_context");
    message.totalRecipientCount = json::optionalInt(map, "total_recipient_count");
    message.deliveredRecipientCount = json::optionalInt(map, "delivered_recipient_count");
    message.ackedRecipientCount = json::optionalInt(map, "acked_recipient_count");
    message.readRecipientCount = json::optionalInt(map, "read_recipient_count");
    return message;
}

Json ChatMessageEntity::toSipMap(const ConversationEntity& conversation,
                                 const std::optional<MediaFileEntity>& mediaFile) const {
    Json map = Json::object();
    map["text"] = json::str(text);
    map["requiresAcknowledgement"] = isAckRequired;
    map["conversationSubject"] = json::str(conversation.subject);
    map["messageId"] = json::str(uuid);
    map["createdAt"] = json::str(isoDateTimeText(createdAt));
    // Ids are sent as decimal text here, whereas toMap writes the sender id as a number.
    map["senderOrvoId"] = json::str(QString::number(senderOrvoId));
    // A missing display sender is sent as the text "null", not as a JSON null.
    map["displaySenderOrvoId"] = json::str(displaySenderOrvoId.value_or(QStringLiteral("null")));
    // With a response addressee of 7 in a group conversation whose contact is 42, this gives "7"
    // and the recipient type below gives "user". Without the addressee it gives "42" and "group".
    map["toUserId"] = json::str(QString::number(responseToOrvoId.value_or(conversation.contactOrvoId)));
    map["recipientType"] = recipientType(*this, conversation);
    map["conversationUuid"] = json::str(conversation.uuid);
    // Normal is the unwritten default, so a missing "priority" key has to be read as normal.
    if (priority != ChatMessagePriority::normal) {
        map["priority"] = json::str(toWire(priority));
    }
    // A message without a type is sent as a regular one (the receiver reads a
    // missing "type" as regular).
    if (type && *type != ChatMessageType::regular) {
        map["type"] = json::str(toWire(*type));
    }
    if (mediaFile) {
        // Json::array makes the one file a list of one element, so the key holds an array and not
        // a bare object.
        map["attachments"] = Json::array({mediaFileToSipMap(*mediaFile)});
    }
    // The payload type goes out only along with a payload; a type without one is left out. A
    // payload without a type is labelled with the wire text of none.
    if (payload) {
        map["payload"] = json::str(*payload);
        map["payload_type"] = json::str(toWire(payloadType.value_or(ChatMessagePayloadType::none)));
    }
    return map;
}

// Shared by toMap and toSipMap, so a change to these keys alters both formats.
Json ChatMessageEntity::mediaFileToSipMap(const MediaFileEntity& mediaFile) {
    Json map = Json::object();
    map["fileName"] = json::str(mediaFile.fileName);
    map["mime"] = json::str(mediaFile.mime);
    map["size"] = mediaFile.size;
    map["thumbnail"] = json::str(mediaFile.thumbnail);
    map["url"] = json::str(mediaFile.url);
    map["key"] = json::str(mediaFile.key);
    // Written as null when there is no method, so the key is present either way.
    map["encryptionMethod"] = optionalInt(mediaFile.encryptionMethod);
    map["checksum"] = json::str(mediaFile.checksum);
    return map;
}

ConversationViewLastMessage ChatMessageEntity::toConversationLastMessage() const {
    // The values are matched by position, so their order has to follow the fields of
    // ConversationViewLastMessage.
    return ConversationViewLastMessage{uuid,        text,          status,      type,
                                       mediaFileId, mediaFileType, payloadType, payload};
}

// Changes only the zone in which the time is expressed, not the moment it stands for; none stays
// none.
std::optional<QDateTime> ChatMessageEntity::serverReceivedAtLocal() const {
    if (!serverReceivedAt) {
        return std::nullopt;
    }
    return serverReceivedAt->toLocalTime();
}

// Decides from the headers that came with the message, so without them the message is not silent.
// Only the exact text "yes" counts in either header.
bool ChatMessageEntity::isNoSound() const {
    if (!extraHeaders) {
        return false;
    }
    // Checked first and without regard to priority, so this header silences even an urgent
    // message.
    if (extraHeaders->value(QStringLiteral("X-nosound")) == QLatin1String("yes")) {
        return true;
    }
    // A muted conversation silences normal messages but lets urgent ones sound: muted "yes" with
    // urgent priority gives false.
    return extraHeaders->value(QStringLiteral("X-conversation-muted")) == QLatin1String("yes") &&
           priority != ChatMessagePriority::urgent;
}

} // namespace orvo
