#pragma once

// The rules of delivery, read, acknowledgement and recipient-status receipts: who may
// report one, what it changes on the stored message and which log row it leaves. One
// receipt (live or the engine's path) and a caught-up chunk of them both go through
// `ReceiptBatch`, so they cannot decide differently.

#include "database/entities/chat_message_entity.h"
#include "database/entities/chat_message_status_log_entity.h"
#include "database/entities/conversation_entity.h"
#include "domain/chat/message_status.h"
#include "foundation/async/task.h"
#include "messaging/session/sip_notification.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace orvo {

class ChatTransaction;

// Delivered, read, acknowledged and recipient status: the kinds that count recipients
// and are placed by their time.
bool isReceipt(SipNotificationType type);

// The statuses of the log rows that count recipients: a receipt older than one of
// them may not set the total.
const QList<MessageStatus>& recipientCountStatuses();

// Who may report a receipt of `message`: the server itself (a recipient status), the
// user's other devices, or a recipient of its conversation other than its sender.
// Without the conversation it decides what it can (else needsConversation); with it
// (none: not stored), a group's members are the caller's to look up (needsMembers,
// then `isReporterMember`).
enum class ReporterVerdict { allowed, refused, needsConversation, needsMembers };
ReporterVerdict reporterVerdict(const ChatMessageEntity& message, SipNotificationType type,
                                std::optional<qint64> by, qint64 userId);
ReporterVerdict reporterVerdict(const ChatMessageEntity& message, SipNotificationType type,
                                std::optional<qint64> by, qint64 userId,
                                const std::optional<ConversationEntity>& conversation);
bool isReporterMember(std::optional<qint64> by, const std::vector<std::int64_t>& members);

// The message as the receipt leaves it: counters only rise, the total is set only by a
// new update, the status moves only when every recipient got there and never out of a
// recall or deletion. A delivery by the user's own device, for an acknowledgement or
// with a code other than 200 changes nothing.
ChatMessageEntity applyReceiptRules(const ChatMessageEntity& message, const SipNotification& n,
                                    bool isNewUpdate, qint64 userId);

// A receipt with the time it is placed at (its own, or the arrival time when it has none).
struct TimedReceipt {
    SipNotification notification;
    QDateTime at;
};

// Receipts applied in order to stored messages in memory, with the log rows they leave.
// A receipt is a new update when no recipient-count row of its message is later than
// its time (in whole milliseconds), the rows of the receipts applied before it included,
// so a chunk ends where the same receipts one by one would.
class ReceiptBatch {
public:
    enum class Outcome {
        applied,      // the message may have changed; a log row is kept
        notFound,     // no stored message with the receipt's uuid
        notApplicable // no receipt, or a delivery that is no recipient's (own, acknowledgement, not 200)
    };

    // `countRows`: the stored log rows of `messages` with a recipient-count status (those
    // not later than every receipt to come may be left out: they decide nothing).
    ReceiptBatch(qint64 userId, const std::vector<ChatMessageEntity>& messages,
                 const std::vector<ChatMessageStatusLogEntity>& countRows);

    Outcome apply(const TimedReceipt& receipt);

    // The messages whose row differs from the stored one, in the order first changed.
    std::vector<ChatMessageEntity> changedMessages() const;
    // The log rows to write, in the order made (a later row of the same message, status
    // and user replaces an earlier one, as the store's unique key does).
    std::vector<ChatMessageStatusLogEntity> logRows() const;
    std::optional<ChatMessageEntity> message(const QString& uuid) const;

private:
    struct Entry {
        ChatMessageEntity stored;
        ChatMessageEntity current;
        std::vector<ChatMessageStatusLogEntity> countRows;
    };
    bool isNewUpdate(const Entry& entry, const QDateTime& at) const;
    void keepRow(ChatMessageStatusLogEntity row);

    qint64 m_userId;
    std::map<QString, Entry> m_byUuid;
    std::map<std::int64_t, QString> m_uuidById;
    std::vector<QString> m_changeOrder;
    std::vector<ChatMessageStatusLogEntity> m_rows;
};

// Inside the caller's transaction: reads the recipient-count rows of `messages` (as
// the caller read them there) later than the earliest receipt in one query, applies `receipts` in order, and
// writes the changed messages' receipt columns and the log rows in one list write each.
// Outcomes in receipt order.
Task<std::vector<ReceiptBatch::Outcome>> writeReceipts(const ChatTransaction& stores, qint64 userId,
                                                       std::vector<ChatMessageEntity> messages,
                                                       std::vector<TimedReceipt> receipts);

} // namespace orvo
