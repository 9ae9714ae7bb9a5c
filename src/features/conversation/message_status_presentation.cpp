/*
 * Turns a message entity into the plain values that the widgets around a bubble draw, reading the
 * entity and keeping no state between calls. For the status line, messageStatusRows chooses
 * between a pair of counted rows and the one row from singleRow, which maps the status through
 * failure, serverTextOr or plain. Texts leave here as translation keys, except server text, which
 * is flagged so that it is not looked up. Icons are named first and turned into a character
 * separately by glyphCodePoint. The priority pill and the acknowledge bar are worked out
 * independently of the status rows.
 */
#include "features/conversation/message_status_presentation.h"

namespace orvo {

namespace {

// A failure's label, with the server's text in parentheses when it sent one.
MessageStatusRow failure(const ChatMessageEntity& message, const char* key) {
    MessageStatusRow row{
        MessageStatusIcon::error,  QString::fromLatin1(key), false, std::nullopt, std::nullopt,
        MessageStatusColour::error};
    // An empty server text counts as none, so detail stays unset and no empty parentheses follow
    // the label.
    if (message.statusTextFromServer && !message.statusTextFromServer->isEmpty()) {
        row.detail = message.statusTextFromServer;
    }
    return row;
}

// The server's own text when it sent one, else the label.
MessageStatusRow serverTextOr(const ChatMessageEntity& message, MessageStatusIcon icon, const char* key) {
    if (message.statusTextFromServer && !message.statusTextFromServer->isEmpty()) {
        // The true marks the text as the server's wording; without it the text would be taken for
        // a translation key.
        return {icon,         *message.statusTextFromServer, true, std::nullopt,
                std::nullopt, MessageStatusColour::normal};
    }
    return {icon, QString::fromLatin1(key), false, std::nullopt, std::nullopt, MessageStatusColour::normal};
}

MessageStatusRow plain(MessageStatusIcon icon, const char* key, MessageStatusColour colour) {
    return {icon, QString::fromLatin1(key), false, std::nullopt, std::nullopt, colour};
}

// Has no default branch, so a compiler that checks enum switches can point out a newly added
// status. notAContact breaks out to the final return, which also covers a value outside the
// enumerators.
MessageStatusRow singleRow(const ChatMessageEntity& message) {
    switch (message.status) {
    case ChatMessageStatus::permanentError:
        return failure(message, "label.permanent_error");
    case ChatMessageStatus::temporaryError:
        return failure(message, "label.temporary_error");
    case ChatMessageStatus::pending:
        return plain(MessageStatusIcon::none, "label.pending", MessageStatusColour::hint);
    case ChatMessageStatus::sending:
        return plain(MessageStatusIcon::progress, "label.sending", MessageStatusColour::hint);
    case ChatMessageStatus::sent:
        // Sent and delivered share one icon and differ in their label alone. If the server sent a
        // text, it replaces either label, and the two rows look the same apart from that text.
        return serverTextOr(message, MessageStatusIcon::delivered, "label.waiting_recipient");
    case ChatMessageStatus::delivered:
        return serverTextOr(message, MessageStatusIcon::delivered, "label.delivered");
    case ChatMessageStatus::read:
        return plain(MessageStatusIcon::read, "label.read", MessageStatusColour::normal);
    case ChatMessageStatus::received:
        return plain(MessageStatusIcon::none, "", MessageStatusColour::normal);
    case ChatMessageStatus::synced:
        return plain(MessageStatusIcon::none, "label.synced", MessageStatusColour::normal);
    case ChatMessageStatus::recalled:
        return plain(MessageStatusIcon::recalled, "label.recalled", MessageStatusColour::hint);
    case ChatMessageStatus::deleted:
        return plain(MessageStatusIcon::none, "", MessageStatusColour::normal);
    case ChatMessageStatus::failedToSendAttachment:
        return plain(MessageStatusIcon::error, "label.failed_to_send_attachment", MessageStatusColour::error);
    case ChatMessageStatus::failedToDecrypt:
        return plain(MessageStatusIcon::undecipherable, "label.failed_to_decrypt",
                     MessageStatusColour::error);
    case ChatMessageStatus::notAContact:
        break;
    }
    return plain(MessageStatusIcon::none, "label.not_a_contact", MessageStatusColour::error);
}

} // namespace

// The result is 0 when there is no character to draw, so test for it before making text from the
// code point.
char32_t glyphCodePoint(MessageStatusIcon icon) {
    switch (icon) {
    case MessageStatusIcon::error:
        return 0xE80D;
    case MessageStatusIcon::delivered:
        return 0xE915;
    case MessageStatusIcon::read:
        return 0xE90E;
    case MessageStatusIcon::recalled:
        return 0xE8A8;
    case MessageStatusIcon::undecipherable:
        return 0xE8F5;
    case MessageStatusIcon::none:
    case MessageStatusIcon::progress:
        break;
    }
    return 0;
}

std::vector<MessageStatusRow> messageStatusRows(const ChatMessageEntity& message) {
    // A missing total becomes 0 and so leads to the single row below.
    const std::int64_t total = message.totalRecipientCount.value_or(0);
    // Read is sent to the single row by its own test, whatever the counts say. For example, a
    // delivered message with 5 recipients, 3 deliveries and 1 reader goes on to give "3 of 5" and
    // "1 of 5", while the same message with a total of 1 stops here with one row.
    if (total < 2 || !isCountable(message.status) || message.status == ChatMessageStatus::read) {
        return {singleRow(message)};
    }
    // While the status is sent, the label is fixed and a server text is ignored. Once it is
    // delivered, the server's text may replace the label, and the count is attached in both cases.
    MessageStatusRow delivered =
        message.status == ChatMessageStatus::sent
            ? plain(MessageStatusIcon::delivered, "label.delivered_to", MessageStatusColour::normal)
            : serverTextOr(message, MessageStatusIcon::delivered, "label.delivered");
    // A count that is not known yet is shown as 0, so the row still appears, for example as 0 of
    // 5.
    delivered.countOfTotal = std::pair{message.deliveredRecipientCount.value_or(0), total};
    MessageStatusRow readBy = plain(MessageStatusIcon::read, "label.read_by", MessageStatusColour::normal);
    readBy.countOfTotal = std::pair{message.readRecipientCount.value_or(0), total};
    return {delivered, readBy};
}

QDateTime messageStatusTime(const ChatMessageEntity& message) {
    return message.serverReceivedAt.value_or(message.deviceReceivedAt).toLocalTime();
}

PriorityLabel priorityLabel(ChatMessagePriority priority) {
    // Text keys: label.conversation.message.priority.{,normal,fyi,asap,urgent}
    const QString prefix = QStringLiteral("label.conversation.message.priority.");
    // The backgrounds are written as 0xAARRGGBB with an alpha of FF, so they are opaque. Unknown
    // shares the colour of normal but has its own key, and urgent leaves the switch for the last
    // return.
    switch (priority) {
    case ChatMessagePriority::unknown:
        return {prefix, 0xFF0069A6};
    case ChatMessagePriority::normal:
        return {prefix + QStringLiteral("normal"), 0xFF0069A6};
    case ChatMessagePriority::forYouInformation:
        return {prefix + QStringLiteral("fyi"), 0xFF3E8A99};
    case ChatMessagePriority::asSoonAsPossible:
        return {prefix + QStringLiteral("asap"), 0xFFE06E2C};
    case ChatMessagePriority::urgent:
        break;
    }
    return {prefix + QStringLiteral("urgent"), 0xFFF80000};
}

// The icon follows ackStatus alone, while the text also looks at the count, so the two can differ.
// With no ackStatus, 2 acknowledgements and a total of 5, the bar has the awaited icon, reads "2
// of 5" and stays tappable.
AckBar ackBar(const ChatMessageEntity& message, bool isOwn) {
    AckBar bar;
    const bool awaited = !message.ackStatus || *message.ackStatus == ChatMessageAckStatus::awaitingAck;
    bar.icon = awaited ? AckIcon::awaited : AckIcon::settled;
    // This test comes first so that the acknowledged text wins over the count. An unset optional
    // does not compare equal to acked, so a missing status falls through to the count.
    if (message.ackStatus == ChatMessageAckStatus::acked) {
        bar.textKey = QStringLiteral("cta.acknowledged");
        bar.tappable = false;
    } else if (message.ackedRecipientCount.value_or(0) < 1) {
        bar.textKey = isOwn ? QStringLiteral("cta.not_acknowledged") : QStringLiteral("cta.acknowledge");
    } else {
        bar.textKey = QStringLiteral("cta.acknowledged_by_count_of_total");
        // The count can be dereferenced here because a missing one was read as 0 above and took
        // the earlier branch.
        bar.countOfTotal = std::pair{*message.ackedRecipientCount, message.totalRecipientCount.value_or(0)};
    }
    return bar;
}

} // namespace orvo
