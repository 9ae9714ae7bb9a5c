// Messages the session could not process: kept as unprocessed rows with their
// received packet, and processed again on request once keys or contacts are repaired.
#include "engine/chat_manager.h"

#include "engine/received_fields.h"

#include "database/repositories/chat_repository.h"
#include "database/repositories/keys_repository.h"
#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"
#include "messaging/sip/sip_packet.h"
#include "messaging/sip/sip_util.h"

namespace orvo {
namespace {

using received::headerTime;
using received::idOf;

// Decides which answer a failed decryption gets in handleMessageProcessingFailed: ok for the kinds
// listed here, undecipherable for the rest. A kind missing from the list, unknown included, counts
// as not a group.
bool isGroupKind(OrvoContactType type) {
    return type == OrvoContactType::messagingGroup || type == OrvoContactType::organizationGroup ||
           type == OrvoContactType::onCallGroup || type == OrvoContactType::roleGroup;
}

// The same four statuses that reloadUnprocessedMessages asks the repository for when it looks for
// a normal message, so the two lists have to change together.
bool isNormalStatus(ChatMessageStatus status) {
    return status == ChatMessageStatus::sent || status == ChatMessageStatus::delivered ||
           status == ChatMessageStatus::read || status == ChatMessageStatus::received;
}

} // namespace

// Finds the other party of the conversation, seen from the signed-in user. With own id 100: a
// message to 200 gives 200; one from 300 to 100 gives the sender, 300; one from 100 to 100 that
// names partner 200 gives the contact looked up for 200. When the sender is missing too, the
// result is the own id with kind unknown.
Task<BaseOrvoContact> ChatManager::resolveMessageRecipientContact(const SipJsonMessage& message) {
    const QString own = QString::number(m_user.orvoId);
    if (message.recipient.id != own) {
        co_return message.recipient;
    }
    std::optional<QString> partner;
    // The body's toUserId wins over the header, which is read only when the body has no such
    // string. A toUserId that idOf cannot turn into an id does not fall back to the header; the
    // sender is returned instead.
    if (message.data.is_object() && message.data.contains("toUserId") &&
        message.data["toUserId"].is_string()) {
        partner = QString::fromStdString(message.data["toUserId"].get<std::string>());
    } else {
        partner = message.headers.value(QStringLiteral("X-conversation-contact-orvo-id"));
    }
    const bool fromSelf = message.sender && message.sender->id == own;
    const std::optional<qint64> partnerId = partner ? idOf(*partner) : std::nullopt;
    // The partner id counts only for messages the user sent. For a message from someone else the
    // sender is already the other party, whatever the body or header names.
    if (!fromSelf || !partnerId) {
        co_return message.sender.value_or(BaseOrvoContact{message.recipient.id, OrvoContactType::unknown});
    }
    OrvoContactType fallback = OrvoContactType::unknown;
    if (message.data.is_object() && message.data.contains("recipientType") &&
        message.data["recipientType"].is_string()) {
        try {
            fallback = orvoContactTypeResolveFromApi(
                QString::fromStdString(message.data["recipientType"].get<std::string>()));
        } catch (const ArgumentError&) {
            // A kind this version does not know: the contact's own record decides, and the
            // message is still kept rather than dropped with the handler's failure.
        }
    }
    // The fallback kind goes along with the lookup. If no contact comes back, the partner id is
    // still returned with kind unknown, so the message can be filed under the right person.
    const std::optional<BaseOrvoContact> contact = co_await m_dependencies.contacts->getBaseContact(
        *partnerId, fallback, std::nullopt, false, false, false);
    co_return contact.value_or(BaseOrvoContact{QString::number(*partnerId), OrvoContactType::unknown});
}

// Keeps a message that could not be processed as an unprocessed row and chooses the SIP answer for
// it. A row already stored under the same uuid decides whether this one is ignored, left as it is
// or written again. Exceptions raised once the permit is held are turned into an ok answer, and
// the response carries the failure type on each path.
Task<OrvoMessageProcessingResponse>
ChatManager::handleMessageProcessingFailed(SipJsonMessage message, OrvoSipPacketProcessingResultType type) {
    // Entered before the permit and outside the try, so a refusal by a closing scope reaches the
    // caller instead of becoming an ok answer.
    const TaskScope::Guard guard = m_tasks.enter();
    co_await m_receivePermit.acquire();
    OrvoMessageProcessingResponse response;
    response.failureType = type;
    // Created only after the acquire has finished, so its destructor covers each early co_return
    // and exception below without touching a permit that was not obtained.
    PermitHold hold(&m_receivePermit);
    AppLog::warn(QStringLiteral("Message ") + message.callId + QStringLiteral(" could not be processed: ") +
                 toName(type));
    // Only failedContact gives notAContact; each other failure type is stored as failedToDecrypt.
    // The difference matters later, because a reload checks the sender's contact only for
    // notAContact rows.
    const bool contactFailure = type == OrvoSipPacketProcessingResultType::failedContact;
    const ChatMessageStatus wanted =
        contactFailure ? ChatMessageStatus::notAContact : ChatMessageStatus::failedToDecrypt;
    try {
        const std::optional<QString> conversationUuid =
            message.headers.value(QStringLiteral("X-conversation-uuid"));
        // Without a conversation uuid there is nowhere to file the row. The throw ends in the
        // catch below, so the message is logged, answered with ok and not stored; a missing
        // X-created takes the same path.
        if (!conversationUuid || conversationUuid->isEmpty()) {
            throw ArgumentError(QStringLiteral("The message has no X-conversation-uuid"));
        }
        const std::optional<QDateTime> givenCreatedAt =
            headerTime(message.headers, QStringLiteral("X-created"));
        if (!givenCreatedAt) {
            throw ArgumentError(QStringLiteral("The message has no X-created"));
        }
        const QDateTime receivedAt = message.receivedAt ? *message.receivedAt : Clock::nowUtc();
        const std::optional<QDateTime> serverTime =
            headerTime(message.headers, QStringLiteral("X-inctime"), false);
        const std::optional<QDateTime> createdAt =
            decideCreatedAt(givenCreatedAt, serverTime, receivedAt, m_messageRetentionDays);
        const QDateTime serverReceivedAt = boundedServerTime(serverTime, *createdAt, receivedAt);
        const bool isFromSelf = message.sender && message.sender->id == QString::number(m_user.orvoId);
        const std::optional<qint64> senderOrvoId = message.sender ? idOf(message.sender->id) : std::nullopt;

        std::optional<ConversationEntity> conversation;
        const std::optional<ChatMessageEntity> stored =
            co_await ChatRepository::getMessageByUuid(message.callId);
        bool write = true;
        // A uuid belongs to the sender it was first stored with, so another sender cannot replace
        // that row. The exception is an undecipherable row with sender 0, the value written below
        // when the sender id was unusable. With stored sender 200 and incoming 300 the message is
        // ignored; with stored sender 0 and an unreadable row it goes on. A missing sender
        // compares as -1, so it does not match 0 by itself.
        if (stored && stored->senderOrvoId != senderOrvoId.value_or(-1) &&
            !(stored->isUndecipherable() && stored->senderOrvoId == 0)) {
            AppLog::warn(QStringLiteral("Ignoring unprocessed message ") + message.callId +
                         QStringLiteral(": its uuid belongs to a message from ") +
                         QString::number(stored->senderOrvoId));
            response.statusCode = SipStatusCode::ok;
            co_return response;
        }
        if (stored) {
            AppLog::info(QStringLiteral("Message already exists in db: ") + stored->uuid);
            // A row that is already readable must not be overwritten by an unreadable copy. The
            // only change it can get here is the restore of a deleted message, and that needs its
            // conversation to still exist.
            if (!stored->isUndecipherable()) {
                if (stored->status == ChatMessageStatus::deleted) {
                    if (const auto known =
                            co_await ChatRepository::getConversationByUuid(stored->conversationUuid)) {
                        co_await restoreMessageIfDeletedByRetention(*known, *stored,
                                                                    stored->senderOrvoId == m_user.orvoId);
                    }
                }
                response.statusCode = SipStatusCode::ok;
                co_return response;
            }
            // The same failure was stored before, so the row normally stays untouched and the
            // conversation is read only to choose the answer. It is written again only when that
            // conversation is gone and the failure is not a contact failure. With a different
            // status the write goes ahead and the row takes the new one.
            if (stored->status == wanted) {
                conversation = co_await ChatRepository::getConversationByUuid(stored->conversationUuid);
                write = !conversation && !contactFailure;
            }
        }
        if (write) {
            const BaseOrvoContact recipient = co_await resolveMessageRecipientContact(message);
            const ResolvedConversation resolved =
                co_await resolveConversationChanges(*conversationUuid, *createdAt, message, recipient);
            // A refused conversation ends with ok and without a row, so a later reload has nothing
            // to pick up for this message.
            if (resolved.refused) {
                response.statusCode = SipStatusCode::ok;
                co_return response;
            }
            ChatMessageEntity row;
            // Carries over the id of the existing row, so that a repeated failure stays the same
            // row; a first failure has no id yet.
            row.id = stored ? stored->id : std::nullopt;
            row.uuid = message.callId;
            row.conversationUuid = resolved.conversation.uuid;
            row.createdAt = *createdAt;
            row.serverReceivedAt = serverReceivedAt;
            row.deviceReceivedAt = receivedAt;
            const QString senderId = message.sender ? message.sender->id : QString();
            // 0 marks a sender whose id is missing or unusable. The ownership check above relies
            // on this value to let a later copy with a known sender take the row over.
            row.senderOrvoId = idOf(senderId).value_or(0);
            row.senderName = message.headers.value(QStringLiteral("X-sendername"));
            row.displaySenderOrvoId = senderId;
            // The content is unreadable at this point, so the text holds the message uuid and the
            // packet goes into the payload.
            row.text = message.callId;
            row.isAckRequired = false;
            row.priority = ChatMessagePriority::normal;
            row.payloadType = ChatMessagePayloadType::unprocessedMessage;
            // The received packet, still encrypted: what a reload processes again.
            row.payload = message.payload.is_string()
                              ? QString::fromStdString(message.payload.get<std::string>())
                              : json::dump(message.payload);
            row.status = wanted;
            row.serverContext = message.headers.value(QStringLiteral("X-server-context"));
            QMap<QString, QString> extra;
            for (const auto& [name, value] : message.headers.entries()) {
                extra.insert(name, value);
            }
            row.extraHeaders = extra;
            // The sender can match as text or as the parsed number; either makes the message the
            // user's own.
            const bool fromSelf = isFromSelf || row.senderOrvoId == m_user.orvoId;
            std::pair<ChatMessageEntity, LastMessageOutcome> saved = co_await storeReceivedMessage(
                message, std::move(row), ConversationWrite{resolved.stored, resolved.conversation}, fromSelf);
            conversation = std::move(saved.second.stored);
        }
        // Only a failed decryption outside a group is answered as undecipherable. The same failure
        // in an onCallGroup conversation gives ok, and so does a contact failure anywhere.
        response.statusCode = contactFailure || (conversation && isGroupKind(conversation->contactType))
                                  ? SipStatusCode::ok
                                  : SipStatusCode::undecipherable;
    } catch (...) {
        // The packet and its headers name people and carry the message: the log gets the id only.
        AppLog::error(QStringLiteral("Error while handling undecipherable message ") + message.callId,
                      std::current_exception());
        response.statusCode = SipStatusCode::ok;
    }
    co_return response;
}

// Processes the stored packets of one conversation again. It refreshes the contact, settles an
// unknown kind, syncs old key pairs and then hands each packet to the SIP layer, oldest first. An
// inactive contact or a failed key sync ends the whole reload with an exception, while a failure
// on a single message affects only that message.
Task<ReloadMessagesResult> ChatManager::reloadUnprocessedMessages(QString conversationUuid,
                                                                  qint64 contactOrvoId,
                                                                  OrvoContactType contactType) {
    const TaskScope::Guard guard = m_tasks.enter();
    AppLog::info(QStringLiteral("Trying to reload unprocessed messages for conversation ") +
                 conversationUuid);
    const std::optional<ChatEngineContact> contact =
        co_await m_dependencies.contacts->getContact(contactOrvoId, contactType, true);
    // Only a contact known to be deleted or failed stops the reload. One that is not found at all
    // lets it continue.
    if (contact && (contact->activityStatus == ContactActivityStatus::deleted ||
                    contact->activityStatus == ContactActivityStatus::failed)) {
        AppLog::warn(QStringLiteral("Conversation contact ") + QString::number(contactOrvoId) +
                     QStringLiteral(" is not active (") + toName(contact->activityStatus) +
                     QStringLiteral("). Skipping unprocessed messages reload for conversation ") +
                     conversationUuid);
        throw ContactException(QStringLiteral("Conversation contact is not active"), contactOrvoId,
                               contact->activityStatus);
    }
    // Only a conversation with the user's own id gets its kind corrected, and only if it holds at
    // least one normal message. In the other cases the kind stays unknown and the reload still
    // goes on.
    if (contactType == OrvoContactType::unknown) {
        const std::vector<ChatMessageEntity> all = co_await ChatRepository::getAllMessagesByConversationUuid(
            conversationUuid, {ChatMessageStatus::sent, ChatMessageStatus::delivered, ChatMessageStatus::read,
                               ChatMessageStatus::received});
        if (std::none_of(all.begin(), all.end(),
                         [](const ChatMessageEntity& m) { return isNormalStatus(m.status); })) {
            AppLog::warn(
                QStringLiteral("Cannot resolve conversation contact type. No normal messages found."));
        } else if (contactOrvoId == m_user.orvoId) {
            co_await ChatRepository::updateConversation(conversationUuid, [](const ConversationEntity& c) {
                ConversationEntity changed = c;
                changed.contactType = OrvoContactType::user;
                return changed;
            });
            AppLog::info(QStringLiteral("Conversation ") + conversationUuid +
                         QStringLiteral(" is with self. Updated contact type to user"));
        }
    }
    std::vector<ChatMessageEntity> unprocessed = co_await ChatRepository::getAllMessagesByConversationUuid(
        conversationUuid, {ChatMessageStatus::failedToDecrypt, ChatMessageStatus::notAContact});
    // Oldest first: ascending server time, those without one last, then ascending row id.
    std::sort(unprocessed.begin(), unprocessed.end(),
              [](const ChatMessageEntity& a, const ChatMessageEntity& b) {
                  // Rows with time 10:05 and id 9, no time and id 3, and 10:05 and id 7 come out
                  // as 7, 9, 3. Equal rows must compare false both ways, as std::sort requires.
                  if (a.serverReceivedAt.has_value() != b.serverReceivedAt.has_value()) {
                      return a.serverReceivedAt.has_value();
                  }
                  if (a.serverReceivedAt && *a.serverReceivedAt != *b.serverReceivedAt) {
                      return *a.serverReceivedAt < *b.serverReceivedAt;
                  }
                  return a.id.value_or(0) < b.id.value_or(0);
              });
    ReloadMessagesResult result;
    if (unprocessed.empty()) {
        AppLog::info(QStringLiteral("No unprocessed messages found for conversation ") + conversationUuid);
        co_return result;
    }
    // Lists each uuid found before the first attempt, so skipped and failing messages need no
    // handling of their own. A success is added to reloadedMessages and stays here too; what is
    // still unprocessed is the difference between the two lists.
    for (const ChatMessageEntity& message : unprocessed) {
        result.failedMessages.append(message.uuid);
    }
    AppLog::info(QStringLiteral("Found ") + QString::number(unprocessed.size()) +
                 QStringLiteral(" unprocessed messages"));
    // Has to finish before the loop, since the packets are stored encrypted and may need an older
    // key pair. It is outside the per-message try, so an exception here leaves the messages
    // untouched.
    co_await KeysRepository::syncOldKeyPairs(m_user.orvoId, m_user.password);
    // Remembers senders that stayed inactive after a forced lookup. With five messages from such a
    // sender, the first costs two lookups and the other four are skipped at once.
    QSet<qint64> unreloadableSenders;
    for (const ChatMessageEntity& message : unprocessed) {
        if (!message.isUndecipherable() || !message.payload) {
            continue;
        }
        try {
            // The conversation's own contact was checked at the start, so only other senders, such
            // as group members, need a look. Rows that failed to decrypt skip this check.
            if (message.status == ChatMessageStatus::notAContact && message.senderOrvoId != contactOrvoId) {
                if (unreloadableSenders.contains(message.senderOrvoId)) {
                    continue;
                }
                std::optional<ChatEngineContact> sender = co_await m_dependencies.contacts->getContact(
                    message.senderOrvoId, OrvoContactType::user, false);
                auto inactive = [](const std::optional<ChatEngineContact>& c) {
                    return c && (c->activityStatus == ContactActivityStatus::deleted ||
                                 c->activityStatus == ContactActivityStatus::failed);
                };
                // The first lookup does not force a reload; only an inactive result is worth a
                // second, forced one. If the sender is active by then, or no contact is found, the
                // message is still processed.
                if (inactive(sender)) {
                    AppLog::warn(QStringLiteral("Message sender contact ") +
                                 QString::number(message.senderOrvoId) +
                                 QStringLiteral(" is not active. Trying to reload sender contact."));
                    sender = co_await m_dependencies.contacts->getContact(message.senderOrvoId,
                                                                          OrvoContactType::user, true);
                    if (inactive(sender)) {
                        unreloadableSenders.insert(message.senderOrvoId);
                        AppLog::warn(QStringLiteral("Sender contact cannot be reloaded. Skipping message "
                                                    "re-processing message ") +
                                     message.uuid + QStringLiteral(" with status ") + toName(message.status));
                        continue;
                    }
                }
            }
            AppLog::info(QStringLiteral("Trying to re-process unprocessed message ") + message.uuid);
            // The receive permit is not held here, because handleMessageProcessingFailed acquires
            // it for itself. If the packet fails again with the same status, that handler finds
            // the existing row and normally leaves it as it is.
            const OrvoMessageProcessingResponse answer =
                co_await m_sip->processMessage(SipPacket::fromJson(*message.payload), false, Clock::now());
            // Counted only when the row really became a message: a failure handler that
            // answers ok keeps it unprocessed.
            const std::optional<ChatMessageEntity> after =
                co_await ChatRepository::getMessageByUuid(message.uuid);
            if (answer.statusCode == SipStatusCode::ok && after && !after->isUndecipherable()) {
                AppLog::info(QStringLiteral("Message ") + message.uuid +
                             QStringLiteral(" was re-processed successfully"));
                result.reloadedMessages.append(message.uuid);
            } else {
                AppLog::warn(QStringLiteral("Message ") + message.uuid +
                             QStringLiteral(" failed to re-process"));
            }
        } catch (...) {
            // Caught inside the loop so that one broken packet or failed lookup does not keep the
            // later messages from being tried.
            AppLog::warn(QStringLiteral("Error while re-processing unprocessed message ") + message.uuid,
                         std::current_exception());
        }
    }
    co_return result;
}

} // namespace orvo
