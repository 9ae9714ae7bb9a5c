#pragma once

#include "database/entities/chat_message_entity.h"
#include "database/entities/conversation_entity.h"
#include "database/entities/media_file_entity.h"
#include "domain/contacts/base_orvo_contact.h"

#include <optional>

namespace orvo {

// What the chat engine prepares to send one chat message to one recipient.
struct SipMessageSendingData {
    ChatMessageEntity message;
    ConversationEntity conversation;
    BaseOrvoContact recipient;
    std::optional<MediaFileEntity> mediaFile;

    SipMessageSendingData copyWith(std::optional<BaseOrvoContact> newRecipient = std::nullopt) const {
        SipMessageSendingData copy = *this;
        if (newRecipient) {
            copy.recipient = std::move(*newRecipient);
        }
        return copy;
    }
};

} // namespace orvo
