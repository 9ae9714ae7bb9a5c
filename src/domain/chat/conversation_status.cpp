/*
 * Maps conversation states and flag changes to their names, and each flag change to a translation
 * key, by using the enum value as the index into a fixed table.
 */
#include "domain/chat/conversation_status.h"

#include "domain/values/enum_names.h"

namespace orvo {
namespace {

constexpr enum_names::Table<3> kStatusNames{"active", "archived", "deleted"};
constexpr enum_names::Table<4> kChangeNames{"mute", "star", "archive", "delete"};
// Follows the order of ConversationStatusChangeType, as kChangeNames does. The keys are spelled
// out because the delete entry lacks the "_state_change" part that the others have.
constexpr enum_names::Table<4> kChangeKeys{
    "message.conversation.mute_state_change_failed",
    "message.conversation.star_state_change_failed",
    "message.conversation.archive_state_change_failed",
    "message.conversation.delete_failed",
};

} // namespace

QString toName(ConversationStatus status) {
    return enum_names::name(kStatusNames, status);
}

QString toString(ConversationStatus status) {
    return enum_names::qualified("ConversationStatus", kStatusNames, status);
}

QString toName(ConversationStatusChangeType type) {
    return enum_names::name(kChangeNames, type);
}

QString toString(ConversationStatusChangeType type) {
    return enum_names::qualified("ConversationStatusChangeType", kChangeNames, type);
}

QString failureMessageKey(ConversationStatusChangeType type) {
    return enum_names::name(kChangeKeys, type);
}

} // namespace orvo
