/*
 * Decides what a receipt does to a stored message and writes the result. `writeReceipts` loads the
 * count rows later than the earliest receipt, builds a `ReceiptBatch` from them, applies the
 * receipts in order, then writes the changed messages and the log rows. Inside the batch, `apply`
 * runs an entry's current copy through `applyReceiptRules` and then keeps the log row, so a later
 * receipt sees the counters and rows of earlier ones. The stored copy stays as loaded, as the
 * baseline that tells what changed. The batch does not call the reporter checks: a caller that
 * needs them runs them first.
 */
#include "engine/receipt_rules.h"

#include "database/repositories/chat_repository.h"
#include "domain/contacts/orvo_contact_type.h"

#include <algorithm>

namespace orvo {
namespace {

// The error statuses count as before delivery, so a late delivery can still lift a failed message.
// Whatever is not listed, such as read, gives false and cannot be pulled back to delivered.
bool beforeDelivered(ChatMessageStatus status) {
    switch (status) {
    case ChatMessageStatus::permanentError:
    case ChatMessageStatus::temporaryError:
    case ChatMessageStatus::pending:
    case ChatMessageStatus::sending:
    case ChatMessageStatus::sent:
        return true;
    default:
        return false;
    }
}

// A delivery that is no recipient's word: the user's own device, an acknowledgement's
// own delivery, or a refusal (a 493 asks for a resend, which is the engine's).
bool isNoDelivery(const SipNotification& n, qint64 userId) {
    // The type is tested first, so the user's own read or acknowledgement is not caught here:
    // those still change the message.
    return n.type == SipNotificationType::messageStatus &&
           (n.callId.startsWith(QStringLiteral("ac-")) || n.orvoId == userId || n.statusCode != 200);
}

// The user's own acknowledgement gets a status outside `recipientCountStatuses`, so its row never
// makes another receipt look outdated.
MessageStatus logStatusOf(const SipNotification& n, qint64 userId) {
    switch (n.type) {
    case SipNotificationType::opened:
        return MessageStatus::read;
    case SipNotificationType::recipientStatus:
        return MessageStatus::recipientStatus;
    case SipNotificationType::acked:
        return n.orvoId == userId ? MessageStatus::ackSynced : MessageStatus::ackReceived;
    default:
        return MessageStatus::delivered;
    }
}

bool isCountStatus(MessageStatus status) {
    return recipientCountStatuses().contains(status);
}

// Testing only `a` for a user is enough, as the ids must then be equal. Two recipient-status rows
// of message 7 without a user are therefore both kept.
bool sameKey(const ChatMessageStatusLogEntity& a, const ChatMessageStatusLogEntity& b) {
    // The store's unique key; rows without a user never replace one another.
    return a.orvoId && a.messageId == b.messageId && a.messageStatus == b.messageStatus &&
           a.orvoId == b.orvoId;
}

} // namespace

bool isReceipt(SipNotificationType type) {
    return type == SipNotificationType::acked || type == SipNotificationType::messageStatus ||
           type == SipNotificationType::recipientStatus || type == SipNotificationType::opened;
}

const QList<MessageStatus>& recipientCountStatuses() {
    static const QList<MessageStatus> statuses{MessageStatus::delivered, MessageStatus::read,
                                               MessageStatus::recipientStatus, MessageStatus::ackReceived};
    return statuses;
}

// The order matters: for a message the user sent, `by` is both the user and the sender, and
// testing the user first lets the own devices report on it.
ReporterVerdict reporterVerdict(const ChatMessageEntity& message, SipNotificationType type,
                                std::optional<qint64> by, qint64 userId) {
    if (type == SipNotificationType::recipientStatus) {
        return ReporterVerdict::allowed; // the server's own report
    }
    if (!by) {
        return ReporterVerdict::refused;
    }
    if (*by == userId) {
        return ReporterVerdict::allowed; // the user's other devices
    }
    if (*by == message.senderOrvoId) {
        return ReporterVerdict::refused;
    }
    return ReporterVerdict::needsConversation;
}

ReporterVerdict reporterVerdict(const ChatMessageEntity& message, SipNotificationType type,
                                std::optional<qint64> by, qint64 userId,
                                const std::optional<ConversationEntity>& conversation) {
    // Past this call `by` is known to hold a value, since the first stage refuses a missing one;
    // the comparison at the end relies on that.
    const ReporterVerdict first = reporterVerdict(message, type, by, userId);
    if (first != ReporterVerdict::needsConversation) {
        return first;
    }
    if (!conversation) {
        return ReporterVerdict::refused;
    }
    if (isGroup(conversation->contactType)) {
        return ReporterVerdict::needsMembers;
    }
    // A person, or one whose kind is not known yet, is the one recipient.
    return conversation->contactOrvoId == *by ? ReporterVerdict::allowed : ReporterVerdict::refused;
}

bool isReporterMember(std::optional<qint64> by, const std::vector<std::int64_t>& members) {
    return by && std::find(members.begin(), members.end(), *by) != members.end();
}

ChatMessageEntity applyReceiptRules(const ChatMessageEntity& message, const SipNotification& n,
                                    bool isNewUpdate, qint64 userId) {
    ChatMessageEntity m = message;
    const qint64 count = n.processedRecipientCount;
    const qint64 total = n.totalRecipientCount;
    const bool own = n.orvoId == userId;
    switch (n.type) {
    case SipNotificationType::acked:
        // A missing counter reads as 0, so a count of 0 leaves it missing rather than storing 0.
        if (m.ackedRecipientCount.value_or(0) < count && !own) {
            m.ackedRecipientCount = count;
        }
        if (isNewUpdate && !own) {
            m.totalRecipientCount = total;
        }
        // Compares the receipt's own two numbers, not the stored ones: 3 of 3 completes the
        // message even when the receipt is no new update, while 2 of 3 only raises the counter.
        // The user's own acknowledgement completes it whatever the counts.
        if (own || count >= total) {
            m.ackStatus = ChatMessageAckStatus::acked;
        }
        break;
    case SipNotificationType::opened:
        if (own) {
            // An own read needs no counts: one device of the user is enough to mark the message
            // read.
            if (canBeRead(m.status)) {
                m.status = ChatMessageStatus::read;
            }
            // A read without a time leaves the time the message was read at.
            if (n.timestamp) {
                m.readAt = n.timestamp;
            }
        } else {
            if (m.readRecipientCount.value_or(0) < count) {
                m.readRecipientCount = count;
            }
            if (isNewUpdate) {
                m.totalRecipientCount = total;
            }
            if (count >= total && canBeRead(m.status)) {
                m.status = ChatMessageStatus::read;
            }
        }
        break;
    case SipNotificationType::recipientStatus:
        if (isNewUpdate) {
            m.totalRecipientCount = total;
        }
        // The server's text describes one recipient, so it is taken only when there is just one
        // and the message has not reached them yet.
        if (beforeDelivered(m.status) && total == 1) {
            m.statusTextFromServer = n.statusText;
        }
        break;
    case SipNotificationType::messageStatus:
        // `apply` filters these too, but this function can also be called without a batch.
        if (isNoDelivery(n, userId)) {
            break;
        }
        if (m.deliveredRecipientCount.value_or(0) < count) {
            m.deliveredRecipientCount = count;
        }
        if (isNewUpdate) {
            m.totalRecipientCount = total;
        }
        if (count >= total && beforeDelivered(m.status)) {
            m.status = ChatMessageStatus::delivered;
        }
        // Any accepted delivery drops the text, even 1 of 3 that leaves the status as it was.
        m.statusTextFromServer.reset();
        // Only the first delivery fills this time; later ones keep it.
        if (!m.serverReceivedAt) {
            m.serverReceivedAt = n.timestamp;
        }
        break;
    default:
        break;
    }
    return m;
}

ReceiptBatch::ReceiptBatch(qint64 userId, const std::vector<ChatMessageEntity>& messages,
                           const std::vector<ChatMessageStatusLogEntity>& countRows)
    : m_userId(userId) {
    for (const ChatMessageEntity& message : messages) {
        // A message without an id could not be given log rows. Leaving it out makes `apply` answer
        // `notFound` for its receipts.
        if (!message.id) {
            continue;
        }
        m_byUuid[message.uuid] = Entry{message, message, {}};
        m_uuidById[*message.id] = message.uuid;
    }
    for (const ChatMessageStatusLogEntity& row : countRows) {
        const auto uuid = m_uuidById.find(row.messageId);
        if (uuid != m_uuidById.end() && isCountStatus(row.messageStatus)) {
            m_byUuid[uuid->second].countRows.push_back(row);
        }
    }
}

// A row at the same millisecond does not count as later: against a row at 5000, a receipt at 5000
// is a new update and one at 4999 is not. Without rows, every receipt is new.
bool ReceiptBatch::isNewUpdate(const Entry& entry, const QDateTime& at) const {
    const qint64 atMs = at.toMSecsSinceEpoch();
    return std::none_of(
        entry.countRows.begin(), entry.countRows.end(),
        [atMs](const ChatMessageStatusLogEntity& row) { return row.timestamp.toMSecsSinceEpoch() > atMs; });
}

// A count row goes into two lists: the entry's, which `isNewUpdate` reads, and `m_rows`, which is
// written at the end. The replacement follows the order of applying, not the time, and moves the
// row to the end. The message id must be one the constructor registered, or `at` throws.
void ReceiptBatch::keepRow(ChatMessageStatusLogEntity row) {
    auto replaceIn = [&row](std::vector<ChatMessageStatusLogEntity>& rows) {
        rows.erase(
            std::remove_if(rows.begin(), rows.end(),
                           [&row](const ChatMessageStatusLogEntity& kept) { return sameKey(row, kept); }),
            rows.end());
        rows.push_back(row);
    };
    if (isCountStatus(row.messageStatus)) {
        replaceIn(m_byUuid[m_uuidById.at(row.messageId)].countRows);
    }
    replaceIn(m_rows);
}

ReceiptBatch::Outcome ReceiptBatch::apply(const TimedReceipt& receipt) {
    const SipNotification& n = receipt.notification;
    const auto it = m_byUuid.find(n.callId);
    if (it == m_byUuid.end()) {
        return Outcome::notFound;
    }
    if (!isReceipt(n.type) || isNoDelivery(n, m_userId)) {
        return Outcome::notApplicable;
    }
    Entry& entry = it->second;
    // `isNewUpdate` must be asked before `keepRow` runs. If user 5 has a read row at 9000 and a
    // read receipt at 4000 comes in, that row makes the receipt outdated; keeping the new row
    // first would erase it and let the receipt set the total.
    entry.current = applyReceiptRules(entry.current, n, isNewUpdate(entry, receipt.at), m_userId);
    if (!(entry.current == entry.stored) &&
        std::find(m_changeOrder.begin(), m_changeOrder.end(), n.callId) == m_changeOrder.end()) {
        m_changeOrder.push_back(n.callId);
    }
    // The row is kept even when the message did not change, for example when a repeated receipt
    // raises no counter.
    ChatMessageStatusLogEntity row;
    row.messageId = *entry.stored.id;
    row.timestamp = receipt.at;
    row.messageStatus = logStatusOf(n, m_userId);
    row.orvoId = n.orvoId;
    if (n.type == SipNotificationType::recipientStatus) {
        row.text = n.statusText;
    }
    row.isSending = false;
    keepRow(std::move(row));
    return Outcome::applied;
}

std::vector<ChatMessageEntity> ReceiptBatch::changedMessages() const {
    std::vector<ChatMessageEntity> changed;
    for (const QString& uuid : m_changeOrder) {
        const Entry& entry = m_byUuid.at(uuid);
        // Compared again because a later receipt can undo an earlier change: a total going from 3
        // to 4 and back to 3 leaves nothing to write.
        if (!(entry.current == entry.stored)) {
            changed.push_back(entry.current);
        }
    }
    return changed;
}

std::vector<ChatMessageStatusLogEntity> ReceiptBatch::logRows() const {
    return m_rows;
}

std::optional<ChatMessageEntity> ReceiptBatch::message(const QString& uuid) const {
    const auto it = m_byUuid.find(uuid);
    if (it == m_byUuid.end()) {
        return std::nullopt;
    }
    return it->second.current;
}

// The lists are taken by value so they live in the coroutine across each `co_await`. `stores` is
// only a reference and must outlive the task.
Task<std::vector<ReceiptBatch::Outcome>> writeReceipts(const ChatTransaction& stores, qint64 userId,
                                                       std::vector<ChatMessageEntity> messages,
                                                       std::vector<TimedReceipt> receipts) {
    std::vector<std::int64_t> ids;
    for (const ChatMessageEntity& message : messages) {
        if (message.id) {
            ids.push_back(*message.id);
        }
    }
    // Only a row later than a receipt can make it no new update: the rows after the
    // earliest receipt are all the decision needs (a group's log can be long).
    std::vector<ChatMessageStatusLogEntity> countRows;
    // `front` needs at least one receipt, and without ids there is nothing to look up. Receipts
    // may come in any time order, hence the search for the earliest.
    if (!ids.empty() && !receipts.empty()) {
        QDateTime earliest = receipts.front().at;
        for (const TimedReceipt& receipt : receipts) {
            if (receipt.at < earliest) {
                earliest = receipt.at;
            }
        }
        countRows = co_await stores.statusLog().findAllByMessageIdListAndStatusesAfter(
            std::move(ids), recipientCountStatuses(), earliest);
    }
    ReceiptBatch batch(userId, messages, countRows);
    std::vector<ReceiptBatch::Outcome> outcomes;
    outcomes.reserve(receipts.size());
    for (const TimedReceipt& receipt : receipts) {
        outcomes.push_back(batch.apply(receipt));
    }
    std::vector<ChatMessageEntity> changed = batch.changedMessages();
    if (!changed.empty()) {
        co_await stores.messages().updateReceiptColumns(std::move(changed));
    }
    // Checked apart from the messages, since receipts that change no message still leave rows.
    std::vector<ChatMessageStatusLogEntity> rows = batch.logRows();
    if (!rows.empty()) {
        co_await stores.statusLog().upsertAll(std::move(rows));
    }
    co_return outcomes;
}

} // namespace orvo
