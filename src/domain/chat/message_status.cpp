#include "domain/chat/message_status.h"

#include "domain/values/enum_names.h"

namespace orvo {
namespace {

using S = MessageStatus;

constexpr enum_names::Table<24> kNames{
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
constexpr S kPrecedence[] = {
    S::none,
    S::created,
    S::pending,
    S::sending,
    S::sent,
    S::sentToPellary,
    S::pushNotificationSentByServer,
    S::synced,
    S::recipientStatus,
    S::textFromServer,
    S::received,
    S::receivedByAnotherDevice,
    S::delivered,
    S::read,
    S::ackSending,
    S::ackSentToServer,
    S::ackReceived,
    S::ackDelivered,
    S::ackSynced,
    S::recalled,
    S::deleted,
    S::userLoggedOut,
    S::messageTooBig,
    S::deletedByRetention,
};
static_assert(std::size(kPrecedence) == kNames.size(), "every status has a precedence position");

int position(S status) {
    for (std::size_t i = 0; i < std::size(kPrecedence); ++i) {
        if (kPrecedence[i] == status) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

} // namespace

QString toName(MessageStatus status) {
    return enum_names::name(kNames, status);
}

QString toString(MessageStatus status) {
    return enum_names::qualified("MessageStatus", kNames, status);
}

int compareByPriority(MessageStatus status, MessageStatus other) {
    const int a = position(status);
    const int b = position(other);
    return a < b ? -1 : (a > b ? 1 : 0);
}

QList<MessageStatus> messageStatusTotalRecipientCountChangeStatuses() {
    return {S::delivered, S::read, S::recipientStatus, S::ackReceived};
}

} // namespace orvo
