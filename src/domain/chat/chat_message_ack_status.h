#pragma once

#include <QString>

namespace orvo {

// The acknowledgement state of a message: a message created with an
// acknowledgement request starts as awaitingAck. Stored by index: never reorder.
enum class ChatMessageAckStatus {
    none,
    awaitingAck,
    acked,
};

QString toName(ChatMessageAckStatus status);
QString toString(ChatMessageAckStatus status);

} // namespace orvo
