#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace orvo {

// The local state of one stored chat message. Stored by index: never reorder.
enum class ChatMessageStatus {
    permanentError,
    temporaryError,
    pending,
    sending,
    sent,
    delivered,
    read,
    received,
    synced,
    recalled,
    deleted,
    failedToSendAttachment,
    // Incoming messages that could not be processed; the chat engine retries them.
    failedToDecrypt,
    notAContact,
};

QString toName(ChatMessageStatus status);
// "ChatMessageStatus.sent".
QString toString(ChatMessageStatus status);

bool isFailedButCouldBeResend(ChatMessageStatus status);
bool isNotSentYet(ChatMessageStatus status);
bool isFailedToSend(ChatMessageStatus status);
bool isDeletedRecalledFailed(ChatMessageStatus status);
bool isNotRecalled(ChatMessageStatus status);
bool isCountable(ChatMessageStatus status);
bool canBeRead(ChatMessageStatus status);

// Every value but `deleted`, in index order.
QList<ChatMessageStatus> chatMessageStatusWithoutDeleted();
// The values for which canBeRead holds, in index order.
QList<ChatMessageStatus> chatMessageStatusCanBeReadList();
// sent, delivered, read, received, synced.
QList<ChatMessageStatus> chatMessageStatusNormalMessageStatuses();

// The value named exactly `name` (case-sensitive); nullopt for any other text.
// Reads back the status names kept as status log texts.
std::optional<ChatMessageStatus> chatMessageStatusFromName(const QString& name);
// The value at `index`; throws ArgumentError for an absent or out-of-range index.
ChatMessageStatus chatMessageStatusFromIndex(std::optional<qint64> index);

} // namespace orvo
