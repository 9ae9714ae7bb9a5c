// Delivery notifications in: delivered, read, acknowledged, recipient status,
// recall and delete from the server, and the re-send after an undecipherable one.
#include "engine/chat_manager.h"

#include "engine/receipt_rules.h"

#include "database/repositories/chat_repository.h"
#include "database/repositories/contacts_repository.h"
#include "database/sqlite/commit_sync.h"
#include "foundation/async/detached.h"
#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"

#include <map>

namespace orvo {
namespace {

// Opening words of the warning for a receipt that could not be applied, to which callers append
// the call id or uuid. Acknowledgements have no case of their own and take the default text.
QString receiptFailureText(SipNotificationType type) {
    switch (type) {
    case SipNotificationType::messageStatus:
        return QStringLiteral("Error while handling message status for message ");
    case SipNotificationType::recipientStatus:
        return QStringLiteral("Error while handling recipient status for message ");
    case SipNotificationType::opened:
        return QStringLiteral("Error while handling opened status for message ");
    default:
        return QStringLiteral("Error while handling message ack for message ");
    }
}

} // namespace

// Every field a notification may change, written in one statement.
SafeMessageChanges ChatManager::notificationChanges(const ChatMessageEntity& m) {
    SafeMessageChanges changes;
    changes.status = toOptional(m.status);
    changes.totalRecipientCount = toOptionalNull(m.totalRecipientCount);
    changes.deliveredRecipientCount = toOptionalNull(m.deliveredRecipientCount);
    changes.readRecipientCount = toOptionalNull(m.readRecipientCount);
    changes.ackedRecipientCount = toOptionalNull(m.ackedRecipientCount);
    changes.statusTextFromServer = toOptionalNull(m.statusTextFromServer);
    changes.serverReceivedAt = toOptionalNull(m.serverReceivedAt);
    changes.readAt = toOptionalNull(m.readAt);
    changes.ackStatus = toOptionalNull(m.ackStatus);
    return changes;
}

// Works on a copy and stores nothing, so the caller has to write the result. Recall and deletion
// are settled here, and other types go through the shared receipt rules.
ChatMessageEntity
ChatManager::updateChatMessageOnNotification(const ChatMessageEntity& message, SipNotificationType type,
                                             bool isNewUpdate,
                                             const std::optional<SipNotification>& n) const {
    ChatMessageEntity m = message;
    if (type == SipNotificationType::recalled || type == SipNotificationType::deleted) {
        // A deletion always sets its status, but a recall does not replace one. A deleted message
        // that is then recalled stays deleted, while a recalled one that is then deleted becomes
        // deleted.
        if (type == SipNotificationType::deleted || m.status != ChatMessageStatus::deleted) {
            m.status = type == SipNotificationType::deleted ? ChatMessageStatus::deleted
                                                            : ChatMessageStatus::recalled;
        }
        // These are cleared even when the status stays as it was: a message taken back no longer
        // asks for an acknowledgement, stands out by priority or keeps its star.
        m.isAckRequired = false;
        m.priority = ChatMessagePriority::normal;
        m.isStarred = false;
        return m;
    }
    // The receipt rules need the notification's contents, so without one the message comes back
    // unchanged.
    if (!n) {
        return m;
    }
    return applyReceiptRules(m, *n, isNewUpdate, m_user.orvoId);
}

// Decides in up to three steps whether the reporter may report on this message: from the message
// alone, then with its conversation, then with the group's members. Each step loads more data only
// if the one before could not decide.
Task<bool> ChatManager::isRecipientOf(const ChatMessageEntity& message, SipNotificationType type,
                                      std::optional<qint64> by) {
    ReporterVerdict verdict = reporterVerdict(message, type, by, m_user.orvoId);
    if (verdict != ReporterVerdict::needsConversation) {
        co_return verdict == ReporterVerdict::allowed;
    }
    const std::optional<ConversationEntity> conversation =
        co_await ChatRepository::getConversationByUuid(message.conversationUuid);
    verdict = reporterVerdict(message, type, by, m_user.orvoId, conversation);
    // If the conversation is not found, the verdict cannot become allowed by default: whatever is
    // neither needsMembers nor allowed ends as a refusal.
    if (verdict != ReporterVerdict::needsMembers) {
        co_return verdict == ReporterVerdict::allowed;
    }
    // The conversation is dereferenced without a check, so reporterVerdict must answer
    // needsMembers only when it was given one. Keep that in mind when changing its rules.
    const std::optional<std::vector<std::int64_t>> members =
        co_await storedGroupMembers(conversation->contactOrvoId, conversation->contactType);
    // A group without stored members is checked against an empty list.
    co_return isReporterMember(by, members.value_or(std::vector<std::int64_t>{}));
}

// Entry point for one notification. Live receipts that need no engine work are settled in a job on
// the database worker, and the rest are checked and passed to a handler by type. An unknown
// message or a refused reporter is logged and still answered with ok. An exception from a handler
// passes through to the caller.
Task<SipStatusCode> ChatManager::handleNotification(SipNotification n, bool isCatchUpProcessing) {
    const TaskScope::Guard guard = m_tasks.enter();
    AppLog::info(QStringLiteral("SIP-Notification: ") + n.callId + QStringLiteral(" ") + toName(n.type) +
                 QStringLiteral(" ") + n.statusText.value_or(QString()));
    // Live notifications are handled one at a time under the receive permit, which the hold gives
    // back on every way out. Catch-up processing does not take the permit here, nor does it use
    // the worker route.
    std::optional<PermitHold> hold;
    if (!isCatchUpProcessing) {
        co_await m_receivePermit.acquire();
        hold.emplace(&m_receivePermit);
        if (receiptTakesWorker(n)) {
            const bool settled = co_await applyReceiptOnWorker(n, hold);
            // Settled also covers a receipt that was refused, had no message or failed in the job.
            // Going on would handle it a second time.
            if (settled) {
                co_return SipStatusCode::ok;
            }
            // applyReceiptOnWorker has given up the permit, so it must be taken again before the
            // general route. Another notification may have run in between, which is why the
            // message is read only after this.
            co_await m_receivePermit.acquire();
            hold.emplace(&m_receivePermit);
        }
    }
    const std::optional<ChatMessageEntity> message = co_await ChatRepository::getMessageByUuid(n.callId);
    if (!message) {
        AppLog::warn(QStringLiteral("Cannot find chat message ") + n.callId +
                     QStringLiteral(" for notification"));
        co_return SipStatusCode::ok;
    }
    // Only these three types are checked here. Recall and deletion have their own sender or user
    // checks in the switch below.
    if (n.type == SipNotificationType::messageStatus || n.type == SipNotificationType::opened ||
        n.type == SipNotificationType::acked) {
        const bool allowed = co_await isRecipientOf(*message, n.type, n.orvoId);
        if (!allowed) {
            AppLog::warn(QStringLiteral("Ignoring ") + toName(n.type) + QStringLiteral(" of ") + n.callId +
                         QStringLiteral(" by ") +
                         (n.orvoId ? QString::number(*n.orvoId) : QStringLiteral("nobody")) +
                         QStringLiteral(", who is not one of its recipients"));
            co_return SipStatusCode::ok;
        }
    }
    switch (n.type) {
    case SipNotificationType::messageStatus:
        co_await handleMessageStatusNotification(*message, n);
        break;
    case SipNotificationType::recipientStatus:
        co_await handleRecipientStatusNotification(*message, n);
        break;
    case SipNotificationType::opened:
        co_await handleMessageOpenedNotification(*message, n);
        break;
    case SipNotificationType::acked:
        co_await handleMessageAckNotification(*message, n);
        break;
    case SipNotificationType::recalled:
        // Only the sender of a message can recall it.
        if (n.orvoId != message->senderOrvoId) {
            AppLog::warn(QStringLiteral("Ignoring recall of ") + n.callId + QStringLiteral(" by ") +
                         (n.orvoId ? QString::number(*n.orvoId) : QStringLiteral("nobody")) +
                         QStringLiteral(", who did not send it"));
            break;
        }
        // A recall without a time is dated now. The deletion below passes its optional time on as
        // it is.
        co_await handleMessageRecalledNotification(*message, n.orvoId,
                                                   n.timestamp ? *n.timestamp : Clock::nowUtc());
        break;
    case SipNotificationType::deleted:
        // A deletion is the user's own devices' sync (by the user, or by the server with
        // no one named); a sender takes a message back by recalling it, which marks it so.
        if (n.orvoId && *n.orvoId != m_user.orvoId) {
            AppLog::warn(QStringLiteral("Ignoring deletion of ") + n.callId + QStringLiteral(" by ") +
                         QString::number(*n.orvoId) + QStringLiteral(", who is not the user"));
            break;
        }
        // The handler takes a list, so the single message is wrapped in one.
        co_await handleMessagesListDeleted({*message}, n.orvoId, true, n.timestamp);
        break;
    default:
        break;
    }
    co_return SipStatusCode::ok;
}

// Picks the receipts that a database job can settle alone. Each condition mirrors a handler
// further down: what is turned away here takes the general route, where that handler ignores it,
// re-sends the message or throws.
bool ChatManager::receiptTakesWorker(const SipNotification& n) const {
    switch (n.type) {
    case SipNotificationType::messageStatus:
        // Status 493 stays out because the re-send needs keys, contacts and the sender. Call ids
        // starting with "ac-" and the user's own notifications stay out because
        // handleMessageStatusNotification drops them.
        return n.statusCode == 200 && !n.callId.startsWith(QStringLiteral("ac-")) && !isOwn(n);
    case SipNotificationType::opened:
    case SipNotificationType::recipientStatus:
        return true;
    // Without a time an acknowledgement must reach handleMessageAckNotification, which rejects it.
    // The worker route would date it now instead.
    case SipNotificationType::acked:
        return n.timestamp.has_value();
    default:
        return false;
    }
}

// Returns true when the receipt is dealt with, whether written, refused, unmatched or failed, and
// false when the caller must take the general route. The hold is passed by reference because it is
// released in here, as soon as the job is queued and before its result is known.
Task<bool> ChatManager::applyReceiptOnWorker(const SipNotification& n, std::optional<PermitHold>& hold) {
    enum class Decision { applied, notFound, refused, needsEngine };
    // Shared between the job, which sets it, and this coroutine, which reads it after the await.
    // It starts as applied, so the job has to set it only when it stops early.
    auto decision = std::make_shared<Decision>(Decision::applied);
    const qint64 userId = m_user.orvoId;
    // The time is fixed before the job is queued, so a receipt without one gets the moment it was
    // handled, not the moment the worker reached it.
    const TimedReceipt receipt{n, n.timestamp ? *n.timestamp : Clock::nowUtc()};
    Task<> job = ChatRepository::runOnDatabaseWorker(
        [receipt, decision, userId](const ChatTransaction& stores) -> Task<> {
            const SipNotification& n = receipt.notification;
            if (n.type == SipNotificationType::messageStatus) {
                // A sent message's delivery: its send already paid a synced commit (the
                // sent mark), so its receipt rides on the next one, or on the deferred
                // sync a second later. A killed process loses nothing of it meanwhile.
                commitWithNextSync();
            }
            // The message is read inside the job that writes it, so the receipt is applied to the
            // stored row and not to an earlier copy.
            const std::optional<ChatMessageEntity> stored = co_await stores.messages().findByUuid(n.callId);
            if (!stored || !stored->id) {
                *decision = Decision::notFound;
                co_return;
            }
            // The same first two steps as isRecipientOf, but read through the job's own stores.
            // The third step is left to isRecipientOf itself.
            ReporterVerdict verdict = reporterVerdict(*stored, n.type, n.orvoId, userId);
            if (verdict == ReporterVerdict::needsConversation) {
                const std::optional<ConversationEntity> conversation =
                    co_await stores.conversations().findByUuid(stored->conversationUuid);
                verdict = reporterVerdict(*stored, n.type, n.orvoId, userId, conversation);
            }
            if (verdict == ReporterVerdict::needsMembers) {
                // A group's members are the engine's to look up.
                *decision = Decision::needsEngine;
                co_return;
            }
            // Also catches a verdict that is still needsConversation because no conversation was
            // found, so an undecided reporter is refused.
            if (verdict != ReporterVerdict::allowed) {
                *decision = Decision::refused;
                co_return;
            }
            co_await writeReceipts(stores, userId, {*stored}, {receipt});
        });
    // Queued: the next receipt's job may share its commit.
    hold.reset();
    // A failed write is logged and reported as settled, so the general route does not try the
    // receipt again.
    try {
        co_await job;
    } catch (...) {
        AppLog::warn(receiptFailureText(n.type) + n.callId, std::current_exception());
        co_return true;
    }
    switch (*decision) {
    case Decision::notFound:
        AppLog::warn(QStringLiteral("Cannot find chat message ") + n.callId +
                     QStringLiteral(" for notification"));
        break;
    case Decision::refused:
        AppLog::warn(QStringLiteral("Ignoring ") + toName(n.type) + QStringLiteral(" of ") + n.callId +
                     QStringLiteral(" by ") +
                     (n.orvoId ? QString::number(*n.orvoId) : QStringLiteral("nobody")) +
                     QStringLiteral(", who is not one of its recipients"));
        break;
    case Decision::needsEngine:
        // Nothing has been written at this point, so the general route can start over from reading
        // the message.
        co_return false;
    case Decision::applied:
        break;
    }
    co_return true;
}

Task<> ChatManager::applyReceipt(const ChatMessageEntity& message, const SipNotification& n, QDateTime at) {
    // The row is read again, changed and written in one transaction: a recall or deletion
    // stored since `message` was read is never overwritten by a receipt computed from it.
    const qint64 userId = m_user.orvoId;
    // Capturing by reference works only because the transaction is awaited right here, which keeps
    // the parameters and userId alive until it ends.
    co_await ChatRepository::runInTransaction([&](const ChatTransaction& stores) -> Task<> {
        const std::optional<ChatMessageEntity> stored = co_await stores.messages().findByUuid(message.uuid);
        // A row that has gone since the message was read ends the transaction without a write and
        // without an error.
        if (!stored || !stored->id) {
            co_return;
        }
        co_await writeReceipts(stores, userId, {*stored}, {TimedReceipt{n, at}});
    });
}

// Status 200 is stored as a delivery and 493 leads to a re-send. Other codes change nothing.
// Errors from both routes end in the log, so handleNotification still answers ok.
Task<> ChatManager::handleMessageStatusNotification(const ChatMessageEntity& message,
                                                    const SipNotification& n) {
    // Repeats the conditions of receiptTakesWorker, because what it turns away, and everything
    // from catch-up processing, arrives here.
    if (n.callId.startsWith(QStringLiteral("ac-")) || isOwn(n)) {
        co_return;
    }
    try {
        if (n.statusCode == 200) {
            co_await applyReceipt(message, n, n.timestamp ? *n.timestamp : Clock::nowUtc());
        } else if (n.statusCode == 493) {
            co_await resendUndecipherableMessage(n);
        }
    } catch (...) {
        AppLog::warn(receiptFailureText(SipNotificationType::messageStatus) + message.uuid,
                     std::current_exception());
    }
}

// Who reported is not checked on this route: handleNotification calls isRecipientOf only for
// status, opened and acknowledged.
Task<> ChatManager::handleRecipientStatusNotification(const ChatMessageEntity& message,
                                                      const SipNotification& n) {
    try {
        co_await applyReceipt(message, n, n.timestamp ? *n.timestamp : Clock::nowUtc());
    } catch (...) {
        AppLog::warn(receiptFailureText(SipNotificationType::recipientStatus) + message.uuid,
                     std::current_exception());
    }
}

// Reached for opened receipts from catch-up processing and for those whose reporter had to be
// looked up among a group's members. Other live ones are settled on the worker.
Task<> ChatManager::handleMessageOpenedNotification(const ChatMessageEntity& message,
                                                    const SipNotification& n) {
    try {
        co_await applyReceipt(message, n, n.timestamp ? *n.timestamp : Clock::nowUtc());
    } catch (...) {
        AppLog::warn(receiptFailureText(SipNotificationType::opened) + message.uuid,
                     std::current_exception());
    }
}

Task<> ChatManager::handleMessageAckNotification(const ChatMessageEntity& message, const SipNotification& n) {
    // Thrown outside the try block on purpose of effect: it leaves handleNotification as an
    // exception, while a failure to store the receipt is only logged.
    if (!n.timestamp) {
        throw ArgumentError(QStringLiteral("An acknowledgement notification without a time"));
    }
    try {
        co_await applyReceipt(message, n, *n.timestamp);
    } catch (...) {
        AppLog::warn(receiptFailureText(SipNotificationType::acked) + message.uuid, std::current_exception());
    }
}

// Sends a message again after its recipient answered 493. It gives up with a warning if the
// message or conversation is missing, the conversation is a group, the same key was already
// served, or the contact cannot be sent to.
Task<> ChatManager::resendUndecipherableMessage(const SipNotification& n) {
    const std::optional<ChatMessageEntity> message = co_await ChatRepository::getMessageByUuid(n.callId);
    if (!message) {
        AppLog::warn(QStringLiteral("Cannot find in db message ") + n.callId +
                     QStringLiteral(" for received ") + QString::number(n.statusCode) +
                     QStringLiteral(" status"));
        co_return;
    }
    const QString by = n.orvoId ? QString::number(*n.orvoId) : QStringLiteral("null");
    AppLog::info(QStringLiteral("Received resend request from ") + by + QStringLiteral(" for message ") +
                 n.callId);
    const std::optional<ConversationEntity> conversation =
        co_await ChatRepository::getConversationByUuid(message->conversationUuid);
    if (!conversation) {
        AppLog::warn(QStringLiteral("Cannot find in db conversation ") + message->conversationUuid +
                     QStringLiteral(" for message ") + n.callId + QStringLiteral(" for received ") +
                     QString::number(n.statusCode) + QStringLiteral(" status"));
        co_return;
    }
    if (isGroup(conversation->contactType)) {
        AppLog::warn(QStringLiteral("Cannot re-send message ") + n.callId + QStringLiteral(" to group ") +
                     QString::number(conversation->contactOrvoId));
        co_return;
    }
    // One resend per (message, recipient, key hash): a recipient that keeps
    // refusing the same key cannot make us send again and again.
    QString hash;
    try {
        // The hash ties the re-send to the recipient's present key. Once the contact has another
        // key, the same message may be sent once more.
        const ContactKeyPairEntity pair = co_await m_dependencies.keys->getContactKeyPair(
            conversation->contactOrvoId, OrvoContactType::user, false, m_user.password);
        hash = pair.xHash.value_or(QString());
    } catch (...) {
        // A failed lookup does not stop the re-send. The hash stays empty, so all failed lookups
        // for this message and contact share one entry and still allow a single re-send.
        hash.clear();
    }
    // Call id "abc", contact 42 and hash "h1" give "abc|42|h1". A second 493 with the same key
    // finds that entry and stops, while a new hash "h2" gives "abc|42|h2" and goes out.
    const QString resendKey =
        n.callId + QLatin1Char('|') + QString::number(conversation->contactOrvoId) + QLatin1Char('|') + hash;
    if (m_undecipherableResends.contains(resendKey)) {
        AppLog::warn(QStringLiteral("Message ") + n.callId +
                     QStringLiteral(" was already re-sent for this key"));
        co_return;
    }
    // Entered before the awaits below, so a second 493 that arrives while the contact is looked up
    // or the message is being sent already finds it. The entry stays even if the send fails.
    m_undecipherableResends.insert(resendKey);
    const std::optional<ChatEngineContact> contact = co_await m_dependencies.contacts->getContact(
        conversation->contactOrvoId, conversation->contactType, false);
    if (contact && contact->canSendAnyMessages) {
        const int code = co_await sendOne(*conversation, *message, true, false);
        // Integer division keeps the hundreds, so 200 and 202 both give 2 and count as sent, while
        // 413 gives 4 and a code of 0 gives 0, which are failures.
        if (code / 100 != 2) {
            // The send marked it "sending" again; left so, it would stay that way until the
            // next start. Marked as a failed send, it goes out again when the connection is up.
            SafeMessageChanges changes;
            // Only 413 is final. Any other failing code, such as 503, is stored as temporaryError.
            changes.status = toOptional(code == 413 ? ChatMessageStatus::permanentError
                                                    : ChatMessageStatus::temporaryError);
            changes.statusTextFromServer = toOptional(QString::number(code));
            // Writes only the two fields set above and finds the row by uuid, so the older copy in
            // message does not overwrite the rest of it.
            co_await ChatRepository::updateChatMessageWith(message->uuid, changes);
        }
    } else {
        AppLog::warn(QStringLiteral("Cannot re-send message ") + n.callId + QStringLiteral(" to ") +
                     QString::number(conversation->contactOrvoId));
    }
}

} // namespace orvo
