#pragma once

#include "database/entities/conversation_entity.h"
#include "database/sqlite/sql_value.h"
#include "domain/chat/chat_message_payload_type.h"
#include "domain/chat/chat_message_status.h"
#include "domain/chat/chat_message_type.h"
#include "domain/contacts/avatar.h"
#include "domain/contacts/presence_status.h"
#include "domain/media/media_file_type.h"
#include "domain/settings/contacts_name_order.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace orvo {

// The counterpart's name data of a `conversation_view` row (its "contact" JSON).
struct ConversationViewContact {
    std::int64_t orvoId = 0;
    QString firstName;
    std::optional<QString> lastName;
    std::optional<Avatar> avatar;
    std::optional<PresenceStatus> presenceStatus;
    std::optional<QString> email;

    bool operator==(const ConversationViewContact&) const = default;
};

// The summary of the conversation's displayed last message (its "last_message" JSON).
struct ConversationViewLastMessage {
    QString uuid;
    QString text;
    ChatMessageStatus status = ChatMessageStatus::pending;
    std::optional<ChatMessageType> type;
    std::optional<std::int64_t> mediaFileId;
    std::optional<MediaFileType> mediaFileType;
    std::optional<ChatMessagePayloadType> payloadType;
    std::optional<QString> payload;

    bool operator==(const ConversationViewLastMessage&) const = default;

    bool isUnprocessed() const { return payloadType == ChatMessagePayloadType::unprocessedMessage; }
};

// Decoders of the view's two JSON columns (the view is never written). Throw
// JsonReadError or ArgumentError on text they cannot read.
struct ConversationContactConverter {
    static ConversationViewContact decode(const QString& text);
};
struct ConversationLastMessageConverter {
    static ConversationViewLastMessage decode(const QString& text);
};

// One row of `conversation_view`.
struct ConversationView : ConversationEntity {
    ConversationViewContact contact;
    ConversationViewLastMessage lastMessage;
    std::int64_t unreadAmount = 0;

    bool operator==(const ConversationView&) const = default;

    static ConversationView fromDbMap(const SqlRow& row);
    QString toString() const;

    // The counterpart's name: first and last name joined by a blank, else the
    // e-mail, else the contact id. A group's name is its first name.
    QString formattedName() const;
    // Last name, a comma and a blank, first name; the same fallbacks.
    QString formattedNameReverse() const;
    // formattedName for firstNameLastName, formattedNameReverse for any other order.
    QString formatName(ContactsNameOrder order) const;
};

} // namespace orvo
