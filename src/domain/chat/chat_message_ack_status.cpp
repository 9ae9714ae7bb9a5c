/*
 * Gives the plain and the type-qualified name of an acknowledgement state from one table.
 */
#include "domain/chat/chat_message_ack_status.h"

#include "domain/values/enum_names.h"

namespace orvo {
namespace {

// Follows the order of the enumerators, so a new state needs its name at the same position.
constexpr enum_names::Table<3> kNames{"none", "awaitingAck", "acked"};

} // namespace

QString toName(ChatMessageAckStatus status) {
    return enum_names::name(kNames, status);
}

QString toString(ChatMessageAckStatus status) {
    return enum_names::qualified("ChatMessageAckStatus", kNames, status);
}

} // namespace orvo
