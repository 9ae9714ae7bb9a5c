#pragma once

#include "database/entities/chat_message_entity.h"
#include "domain/contacts/base_orvo_contact.h"
#include "messaging/session/sip_json_message.h"
#include "messaging/sip/sip_enums.h"

#include <optional>

namespace orvo {

// How the processing of a received packet ended. Never reorder.
enum class OrvoSipPacketProcessingResultType {
    success,
    failedContact,
    failedKeyPair,
    failedDecryption,
};

QString toName(OrvoSipPacketProcessingResultType type);

struct OrvoSipPacketProcessingResult {
    OrvoSipPacketProcessingResultType type = OrvoSipPacketProcessingResultType::success;
    SipJsonMessage message;
};

// A processed packet with the contact its message is filed under.
struct OrvoSipPacketProcessingSuccess : OrvoSipPacketProcessingResult {
    BaseOrvoContact recipientContact;
};

// The chat engine's answer to a received message.
struct OrvoMessageProcessingResponse {
    SipStatusCode statusCode = SipStatusCode::ok;
    std::optional<ChatMessageEntity> message;
    std::optional<OrvoSipPacketProcessingResultType> failureType;
};

} // namespace orvo
