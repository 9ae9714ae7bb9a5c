// The catch-up's chunks: decrypted messages and status notifications handed
// over in batches of 30 to 100, each chunk under one hold of the receive permit.
// A message chunk reads what it needs in two queries, decides every message in
// memory with the rules of single handling, and writes conversations, messages,
// status logs and last messages in one transaction, so every watching list
// re-runs once per chunk. A status chunk applies its receipts by the rules of a
// single one (engine/receipt_rules.h) to the messages and log rows it read once,
// and writes both lists in one job.

#include "engine/chat_manager.h"

#include "engine/receipt_rules.h"
#include "engine/received_fields.h"

#include "database/database_exceptions.h"
#include "database/repositories/chat_repository.h"
#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"
#include "messaging/sip/sip_util.h"

#include <QElapsedTimer>

#include <algorithm>
#include <map>
#include <set>

namespace orvo {
namespace {

using namespace received;

bool isCatchUpChangeNotification(const SipJsonMessage& message) {
    return message.command == QStringLiteral("change-notification") ||
           message.command == QStringLiteral("bulk-cn") || message.command == QStringLiteral("event");
}

QString ms(const QElapsedTimer& timer) {
    return QString::number(timer.elapsed());
}

// A conversation in the insertion order of the chunk.
struct ChunkConversations {
    std::vector<QString> order;
    std::map<QString, ConversationEntity> byUuid;
    void put(const ConversationEntity& conversation) {
        if (byUuid.emplace(conversation.uuid, conversation).second) {
            order.push_back(conversation.uuid);
        } else {
            byUuid[conversation.uuid] = conversation;
        }
    }
};

} // namespace

Task<> ChatManager::handleMessagesBatch(std::vector<OrvoSipPacketProcessingSuccess> batch) {
    const TaskScope::Guard guard = m_tasks.enter();
    co_await m_receivePermit.acquire();
    PermitHold hold(&m_receivePermit);
    QElapsedTimer timer;
    timer.start();
    // A failure to store is passed on, so the catch-up keeps the chunk's rows for its
    // next run; the transaction leaves nothing of the chunk behind then.
    try {
        QStringList conversationUuids;
        QStringList messageUuids;
        {
            std::set<QString> seenConversations;
            std::set<QString> seenMessages;
            for (const OrvoSipPacketProcessingSuccess& item : batch) {
                if (const std::optional<QString> uuid = textOf(item.message.data, "conversationUuid");
                    uuid && seenConversations.insert(*uuid).second) {
                    conversationUuids.append(*uuid);
                }
                if (seenMessages.insert(item.message.callId).second) {
                    messageUuids.append(item.message.callId);
                }
            }
        }
        std::map<QString, ConversationEntity> storedConversations;
        for (ConversationEntity& conversation :
             co_await ChatRepository::getConversationsByUuids(conversationUuids)) {
            storedConversations.emplace(conversation.uuid, std::move(conversation));
        }
        std::map<QString, ChatMessageEntity> storedMessages;
        for (ChatMessageEntity& message : co_await ChatRepository::getAllMessagesByUuids(messageUuids)) {
            storedMessages.emplace(message.uuid, std::move(message));
        }
        AppLog::info(QStringLiteral("Prepared data for messages chunk in ") + ms(timer) +
                     QStringLiteral(" ms"));

        std::vector<SipJsonMessage> changeNotifications;
        ChunkConversations conversations;
        std::vector<QString> messageOrder;
        std::map<QString, ChatMessageEntity> messages;
        std::map<QString, std::pair<SipJsonMessage, bool>> newlyReceived; // envelope, from self
        std::vector<std::pair<ChatMessageEntity, bool>> restoreCandidates;
        auto putMessage = [&](const ChatMessageEntity& message) {
            if (messages.count(message.uuid) == 0) {
                messageOrder.push_back(message.uuid);
            }
            messages[message.uuid] = message;
        };

        for (const OrvoSipPacketProcessingSuccess& item : batch) {
            const SipJsonMessage& message = item.message;
            if (!message.isChatMessage()) {
                if (isCatchUpChangeNotification(message)) {
                    changeNotifications.push_back(message);
                }
                continue;
            }
            // A message that cannot be read is dropped alone, as a single one would be:
            // kept in the chunk it would fail every later run again.
            try {
                // What an earlier packet of this chunk made of the uuid counts as stored.
                std::optional<ChatMessageEntity> stored;
                if (const auto inChunk = messages.find(message.callId); inChunk != messages.end()) {
                    stored = inChunk->second;
                } else if (const auto storedIt = storedMessages.find(message.callId);
                           storedIt != storedMessages.end()) {
                    stored = storedIt->second;
                }
                const ReceivedClass received = classifyReceivedMessage(message, stored, false);
                const QString& conversationUuid = received.conversationUuid;
                const bool isFromSelf = received.isFromSelf;
                const QDateTime& createdAt = received.createdAt;
                if (received.kind == ReceivedKind::tooOld || received.kind == ReceivedKind::tooLong ||
                    received.kind == ReceivedKind::foreignUuid || received.kind == ReceivedKind::duplicate) {
                    continue;
                }
                if (received.kind == ReceivedKind::ownCopySeenAgain) {
                    // The own copy seen again: only the server's receive time is taken.
                    if (received.ownCopyServerTime) {
                        ChatMessageEntity copy = *stored;
                        copy.serverReceivedAt = *received.ownCopyServerTime;
                        putMessage(copy);
                    }
                    continue;
                }
                std::optional<ConversationEntity> known;
                if (const auto it = conversations.byUuid.find(conversationUuid);
                    it != conversations.byUuid.end()) {
                    known = it->second;
                } else if (const auto stored = storedConversations.find(conversationUuid);
                           stored != storedConversations.end()) {
                    known = stored->second;
                }
                const bool admitted =
                    co_await admitsReceived(known, message, item.recipientContact, isFromSelf);
                if (!admitted) {
                    continue;
                }
                ConversationEntity conversation = conversationResolver(
                    conversationUuid, createdAt, known, isFromSelf, message, item.recipientContact, false);
                if (std::optional<ConversationEntity> moved =
                        co_await participantsChangedMove(conversation, message, isFromSelf)) {
                    conversation = std::move(*moved);
                }
                conversations.put(conversation);
                if (received.kind == ReceivedKind::newMessage) {
                    ChatMessageEntity prepared = co_await prepareMessage(
                        message, conversation, createdAt, isFromSelf,
                        broadcastReplyTarget(conversation, isFromSelf, item.recipientContact));
                    if (stored) {
                        prepared.id = stored->id; // replaces the unprocessed row in place
                    }
                    putMessage(prepared);
                    newlyReceived[prepared.uuid] = {message, isFromSelf};
                } else {
                    restoreCandidates.emplace_back(*stored, isFromSelf);
                }
            } catch (const UserDatabaseClosedException&) {
                throw;
            } catch (...) {
                AppLog::error(QStringLiteral("Unexpected error during message handling - ") + message.callId,
                              std::current_exception());
            }
        }
        AppLog::info(QStringLiteral("Handled messages chunk before saving in ") + ms(timer) +
                     QStringLiteral(" ms"));
        timer.restart();

        // Deleted messages seen again: restored when the retention clean-up deleted them.
        std::vector<ChatMessageEntity> restored;
        if (!restoreCandidates.empty()) {
            std::vector<std::int64_t> ids;
            for (const auto& [candidate, fromSelf] : restoreCandidates) {
                ids.push_back(candidate.id.value_or(0));
            }
            try {
                std::map<std::int64_t, std::vector<ChatMessageStatusLogEntity>> logsById;
                for (ChatMessageStatusLogEntity& row :
                     co_await ChatRepository::getAllStatusesForMessagesList(ids)) {
                    logsById[row.messageId].push_back(std::move(row));
                }
                for (const auto& [candidate, fromSelf] : restoreCandidates) {
                    const auto logs = logsById.find(candidate.id.value_or(0));
                    if (logs == logsById.end()) {
                        continue;
                    }
                    if (const std::optional<ChatMessageStatus> status =
                            restoredStatusFromLogs(logs->second, fromSelf)) {
                        ChatMessageEntity copy = candidate;
                        copy.status = *status;
                        restored.push_back(copy);
                    }
                }
            } catch (...) {
                QStringList uuids;
                for (const auto& [candidate, fromSelf] : restoreCandidates) {
                    uuids.append(candidate.uuid);
                }
                AppLog::warn(QStringLiteral("Error during restoring deleted messages list: ") +
                                 uuids.join(QStringLiteral(", ")),
                             std::current_exception());
            }
        }

        std::vector<ConversationWrite> conversationWrites;
        for (const QString& uuid : conversations.order) {
            std::optional<ConversationEntity> before;
            if (const auto it = storedConversations.find(uuid); it != storedConversations.end()) {
                before = it->second;
            }
            conversationWrites.push_back(ConversationWrite{std::move(before), conversations.byUuid.at(uuid)});
        }
        std::vector<ReceivedWrite> writes;
        for (const QString& uuid : messageOrder) {
            ReceivedWrite write{messages.at(uuid), std::nullopt, false};
            if (const auto it = newlyReceived.find(uuid); it != newlyReceived.end()) {
                write.envelope = it->second.first;
                write.isFromSelf = it->second.second || write.row.senderOrvoId == m_user.orvoId;
            }
            writes.push_back(std::move(write));
        }
        for (const ChatMessageEntity& row : restored) {
            writes.push_back(ReceivedWrite{row, std::nullopt, false});
        }
        std::vector<LastMessageOutcome> outcomes;
        if (!conversationWrites.empty() || !writes.empty()) {
            co_await ChatRepository::runInTransaction([&](const ChatTransaction& stores) -> Task<> {
                co_await writeReceived(stores, conversationWrites, writes, Clock::nowUtc(), outcomes);
            });
        }
        std::vector<ConversationEntity> conversationList;
        for (std::size_t i = 0; i < outcomes.size(); ++i) {
            conversationList.push_back(outcomes[i].stored);
            // An archived conversation is unarchived at the server after the commit.
            try {
                co_await afterLastConversationMessage(outcomes[i].stored.uuid, !newlyReceived.empty(),
                                                      outcomes[i]);
            } catch (...) {
                AppLog::warn(QStringLiteral("Unarchiving conversation ") + outcomes[i].stored.uuid +
                                 QStringLiteral(" failed"),
                             std::current_exception());
            }
        }
        // As for a single message: a group that sends to the user while the stored copy
        // says otherwise is loaded again, once per chunk.
        std::set<QString> groupsHeardFrom;
        for (const auto& [uuid, envelope] : newlyReceived) {
            if (!envelope.second) {
                groupsHeardFrom.insert(messages.at(uuid).conversationUuid);
            }
        }
        for (const ConversationEntity& conversation : conversationList) {
            if (conversation.contactType != OrvoContactType::messagingGroup ||
                groupsHeardFrom.count(conversation.uuid) == 0) {
                continue;
            }
            try {
                co_await checkMessagingGroupMembership(conversation);
            } catch (...) {
                AppLog::warn(QStringLiteral("Checking the membership of group ") +
                                 QString::number(conversation.contactOrvoId) + QStringLiteral(" failed"),
                             std::current_exception());
            }
        }
        AppLog::info(QStringLiteral("Saved handled messages chunk data in ") + ms(timer) +
                     QStringLiteral(" ms"));
        timer.restart();
        if (!changeNotifications.empty()) {
            co_await m_dependencies.changeNotifications->onMessagesList(std::move(changeNotifications));
        }
        AppLog::info(QStringLiteral("Handled all CNs in chunk in ") + ms(timer) + QStringLiteral(" ms"));
    } catch (...) {
        AppLog::error(QStringLiteral("Error while handling message bunch request"), std::current_exception());
        throw;
    }
}

Task<> ChatManager::handleNotificationsBatch(std::vector<SipNotification> batch) {
    const TaskScope::Guard guard = m_tasks.enter();
    co_await m_receivePermit.acquire();
    PermitHold hold(&m_receivePermit);
    // A failure to store is passed on, so the catch-up keeps the chunk's rows for its
    // next run; the transaction leaves nothing of the receipts behind then.
    try {
        const std::size_t count = batch.size();
        std::vector<TimedReceipt> receipts;
        std::vector<SipNotification> others;
        for (SipNotification& notification : batch) {
            if (!isReceipt(notification.type)) {
                others.push_back(std::move(notification));
                continue;
            }
            // A caught-up receipt is placed by its time; one without it cannot be, and
            // must not fail the chunk, which the catch-up would then retry for ever.
            if (!notification.timestamp) {
                AppLog::warn(QStringLiteral("Skipping caught-up ") + toName(notification.type) +
                             QStringLiteral(" of ") + notification.callId +
                             QStringLiteral(" without a time"));
                continue;
            }
            const QDateTime at = *notification.timestamp;
            receipts.push_back(TimedReceipt{std::move(notification), at});
        }
        if (!receipts.empty()) {
            co_await applyCaughtUpReceipts(std::move(receipts));
        }
        // Recalls and deletions after the receipts were written, each as a single one
        // under the permit this chunk holds.
        for (SipNotification& notification : others) {
            co_await handleNotification(std::move(notification), true);
        }
        AppLog::info(QStringLiteral("Handled ") + QString::number(count) +
                     QStringLiteral(" catch-up notifications"));
    } catch (...) {
        AppLog::error(QStringLiteral("Error while handling statuses bunch request"),
                      std::current_exception());
        throw;
    }
}

Task<> ChatManager::applyCaughtUpReceipts(std::vector<TimedReceipt> receipts) {
    QStringList uuids;
    {
        std::set<QString> seen;
        for (const TimedReceipt& receipt : receipts) {
            if (seen.insert(receipt.notification.callId).second) {
                uuids.append(receipt.notification.callId);
            }
        }
    }
    const qint64 userId = m_user.orvoId;

    // Who may report each receipt: decided before the write, since a group's members
    // are read outside it. What it reads does not change under the chunk: a message's
    // sender and conversation, and the conversation's contact.
    std::vector<bool> refused(receipts.size(), false);
    const bool anyNeedsConversation =
        std::any_of(receipts.begin(), receipts.end(), [userId](const TimedReceipt& receipt) {
            const SipNotification& n = receipt.notification;
            return n.type != SipNotificationType::recipientStatus && n.orvoId != userId;
        });
    if (anyNeedsConversation) {
        std::map<QString, ChatMessageEntity> messages;
        for (ChatMessageEntity& message : co_await ChatRepository::getAllMessagesByUuids(uuids)) {
            messages.emplace(message.uuid, std::move(message));
        }
        QStringList conversationUuids;
        for (const TimedReceipt& receipt : receipts) {
            const SipNotification& n = receipt.notification;
            const auto message = messages.find(n.callId);
            if (message != messages.end() &&
                reporterVerdict(message->second, n.type, n.orvoId, userId) ==
                    ReporterVerdict::needsConversation &&
                !conversationUuids.contains(message->second.conversationUuid)) {
                conversationUuids.append(message->second.conversationUuid);
            }
        }
        std::map<QString, ConversationEntity> conversations;
        if (!conversationUuids.isEmpty()) {
            for (ConversationEntity& conversation :
                 co_await ChatRepository::getConversationsByUuids(conversationUuids)) {
                conversations.emplace(conversation.uuid, std::move(conversation));
            }
        }
        std::map<qint64, std::vector<std::int64_t>> members; // by group, read once each
        for (std::size_t i = 0; i < receipts.size(); ++i) {
            const SipNotification& n = receipts[i].notification;
            const auto message = messages.find(n.callId);
            if (message == messages.end()) {
                continue; // reported below as not found
            }
            ReporterVerdict verdict = reporterVerdict(message->second, n.type, n.orvoId, userId);
            std::optional<ConversationEntity> conversation;
            if (verdict == ReporterVerdict::needsConversation) {
                if (const auto it = conversations.find(message->second.conversationUuid);
                    it != conversations.end()) {
                    conversation = it->second;
                }
                verdict = reporterVerdict(message->second, n.type, n.orvoId, userId, conversation);
            }
            if (verdict == ReporterVerdict::needsMembers) {
                auto group = members.find(conversation->contactOrvoId);
                if (group == members.end()) {
                    const std::optional<std::vector<std::int64_t>> stored =
                        co_await storedGroupMembers(conversation->contactOrvoId, conversation->contactType);
                    group = members
                                .emplace(conversation->contactOrvoId,
                                         stored.value_or(std::vector<std::int64_t>{}))
                                .first;
                }
                verdict = isReporterMember(n.orvoId, group->second) ? ReporterVerdict::allowed
                                                                    : ReporterVerdict::refused;
            }
            if (verdict != ReporterVerdict::allowed) {
                refused[i] = true;
                AppLog::warn(QStringLiteral("Ignoring ") + toName(n.type) + QStringLiteral(" of ") +
                             n.callId + QStringLiteral(" by ") +
                             (n.orvoId ? QString::number(*n.orvoId) : QStringLiteral("nobody")) +
                             QStringLiteral(", who is not one of its recipients"));
            }
        }
    }
    std::vector<TimedReceipt> allowed;
    for (std::size_t i = 0; i < receipts.size(); ++i) {
        if (!refused[i]) {
            allowed.push_back(std::move(receipts[i]));
        }
    }
    if (allowed.empty()) {
        co_return;
    }

    // The messages and their recipient-count rows read once each, every receipt decided
    // in memory, and the changed messages and the log rows written in one list write
    // each: one job, so what it read is what it changes.
    auto outcomes = std::make_shared<std::vector<ReceiptBatch::Outcome>>();
    co_await ChatRepository::runOnDatabaseWorker(
        [uuids, allowed, userId, outcomes](const ChatTransaction& stores) -> Task<> {
            std::vector<ChatMessageEntity> messages = co_await stores.messages().findAllByUuids(uuids);
            *outcomes = co_await writeReceipts(stores, userId, std::move(messages), allowed);
        });
    for (std::size_t i = 0; i < allowed.size() && i < outcomes->size(); ++i) {
        if ((*outcomes)[i] == ReceiptBatch::Outcome::notFound) {
            AppLog::warn(QStringLiteral("Cannot find chat message ") + allowed[i].notification.callId +
                         QStringLiteral(" for notification"));
        }
    }
}

} // namespace orvo
