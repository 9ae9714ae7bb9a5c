#pragma once

#include <QList>
#include <QString>

namespace orvo {

// A delivery or acknowledgement event of a message, kept in the message status
// log. Stored by index: never reorder. Which event wins is decided by a
// separate precedence order (compareByPriority), not by the index.
enum class MessageStatus {
    textFromServer,
    none,
    created,
    sending,
    received,
    ackSending,
    ackReceived,
    read,
    ackSentToServer,
    ackDelivered,
    ackSynced,
    sent,
    receivedByAnotherDevice,
    recalled,
    sentToPellary,
    pushNotificationSentByServer,
    deleted,
    delivered,
    pending,
    userLoggedOut,
    synced,
    messageTooBig,
    // Logged with a recipient's status text from a status notification.
    recipientStatus,
    // Logged with the message's previous local status name as its text.
    deletedByRetention,
};

QString toName(MessageStatus status);
// "MessageStatus.sent".
QString toString(MessageStatus status);

// Compares the precedence positions of `status` and `other`: negative, zero or
// positive; the later position wins.
int compareByPriority(MessageStatus status, MessageStatus other);

// The events that change a message's recipient counters: delivered, read,
// recipientStatus, ackReceived.
QList<MessageStatus> messageStatusTotalRecipientCountChangeStatuses();

} // namespace orvo
