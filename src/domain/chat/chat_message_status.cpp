/*
 * Names, groups and looks up the local states of a message. The name table is positional: a
 * status's index selects its text, and the table's size bounds the accepted indices. The
 * predicates build on one another, starting from the failures that can be resent and widening to
 * the unsent and failed groups. Two of the lists are derived from the full set of values, while
 * the third is fixed.
 */
#include "domain/chat/chat_message_status.h"

#include "domain/values/enum_names.h"
#include "foundation/errors/argument_error.h"

namespace orvo {
namespace {

using S = ChatMessageStatus;

// Entry i must name enum value i, so a new status needs its text at the matching position; "sent"
// is entry 4, as in the enum.
constexpr enum_names::Table<14> kChatMessageStatusNames{
    "permanentError",
    "temporaryError",
    "pending",
    "sending",
    "sent",
    "delivered",
    "read",
    "received",
    "synced",
    "recalled",
    "deleted",
    "failedToSendAttachment",
    "failedToDecrypt",
    "notAContact",
};

// Casts each table index, 0 to 13, to the enum, which relies on the enum running from 0 without
// gaps.
QList<S> allValues() {
    QList<S> values;
    for (std::size_t i = 0; i < kChatMessageStatusNames.size(); ++i) {
        values << static_cast<S>(i);
    }
    return values;
}

} // namespace

QString toName(ChatMessageStatus status) {
    return enum_names::name(kChatMessageStatusNames, status);
}

QString toString(ChatMessageStatus status) {
    return enum_names::qualified("ChatMessageStatus", kChatMessageStatusNames, status);
}

bool isFailedButCouldBeResend(ChatMessageStatus status) {
    return status == S::temporaryError || status == S::failedToSendAttachment;
}

// permanentError is left out because it cannot be resent, though isFailedToSend does include it.
bool isNotSentYet(ChatMessageStatus status) {
    return isFailedButCouldBeResend(status) || status == S::sending || status == S::pending;
}

bool isFailedToSend(ChatMessageStatus status) {
    return isFailedButCouldBeResend(status) || status == S::permanentError;
}

bool isDeletedRecalledFailed(ChatMessageStatus status) {
    return status == S::deleted || status == S::recalled || isFailedToSend(status);
}

bool isNotRecalled(ChatMessageStatus status) {
    return status != S::recalled;
}

bool isCountable(ChatMessageStatus status) {
    return status == S::sent || status == S::delivered || status == S::read;
}

// This is an exclusion list, so a status added later counts as readable unless it is named here.
bool canBeRead(ChatMessageStatus status) {
    return status != S::recalled && status != S::deleted && status != S::failedToDecrypt &&
           status != S::notAContact;
}

QList<ChatMessageStatus> chatMessageStatusWithoutDeleted() {
    QList<S> values = allValues();
    values.removeAll(S::deleted);
    return values;
}

QList<ChatMessageStatus> chatMessageStatusCanBeReadList() {
    QList<S> values;
    for (const S status : allValues()) {
        if (canBeRead(status)) {
            values << status;
        }
    }
    return values;
}

QList<ChatMessageStatus> chatMessageStatusNormalMessageStatuses() {
    return {S::sent, S::delivered, S::read, S::received, S::synced};
}

std::optional<ChatMessageStatus> chatMessageStatusFromName(const QString& name) {
    return enum_names::find<S>(kChatMessageStatusNames, name);
}

ChatMessageStatus chatMessageStatusFromIndex(std::optional<qint64> index) {
    // The size is cast to qint64 so that both sides of the comparison are signed; 13 gives
    // notAContact, 14 throws.
    if (!index || *index < 0 || *index >= static_cast<qint64>(kChatMessageStatusNames.size())) {
        const QString shown = index ? QString::number(*index) : QStringLiteral("null");
        throw ArgumentError(QStringLiteral("Invalid index value: ") + shown +
                            QStringLiteral(" for ChatMessageStatus"));
    }
    return static_cast<S>(*index);
}

} // namespace orvo
