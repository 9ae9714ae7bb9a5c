#pragma once

#include "database/entities/conversation_entity.h"
#include "database/entities/conversation_view.h"
#include "database/entities/media_file_entity.h"
#include "database/sqlite/sql_value.h"
#include "domain/chat/chat_message_ack_status.h"
#include "domain/chat/chat_message_payload_type.h"
#include "domain/chat/chat_message_priority.h"
#include "domain/chat/chat_message_status.h"
#include "domain/chat/chat_message_type.h"
#include "domain/chat/message_payload.h"
#include "domain/json/json.h"
#include "domain/media/media_file_type.h"
#include "domain/values/optional.h"

#include <QDateTime>
#include <QMap>
#include <QString>

#include <cstdint>
#include <optional>

namespace orvo {

// One chat message as the user database keeps it (a row of `chat_messages`), and
// the payload a quoting message carries.
struct ChatMessageEntity : MessagePayload {
    std::optional<std::int64_t> id;
    QString uuid;
    QString conversationUuid;
    QDateTime createdAt;
    std::optional<QDateTime> serverReceivedAt;
    QDateTime deviceReceivedAt;
    std::optional<QDateTime> readAt;
    std::optional<ChatMessageAckStatus> ackStatus;
    std::int64_t senderOrvoId = 0;
    std::optional<QString> senderName;
    std::optional<QString> displaySenderOrvoId;
    QString text;
    std::optional<std::int64_t> mediaFileId;
    std::optional<MediaFileType> mediaFileType;
    bool isAckRequired = false;
    ChatMessagePriority priority = ChatMessagePriority::normal;
    std::optional<ChatMessageType> type;
    std::optional<std::int64_t> responseToOrvoId;
    std::optional<ChatMessagePayloadType> payloadType;
    std::optional<QString> payload;
    bool isStarred = false;
    ChatMessageStatus status = ChatMessageStatus::pending;
    std::optional<QString> statusTextFromServer;
    std::optional<QString> serverContext;
    std::optional<std::int64_t> totalRecipientCount;
    std::optional<std::int64_t> deliveredRecipientCount;
    std::optional<std::int64_t> ackedRecipientCount;
    std::optional<std::int64_t> readRecipientCount;
    // The received MESSAGE's SIP headers; in memory only, never stored.
    std::optional<QMap<QString, QString>> extraHeaders;

    bool operator==(const ChatMessageEntity&) const = default;

    // Plain changes replace a field when given; `Optional` ones set it to what they
    // hold, which may be nothing. Other fields are always kept.
    struct Changes {
        std::optional<QString> uuid;
        std::optional<QString> text;
        std::optional<bool> isAckRequired;
        std::optional<ChatMessagePriority> priority;
        std::optional<bool> isStarred;
        std::optional<ChatMessageStatus> status;
        std::optional<Optional<std::int64_t>> id;
        std::optional<Optional<QDateTime>> serverReceivedAt;
        std::optional<Optional<QDateTime>> readAt;
        std::optional<Optional<ChatMessageAckStatus>> ackStatus;
        std::optional<Optional<ChatMessagePayloadType>> payloadType;
        std::optional<Optional<QString>> payload;
        std::optional<Optional<QString>> statusTextFromServer;
        std::optional<Optional<std::int64_t>> totalRecipientCount;
        std::optional<Optional<std::int64_t>> deliveredRecipientCount;
        std::optional<Optional<std::int64_t>> ackedRecipientCount;
        std::optional<Optional<std::int64_t>> readRecipientCount;
    };
    ChatMessageEntity copyWith(const Changes& changes) const;

    // Row form: the 28 columns in table order.
    static ChatMessageEntity fromDbMap(const SqlRow& row);
    ColumnValues toDbMap() const;

    // The quoted-message map; with `mf` it ends with the file's "attachment".
    Json toMap(const std::optional<MediaFileEntity>& mf = std::nullopt) const;
    QString quoteToJson(const std::optional<MediaFileEntity>& mf) const { return json::dump(toMap(mf)); }
    // Reads the quoted-message map; times come back in local time. Throws
    // JsonReadError or ArgumentError on a missing or unreadable required key.
    static ChatMessageEntity fromMap(const Json& map);
    static ChatMessageEntity fromJson(const QString& text) { return fromMap(json::parse(text)); }

    // The JSON body of the outgoing SIP chat message.
    Json toSipMap(const ConversationEntity& conversation,
                  const std::optional<MediaFileEntity>& mediaFile) const;
    static Json mediaFileToSipMap(const MediaFileEntity& mediaFile);

    ConversationViewLastMessage toConversationLastMessage() const;

    ChatMessagePayloadType messagePayloadType() const override {
        return payloadType.value_or(ChatMessagePayloadType::none);
    }
    QString toPayloadJson() const override { return json::dump(toMap()); }

    QDateTime deviceReceivedAtLocal() const { return deviceReceivedAt.toLocalTime(); }
    std::optional<QDateTime> serverReceivedAtLocal() const;
    bool isUnreadMessage() const { return !readAt && canBeRead(status); }
    bool isUndecipherable() const { return payloadType == ChatMessagePayloadType::unprocessedMessage; }
    bool isNoSound() const;
};

// ISO-8601 extended form with milliseconds, "Z" for a UTC time
// ("2024-03-05T07:08:09.010Z").
QString isoDateTimeText(const QDateTime& time);

} // namespace orvo
