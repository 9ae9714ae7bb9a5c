/*
 * Names message events and ranks them against each other. Two orders are in play: the enum index
 * selects the name, while a separate precedence list decides which event outranks another. A
 * comparison looks up both positions in that list and never uses the index.
 */
#include "domain/chat/message_status.h"

#include "domain/values/enum_names.h"

namespace orvo {
namespace {

// Entry i must name enum value i; this order is independent of kPrecedence below.
constexpr enum_names::Table<24> kMessageStatusNames{
    "textFromServer",
    "none",
    "created",
    "sending",
    "received",
    "ackSending",
    "ackReceived",
    "read",
    "ackSentToServer",
    "ackDelivered",
    "ackSynced",
    "sent",
    "receivedByAnotherDevice",
    "recalled",
    "sentToPellary",
    "pushNotificationSentByServer",
    "deleted",
    "delivered",
    "pending",
    "userLoggedOut",
    "synced",
    "messageTooBig",
    "recipientStatus",
    "deletedByRetention",
};

// Lowest first.
constexpr MessageStatus kPrecedence[] = {
    MessageStatus::none,
    MessageStatus::created,
    MessageStatus::pending,
    MessageStatus::sending,
    MessageStatus::sent,
    MessageStatus::sentToPellary,
    MessageStatus::pushNotificationSentByServer,
    MessageStatus::synced,
    MessageStatus::recipientStatus,
    MessageStatus::textFromServer,
    MessageStatus::received,
    MessageStatus::receivedByAnotherDevice,
    MessageStatus::delivered,
    MessageStatus::read,
    MessageStatus::ackSending,
    MessageStatus::ackSentToServer,
    MessageStatus::ackReceived,
    MessageStatus::ackDelivered,
    MessageStatus::ackSynced,
    MessageStatus::recalled,
    MessageStatus::deleted,
    MessageStatus::userLoggedOut,
    MessageStatus::messageTooBig,
    MessageStatus::deletedByRetention,
};
// Stops the build when a status is added to only one of the two lists. It compares sizes alone, so
// each status must be listed exactly once by hand.
static_assert(std::size(kPrecedence) == kMessageStatusNames.size(), "every status has a precedence position");

int position(MessageStatus status) {
    for (std::size_t i = 0; i < std::size(kPrecedence); ++i) {
        if (kPrecedence[i] == status) {
            return static_cast<int>(i);
        }
    }
    // A value outside the list, such as one cast from an unknown integer, ranks below every listed
    // status.
    return -1;
}

} // namespace

QString toName(MessageStatus status) {
    return enum_names::name(kMessageStatusNames, status);
}

QString toString(MessageStatus status) {
    return enum_names::qualified("MessageStatus", kMessageStatusNames, status);
}

// For read against delivered the positions are 13 and 12, so the result is 1, although read has
// the lower enum index (7 against 17).
int compareByPriority(MessageStatus status, MessageStatus other) {
    const int a = position(status);
    const int b = position(other);
    return a < b ? -1 : (a > b ? 1 : 0);
}

QList<MessageStatus> messageStatusTotalRecipientCountChangeStatuses() {
    return {MessageStatus::delivered, MessageStatus::read, MessageStatus::recipientStatus,
            MessageStatus::ackReceived};
}

} // namespace orvo
