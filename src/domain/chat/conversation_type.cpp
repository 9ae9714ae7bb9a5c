/*
 * Names the conversation types through a table indexed by the enum value, and groups the two
 * broadcast directions under one test.
 */
#include "domain/chat/conversation_type.h"

#include "domain/values/enum_names.h"

namespace orvo {
namespace {

// Must keep the enum's order; sentBroadcast is entry 2 in both.
constexpr enum_names::Table<3> kConversationTypeNames{"chat", "receivedBroadcast", "sentBroadcast"};

} // namespace

QString toName(ConversationType type) {
    return enum_names::name(kConversationTypeNames, type);
}

QString toString(ConversationType type) {
    return enum_names::qualified("ConversationType", kConversationTypeNames, type);
}

bool isBroadcast(ConversationType type) {
    return type == ConversationType::receivedBroadcast || type == ConversationType::sentBroadcast;
}

} // namespace orvo
