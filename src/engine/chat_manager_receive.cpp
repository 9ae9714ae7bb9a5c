// Receiving one chat message: its classification, the stored row and its
// status logs, and the duplicate and own-copy cases.
#include "engine/chat_manager.h"

#include "engine/received_fields.h"

#include "api/apis/messages_api.h"
#include "database/database_exceptions.h"
#include "database/repositories/chat_repository.h"
#include "database/repositories/contacts_repository.h"
#include "foundation/async/detached.h"
#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"
#include "messaging/session/sip_sender.h"
#include "messaging/sip/sip_util.h"

#include <QCoro/QCoroTimer>
#include <QRegularExpression>

#include <algorithm>
#include <map>

namespace orvo {
namespace {

using namespace received;

// Data as the log may show it: no message text, passwords masked, and nothing of
// the payload, attachment keys or thumbnails (allow-list of the keys below).
QString shrinkData(const Json& data) {
    // A value that is not an object has no keys to filter, so a fixed marker is logged instead of
    // the value itself.
    if (!data.is_object()) {
        return QStringLiteral("<not an object>");
    }
    static const char* const kAllowed[] = {
        "conversationUuid",        "createdAt", "priority",     "type", "payload_type",
        "requiresAcknowledgement", "toUserId",  "recipientType"};
    Json shown = Json::object();
    for (const char* key : kAllowed) {
        // An allowed name is not enough: an object or array under it is skipped, because its inner
        // keys have not been checked against the list.
        if (data.contains(key) && !data[key].is_object() && !data[key].is_array()) {
            shown[key] = data[key];
        }
    }
    if (data.contains("password")) {
        shown["password"] = "<SECRET>";
    }
    if (data.contains("attachments") && data["attachments"].is_array()) {
        // The count stands in for the list, so a message with two attachments logs 2 and none of
        // their urls, names or keys.
        shown["attachments"] = data["attachments"].size();
    }
    return json::dump(shown);
}

// Consulted by handleMessage for envelopes that are not chat messages; one with a different
// command is neither stored nor passed on there.
bool isChangeNotification(const SipJsonMessage& message) {
    return message.command == QLatin1String("change-notification") ||
           message.command == QLatin1String("bulk-cn") || message.command == QLatin1String("event");
}

// Both callers log this after their transaction has returned, so the line is not written for a
// change that was rolled back.
void chatManagerReceiveLogHiddenConversation(const QString& uuid) {
    AppLog::info(QStringLiteral("Marking conversation ") + uuid +
                 QStringLiteral(" hidden since last message was not found."));
}

} // namespace

// ---- times ----

std::optional<QDateTime> ChatManager::senderCreatedAt(const SipJsonMessage& message) {
    // The body's createdAt wins over the X-created header, which is used when the field is missing
    // or does not parse. An offset in the text is honoured: 2024-05-01T12:00:00+02:00 becomes
    // 10:00 UTC. The result is still the sender's claim, and decideCreatedAt sets its bounds.
    if (const std::optional<QString> text = textOf(message.data, "createdAt")) {
        const QDateTime given = QDateTime::fromString(*text, Qt::ISODateWithMs);
        if (given.isValid()) {
            return given.toUTC();
        }
    }
    return headerTime(message.headers, QStringLiteral("X-created"));
}

QDateTime ChatManager::serverReceiveTimeOf(const SipJsonMessage& message) {
    // Falls back in steps: the X-inctime header, then the moment the envelope arrived on this
    // device, then the present time. The caller therefore gets a time even when the envelope
    // carries none.
    return headerTime(message.headers, QStringLiteral("X-inctime"), false)
        .value_or(message.receivedAt ? *message.receivedAt : Clock::nowUtc());
}

bool ChatManager::plausibleAt(const QDateTime& at, const QDateTime& deviceReceivedAt, int retentionDays) {
    // A catch-up brings messages made while the device was away, up to the retention
    // back; nothing is made more than a skewed clock's margin after it arrives here.
    const qint64 time = at.toMSecsSinceEpoch();
    const qint64 device = deviceReceivedAt.toMSecsSinceEpoch();
    // Widened to 64 bits before multiplying, since 30 days is already 2,592,000,000 ms and does
    // not fit in a 32-bit int. A negative retention counts as zero, which leaves just the span
    // from the arrival to the skew margin after it.
    const qint64 retention = qint64(std::max(retentionDays, 0)) * 24 * 3600 * 1000;
    // Both ends are inclusive. With 30 days of retention and an arrival on 30 June at 12:00, the
    // earliest accepted time is 31 May at 12:00 and the latest is the arrival plus kAllowedSkewMs.
    return time <= device + kAllowedSkewMs && time >= device - retention;
}

QDateTime ChatManager::decideCreatedAt(const std::optional<QDateTime>& sender,
                                       const std::optional<QDateTime>& server,
                                       const QDateTime& deviceReceivedAt, int retentionDays) {
    // The device's own clock is the reference: a sender's or a server's clock may be off
    // by anything, and either one alone must not file a message anywhere in the past or
    // future of a conversation.
    if (sender && sender->isValid() && plausibleAt(*sender, deviceReceivedAt, retentionDays)) {
        // The sender's time comes first because it is closest to when the message was written. If
        // it says 2019 while the server says one minute before arrival, the sender's value fails
        // plausibleAt and the server's is used; if both fail, the arrival time is used.
        return *sender;
    }
    if (server && server->isValid() && plausibleAt(*server, deviceReceivedAt, retentionDays)) {
        return server->toUTC();
    }
    return deviceReceivedAt.toUTC();
}

// An accepted server time is returned unchanged, and classifyReceived relies on this: it compares
// the result with its input to learn whether the time was within bounds. Keep the value unrounded
// and unadjusted here, or that comparison stops working.
QDateTime ChatManager::boundedServerTime(const std::optional<QDateTime>& server, const QDateTime& createdAt,
                                         const QDateTime& deviceReceivedAt) {
    // A message reaches the server after it was made and before it reaches this device;
    // a server time outside that (a skewed server) gives way to the creation time, which
    // is already bounded by this device's clock.
    if (server && server->isValid()) {
        const qint64 at = server->toMSecsSinceEpoch();
        if (at >= createdAt.toMSecsSinceEpoch() - kAllowedSkewMs &&
            at <= deviceReceivedAt.toMSecsSinceEpoch() + kAllowedSkewMs) {
            return *server;
        }
    }
    return createdAt;
}

bool ChatManager::pastRetention(const std::optional<QDateTime>& sender,
                                const std::optional<QDateTime>& server, const QDateTime& oldest) {
    // Only when the sender's and the server's clocks both say so: one skewed clock alone
    // never drops a message.
    return sender && server && *sender < oldest && *server < oldest;
}

bool ChatManager::exceedsFieldCap(const SipJsonMessage& message) {
    // What the sending side allows a whole message to be, for every field that is stored
    // as it came; counted in characters first so that a huge text is not encoded to be
    // measured. A field cut short would be another text, file name or broken payload, so
    // the message is refused whole instead. The thumbnail is only a preview: a larger one
    // is dropped and the message kept (prepareMessage).
    const auto over = [](const std::optional<QString>& text) {
        // The character count is a valid shortcut because a UTF-16 unit never takes less than one
        // byte in UTF-8, so too many characters means too many bytes. The second test catches the
        // rest: a text of "é" takes two bytes per character and goes over at just past half the
        // limit in characters.
        return text && (text->size() > kMessageSizeLimit || text->toUtf8().size() > kMessageSizeLimit);
    };
    const Json& data = message.data;
    // There are no fields to measure here. Such a message is not accepted by this result; it still
    // has to pass the required-field checks that follow.
    if (!data.is_object()) {
        return false;
    }
    for (const char* key : {"text", "conversationSubject", "conversationUuid", "priority", "type",
                            "payload_type", "createdAt"}) {
        if (over(textOf(data, key))) {
            return true;
        }
    }
    // An object payload is measured as serialized text because receivedPayload stores it as text
    // too. A string payload is measured as it came.
    if (data.contains("payload") && data["payload"].is_object()) {
        if (over(QString::fromStdString(data["payload"].dump()))) {
            return true;
        }
    } else if (over(textOf(data, "payload"))) {
        return true;
    }
    // Just the first attachment is measured, matching prepareMessage, which stores no other.
    if (data.contains("attachments") && data["attachments"].is_array() && !data["attachments"].empty() &&
        data["attachments"][0].is_object()) {
        const Json& attachment = data["attachments"][0];
        for (const char* key : {"url", "fileName", "mime", "key", "checksum"}) {
            if (over(textOf(attachment, key))) {
                return true;
            }
        }
    }
    return false;
}

std::optional<ChatMessageStatus>
ChatManager::restoredStatusFromLogs(const std::vector<ChatMessageStatusLogEntity>& logs, bool isFromSelf) {
    // A deletion by the user is final wherever it stands in the logs: nullopt tells the caller
    // there is nothing to restore. It is looked for before the retention entry, so a message
    // removed both ways stays deleted.
    const bool deletedByUser =
        std::any_of(logs.begin(), logs.end(), [](const ChatMessageStatusLogEntity& row) {
            return row.messageStatus == MessageStatus::deleted;
        });
    if (deletedByUser) {
        return std::nullopt;
    }
    // Searched from the back so that the last retention entry in the list decides. Its text holds
    // the name of a status: an entry whose text names the read status gives read back.
    for (auto it = logs.rbegin(); it != logs.rend(); ++it) {
        if (it->messageStatus == MessageStatus::deletedByRetention) {
            if (it->text) {
                if (const std::optional<ChatMessageStatus> status = chatMessageStatusFromName(*it->text)) {
                    return status;
                }
            }
            // Earlier retention entries are not tried when the last one has no usable name, since
            // they would describe an older state. The default below applies instead, as it does
            // when there is no retention entry at all.
            break;
        }
    }
    return isFromSelf ? ChatMessageStatus::sent : ChatMessageStatus::received;
}

// ---- one envelope ----

Task<OrvoMessageProcessingResponse> ChatManager::handleMessage(SipJsonMessage message, bool isSilent,
                                                               BaseOrvoContact recipientContact) {
    const TaskScope::Guard guard = m_tasks.enter();
    co_await m_receivePermit.acquire();
    // Kept in an optional that receiveOnWorker gets by reference: it gives the permit up once its
    // job is queued and takes it again if the message needs the engine. Whatever is held when this
    // coroutine ends is released with this local.
    std::optional<PermitHold> hold(std::in_place, &m_receivePermit);
    AppLog::info(QStringLiteral("SIP-Message:\nData:") + shrinkData(message.data));
    try {
        // Tested here, ahead of both receiving paths, so that the refusal can be answered with a
        // status code. classifyReceived makes the same test, but its result ends in a silent drop.
        if (message.isChatMessage() && exceedsFieldCap(message)) {
            AppLog::warn(QStringLiteral("Refusing message ") + message.callId +
                         QStringLiteral(": a field is over the limit of ") +
                         QString::number(kMessageSizeLimit) + QStringLiteral(" bytes"));
            OrvoMessageProcessingResponse refused;
            refused.statusCode = SipStatusCode::notAcceptable;
            co_return refused;
        }
        // Plain messages skip the row lookup below because their job reads the row itself, inside
        // the transaction that writes. Looking it up here as well would cost an extra read and
        // could be out of date by the time the job runs.
        if (message.isChatMessage() && isPlainChatMessage(message)) {
            co_await receiveOnWorker(message, isSilent, recipientContact, hold);
            co_return OrvoMessageProcessingResponse{};
        }
        const std::optional<ChatMessageEntity> stored =
            co_await ChatRepository::getMessageByUuid(message.callId);
        if (!message.isChatMessage()) {
            if (isChangeNotification(message)) {
                // Only the server's own notification may take the place of the row it
                // left unreadable; a peer reusing its Call-ID must not delete it.
                if (stored && stored->isUndecipherable() && isServerSender(message.sender)) {
                    AppLog::info(
                        QStringLiteral("Handled message ") + message.callId +
                        QStringLiteral(" was previously unprocessed CN. Deleting from messages table"));
                    // The row and the conversation's last message change together.
                    co_await ChatRepository::runInTransaction([&](const ChatTransaction& stores) -> Task<> {
                        co_await stores.messages().deleteList({*stored});
                        const std::optional<ConversationEntity> conversation =
                            co_await stores.conversations().findByUuid(stored->conversationUuid);
                        if (conversation) {
                            co_await updateLastConversationMessage(*conversation);
                        }
                    });
                }
                // Passed on whether or not an unreadable row was found, but after its deletion has
                // committed. If that deletion throws, control goes to the handler below and the
                // notification is not delivered by this call.
                co_await m_dependencies.changeNotifications->onMessage(message);
            }
        } else {
            co_await handleChatMessage(message, stored, isSilent, recipientContact);
        }
    } catch (...) {
        // The failure ends here: the caller gets the same default response as for a stored
        // message. An error in one message therefore does not reach the code that feeds in the
        // next one.
        AppLog::error(QStringLiteral("Unexpected error during message handling - ") + message.callId,
                      std::current_exception());
    }
    co_return OrvoMessageProcessingResponse{};
}

ChatManager::ReceivedClass
ChatManager::classifyReceivedMessage(const SipJsonMessage& message,
                                     const std::optional<ChatMessageEntity>& stored, bool logTooOld) const {
    // Supplies this user's id and retention. The worker path calls classifyReceived directly, with
    // values it copied before queueing its job.
    return classifyReceived(message, stored, m_user.orvoId, m_messageRetentionDays, logTooOld);
}

ChatManager::ReceivedClass ChatManager::classifyReceived(const SipJsonMessage& message,
                                                         const std::optional<ChatMessageEntity>& stored,
                                                         qint64 userId, int retentionDays, bool logTooOld) {
    // The order of the tests matters: age and size are judged before the stored row is looked at,
    // so an expired or oversized message is dropped even if its uuid is known. After that come the
    // sender, an unreadable row, a deleted row, and last the two kinds of repeat.
    ReceivedClass result;
    result.conversationUuid = requiredText(message.data, "conversationUuid");
    // A missing sender becomes an empty id, which matches no user number, so such a message is not
    // taken for one of this user's own.
    const QString senderId = message.sender ? message.sender->id : QString();
    result.isFromSelf = senderId == QString::number(userId);
    // Each time is read from the message once: a burst decides many messages on the worker.
    const std::optional<QDateTime> sender = senderCreatedAt(message);
    const std::optional<QDateTime> server = headerTime(message.headers, QStringLiteral("X-inctime"), false);
    const QDateTime device = message.receivedAt ? *message.receivedAt : Clock::nowUtc();
    result.createdAt = decideCreatedAt(sender, server, device, retentionDays);
    // The retention is widened before multiplying for the same reason as in plausibleAt. The
    // cutoff counts back from now and not from the arrival, so a message that waited long before
    // being handled is judged by its present age.
    const QDateTime oldest = Clock::nowUtc().addMSecs(-qint64(retentionDays) * 24 * 3600 * 1000);
    if (pastRetention(sender, server, oldest)) {
        if (logTooOld) {
            AppLog::info(QStringLiteral("Ignoring incoming message since its older than ") +
                         QString::number(retentionDays) + QStringLiteral(" days cuuid: ") +
                         result.conversationUuid + QStringLiteral("; muuid: ") + message.callId +
                         QStringLiteral("; createdAt: ") + result.createdAt.toString(Qt::ISODateWithMs) +
                         QStringLiteral(";"));
        }
        result.kind = ReceivedKind::tooOld;
        return result;
    }
    if (exceedsFieldCap(message)) {
        AppLog::warn(QStringLiteral("Ignoring message ") + message.callId +
                     QStringLiteral(": a field is over the limit of ") + QString::number(kMessageSizeLimit) +
                     QStringLiteral(" bytes"));
        result.kind = ReceivedKind::tooLong;
        return result;
    }
    // With no stored row there is nothing to compare with, so the kind keeps its initial value and
    // the message goes on as a new one.
    if (!stored) {
        return result;
    }
    // A uuid names one message of one sender: another sender reusing it is refused,
    // whatever it says (an unprocessed row whose sender is unknown is taken over).
    const bool sameSender = stored->senderOrvoId == idOf(senderId).value_or(-1);
    const bool previouslyUnprocessed = stored->isUndecipherable();
    // Worked through: an unreadable row with sender 0 and a message from 42 passes, and the
    // message takes the row over. An unreadable row already attributed to 17, or a readable row
    // with sender 0, refuses the message from 42.
    if (!sameSender && !(previouslyUnprocessed && stored->senderOrvoId == 0)) {
        AppLog::warn(QStringLiteral("Ignoring message ") + message.callId + QStringLiteral(" from ") +
                     senderId + QStringLiteral(": its uuid belongs to a message from ") +
                     QString::number(stored->senderOrvoId));
        result.kind = ReceivedKind::foreignUuid;
        return result;
    }
    if (previouslyUnprocessed) {
        // The kind stays that of a new message, so the readable version goes through the normal
        // storing path and is upserted under the same uuid.
        result.replacesUnprocessed = true;
        return result;
    }
    // Tested before ownership, so a deleted message of this user's own takes the restore path and
    // not the one that merely updates its server time.
    if (stored->status == ChatMessageStatus::deleted) {
        result.kind = ReceivedKind::deletedSeenAgain;
    } else {
        // A readable row gets this far only if its sender matches the message's. Testing the
        // stored sender alone is therefore enough to know that both copies are this user's.
        result.kind =
            stored->senderOrvoId == userId ? ReceivedKind::ownCopySeenAgain : ReceivedKind::duplicate;
    }
    if (result.kind == ReceivedKind::ownCopySeenAgain) {
        // Taken only within the bounds a new message's server time has.
        if (server && boundedServerTime(server, stored->createdAt, device) == *server) {
            // boundedServerTime gives back createdAt when it refuses the server's time, so
            // equality means it was accepted. Left empty otherwise, and handleOwnCopySeenAgain
            // then changes nothing.
            result.ownCopyServerTime = server;
        }
    }
    return result;
}

bool ChatManager::addressingFits(const std::optional<ConversationEntity>& stored,
                                 const BaseOrvoContact& recipientContact, const QString& messageUuid) const {
    // A conversation whose contact is not known yet (kept from an unprocessed
    // message) takes the contact of its next readable message.
    if (!stored || stored->contactType == OrvoContactType::unknown || stored->contactOrvoId == 0 ||
        recipientContact.id == QString::number(stored->contactOrvoId)) {
        return true;
    }
    AppLog::warn(QStringLiteral("Ignoring message ") + messageUuid + QStringLiteral(" filed under ") +
                 recipientContact.id + QStringLiteral(": conversation ") + stored->uuid +
                 QStringLiteral(" is with ") + QString::number(stored->contactOrvoId));
    // A refusal implies that stored holds a value, which admitsReceived relies on when it
    // dereferences it. Example: a conversation stored with contact 7 and a message filed under 9
    // ends here.
    return false;
}

bool ChatManager::needsGroupCheck(const std::optional<ConversationEntity>& stored,
                                  const BaseOrvoContact& recipientContact, bool isFromSelf) {
    // Either side being a group is enough: the stored conversation may be a group's although the
    // message names a user, or the message may name a group while nothing is stored yet. This
    // user's own copies need no check.
    return !isFromSelf && (isGroup(recipientContact.type) || (stored && isGroup(stored->contactType)));
}

Task<bool> ChatManager::admitsReceived(const std::optional<ConversationEntity>& stored,
                                       const SipJsonMessage& message, const BaseOrvoContact& recipientContact,
                                       bool isFromSelf) {
    const QString sender = message.sender ? message.sender->id : QString();
    // Three outcomes: a mismatch that does not name a group is refused, a mismatch that names one
    // depends on whether the conversation can be moved, and a fitting address goes on to the
    // membership check.
    if (!addressingFits(stored, recipientContact, message.callId)) {
        // Addressed to the group it moves the conversation to.
        if (!isGroup(recipientContact.type)) {
            co_return false;
        }
        // Dereferencing stored is valid because addressingFits returns true when there is no
        // stored conversation.
        const std::optional<ConversationEntity> moved =
            co_await participantsChangedMove(*stored, message, isFromSelf);
        co_return moved.has_value();
    }
    if (!needsGroupCheck(stored, recipientContact, isFromSelf)) {
        co_return true;
    }
    const bool storedIsGroup = stored && isGroup(stored->contactType);
    // Id and type are taken from the same source, with the stored conversation first. Mixing them
    // would look up one group's number among groups of another type.
    const qint64 groupId = storedIsGroup ? stored->contactOrvoId : idOf(recipientContact.id).value_or(0);
    const OrvoContactType type = storedIsGroup ? stored->contactType : recipientContact.type;
    const std::optional<qint64> senderId = idOf(sender);
    // A group the store does not hold yet is the server's word: it relays a message
    // addressed to a group only from its members.
    std::optional<bool> member = false;
    // member has three states. It stays false if the sender's id cannot be read, so that message
    // is refused; isGroupMember may set it to true or false, or to nullopt for a group that is not
    // stored, which the test below lets through.
    if (senderId) {
        member = co_await isGroupMember(groupId, type, *senderId);
    }
    if (member.value_or(true)) {
        co_return true;
    }
    AppLog::warn(QStringLiteral("Ignoring message ") + message.callId + QStringLiteral(" from ") + sender +
                 QStringLiteral(": not a member of group ") + QString::number(groupId));
    co_return false;
}

Task<std::optional<std::vector<std::int64_t>>> ChatManager::storedGroupMembers(qint64 groupId,
                                                                               OrvoContactType type) {
    // nullopt and an empty list mean different things to the callers: nullopt says that no members
    // could be read for the group, an empty list that the group is stored and has none. A contact
    // type that is not a group ends in nullopt too.
    switch (type) {
    case OrvoContactType::messagingGroup:
        if (const auto group = co_await ContactsRepository::findMessagingGroup(groupId)) {
            co_return group->membersOrvoIdList();
        }
        break;
    case OrvoContactType::onCallGroup:
        if (const auto group = co_await ContactsRepository::findOnCallGroup(groupId)) {
            co_return group->membersOrvoIdList();
        }
        break;
    case OrvoContactType::organizationGroup:
    case OrvoContactType::roleGroup: {
        auto stored = co_await ContactsRepository::findGroupOrRole(groupId);
        if (const auto group =
                co_await ContactsRepository::getMembersForOrgGroupNullable(std::move(stored))) {
            co_return group->membersOrvoIdList();
        }
        break;
    }
    default:
        break;
    }
    co_return std::nullopt;
}

Task<std::optional<bool>> ChatManager::isGroupMember(qint64 groupId, OrvoContactType type, qint64 who) {
    auto contains = [who](const std::vector<std::int64_t>& members) {
        return std::find(members.begin(), members.end(), who) != members.end();
    };
    const std::optional<std::vector<std::int64_t>> members = co_await storedGroupMembers(groupId, type);
    if (!members) {
        // An unknown group is reported as such without trying to load it. The reload below is for
        // a group that is stored but does not list the person.
        co_return std::nullopt;
    }
    if (contains(*members)) {
        co_return true;
    }
    // The stored copy may predate the member: loaded again once, then asked again.
    try {
        co_await m_dependencies.contacts->getContact(groupId, type, true);
    } catch (...) {
        // A failed load is not fatal: the stored copy is read once more below and normally still
        // lacks the person, so the answer is false and no exception reaches the caller.
        AppLog::warn(QStringLiteral("Loading group ") + QString::number(groupId) + QStringLiteral(" failed"),
                     std::current_exception());
    }
    const std::optional<std::vector<std::int64_t>> reloaded = co_await storedGroupMembers(groupId, type);
    // After the reload a group that can no longer be read gives false and not nullopt. It was
    // known a moment ago, so the allowance for unknown groups does not apply to it.
    co_return reloaded.has_value() && contains(*reloaded);
}

std::optional<qint64> ChatManager::broadcastReplyTarget(const ConversationEntity& conversation,
                                                        bool isFromSelf,
                                                        const BaseOrvoContact& recipientContact) const {
    // All four conditions mark this user's own answer to one recipient of a broadcast. For user 5,
    // a copy addressed to user 8 in a sentBroadcast conversation gives 8; one addressed to a
    // group, or to 5 itself, gives nothing. The result becomes the row's responseToOrvoId.
    if (conversation.type == ConversationType::sentBroadcast && isFromSelf &&
        recipientContact.type == OrvoContactType::user &&
        recipientContact.id != QString::number(m_user.orvoId)) {
        return idOf(recipientContact.id);
    }
    return std::nullopt;
}

bool ChatManager::isPlainChatMessage(const SipJsonMessage& message) {
    // Decides whether a message can be stored from the database worker alone. Attachments need the
    // media service, events have their claims checked against the group, and quotes need the
    // quoted message, so these go through prepareMessage instead. A new kind of message that needs
    // such a lookup must be excluded here too.
    const Json& data = message.data;
    if (!data.is_object()) {
        return false;
    }
    // A missing, null or empty list counts as no attachments. Another value, even a malformed one
    // such as a string, sends the message down the fuller path.
    if (data.contains("attachments") && !(data["attachments"].is_array() && data["attachments"].empty()) &&
        !data["attachments"].is_null()) {
        return false;
    }
    if (textOf(data, "type") == QStringLiteral("event")) {
        return false;
    }
    return chatMessagePayloadTypeFrom(textOf(data, "payload_type")) != ChatMessagePayloadType::quotedMessage;
}

Task<> ChatManager::receiveOnWorker(const SipJsonMessage& message, bool isSilent,
                                    const BaseOrvoContact& recipientContact,
                                    std::optional<PermitHold>& hold) {
    // What the job decided, read back on this thread once it has committed.
    struct Outcome {
        // With both stored and needsEngine false the message was dropped, and nothing follows. The
        // job sets stored after its last write, so an exception on the way leaves it false.
        bool stored = false;
        bool needsEngine = false; // seen again in a form the store alone cannot settle
        ChatMessageEntity row;
        ConversationEntity conversation;
        bool isFromSelf = false;
        bool hidden = false;
    };
    // Shared between this coroutine and the job. The job also captures its own copies of the
    // message and the contact, so it does not depend on the caller's references.
    auto outcome = std::make_shared<Outcome>();
    const qint64 userId = m_user.orvoId;
    const int retentionDays = m_messageRetentionDays;
    Task<> job =
        ChatRepository::runOnDatabaseWorker([this, message, recipientContact, outcome, userId,
                                             retentionDays](const ChatTransaction& stores) -> Task<> {
            const std::optional<ChatMessageEntity> stored =
                co_await stores.messages().findByUuid(message.callId);
            const ReceivedClass received = classifyReceived(message, stored, userId, retentionDays);
            // Both cases change an existing row: the first its server time, the second perhaps its
            // deleted status. handleChatMessage has the code for them, so the job writes nothing
            // and hands the message back.
            if (received.kind == ReceivedKind::ownCopySeenAgain ||
                received.kind == ReceivedKind::deletedSeenAgain) {
                outcome->needsEngine = true;
                co_return;
            }
            if (received.kind != ReceivedKind::newMessage) {
                co_return; // too old, another sender's uuid, or stored already
            }
            const std::optional<ConversationEntity> current =
                co_await stores.conversations().findByUuid(received.conversationUuid);
            if (!addressingFits(current, recipientContact, message.callId)) {
                co_return;
            }
            if (needsGroupCheck(current, recipientContact, received.isFromSelf)) {
                outcome->needsEngine = true; // the group's members are the engine's to look up
                co_return;
            }
            // Must come before the row is built and before the first write: a missing text or
            // acknowledgement flag throws here, while the transaction has changed nothing.
            checkReceivedFields(message.data);
            ConversationEntity conversation =
                conversationResolver(received.conversationUuid, received.createdAt, current,
                                     received.isFromSelf, message, recipientContact);
            // No media file is passed and the payload is taken as it came, because
            // isPlainChatMessage has already ruled out attachments and quotes.
            ChatMessageEntity row =
                receivedRow(message, conversation, received.createdAt, received.isFromSelf,
                            broadcastReplyTarget(conversation, received.isFromSelf, recipientContact),
                            std::nullopt, receivedPayload(message.data));
            std::vector<ReceivedWrite> writes{ReceivedWrite{std::move(row), message, received.isFromSelf}};
            std::vector<LastMessageOutcome> written;
            // The true says that current was read in this same transaction. This lets
            // writeReceived skip a second read and write the conversation once, together with its
            // last message.
            co_await writeReceived(stores, {ConversationWrite{current, std::move(conversation), true}},
                                   writes, Clock::nowUtc(), written);
            // Taken back from writes because writeReceived has filled in the row's database id,
            // which the announced message should carry.
            row = std::move(writes.front().row);
            conversation = std::move(written.front().stored);
            outcome->hidden = written.front().hidden;
            outcome->stored = true;
            outcome->row = std::move(row);
            outcome->conversation = std::move(conversation);
            outcome->isFromSelf = received.isFromSelf;
        });
    // Queued: the next message's job runs after this one, in the same commit when it can.
    hold.reset();
    try {
        co_await job;
    } catch (const Exception&) {
        // The message is not announced, as nothing was committed. Exceptions not derived from
        // Exception pass through to the handler in handleMessage.
        AppLog::error(QStringLiteral("DatabaseException"), std::current_exception());
        co_return;
    }
    if (outcome->needsEngine) {
        // The permit was given up while the job was queued, so other messages may have been
        // handled since. It is taken again and the row is read afresh; handleChatMessage then
        // classifies the message anew and does not rely on what the job saw.
        co_await m_receivePermit.acquire();
        hold.emplace(&m_receivePermit);
        const std::optional<ChatMessageEntity> stored =
            co_await ChatRepository::getMessageByUuid(message.callId);
        co_await handleChatMessage(message, stored, isSilent, recipientContact);
        co_return;
    }
    if (!outcome->stored) {
        co_return;
    }
    if (outcome->hidden) {
        chatManagerReceiveLogHiddenConversation(outcome->conversation.uuid);
    }
    co_await afterReceivedStored(outcome->row, outcome->conversation, outcome->isFromSelf, isSilent);
}

Task<> ChatManager::afterReceivedStored(const ChatMessageEntity& saved,
                                        const ConversationEntity& conversation, bool isFromSelf,
                                        bool isSilent) {
    // Shared by both receiving paths and called after the commit, so nothing here can undo the
    // stored message.
    if (conversation.status == ConversationStatus::archived) {
        // The server unarchives after the commit: the row, its conversation and the
        // last message are stored whatever it answers, and the message is still
        // announced; the unarchive is retried with the next message or status sync.
        try {
            co_await updateLastConversationMessage(conversation, true);
        } catch (...) {
            AppLog::warn(QStringLiteral("Unarchiving conversation ") + conversation.uuid +
                             QStringLiteral(" failed, updated it locally"),
                         std::current_exception());
        }
    }
    if (!isFromSelf && conversation.contactType == OrvoContactType::messagingGroup) {
        co_await checkMessagingGroupMembership(conversation);
    }
    // Own copies, silent deliveries and messages of a deleted conversation are stored without
    // being announced. receivedRow has already given the last of these the deleted status.
    if (!isFromSelf && !isSilent && conversation.status != ConversationStatus::deleted) {
        messageStream().add(saved);
    }
}

Task<> ChatManager::handleChatMessage(const SipJsonMessage& message, std::optional<ChatMessageEntity> stored,
                                      bool isSilent, const BaseOrvoContact& recipientContact) {
    // The path for messages that need more than the store, and for those the worker handed back.
    // It classifies, resolves the conversation, prepares the row and stores it; each step may end
    // the handling.
    const ReceivedClass received = classifyReceivedMessage(message, stored);
    const QString& conversationUuid = received.conversationUuid;
    const bool isFromSelf = received.isFromSelf;
    const QDateTime& createdAt = received.createdAt;
    switch (received.kind) {
    case ReceivedKind::tooOld:
    case ReceivedKind::tooLong:
    case ReceivedKind::foreignUuid:
        co_return;
    case ReceivedKind::ownCopySeenAgain:
        // Dereferencing stored is valid: this kind is assigned only when a stored row was given to
        // the classification. The same holds for deletedSeenAgain below.
        co_await handleOwnCopySeenAgain(*stored, received);
        co_return;
    case ReceivedKind::duplicate:
        co_return;
    case ReceivedKind::deletedSeenAgain:
    // Leaves the switch together with a new message because both need the conversation resolved
    // first. They part again right after that.
    case ReceivedKind::newMessage:
        break;
    }
    const ResolvedConversation resolved =
        co_await resolveConversationChanges(conversationUuid, createdAt, message, recipientContact);
    if (resolved.refused) {
        co_return;
    }
    if (received.kind == ReceivedKind::deletedSeenAgain) {
        ConversationEntity conversation = resolved.conversation;
        // Written now because this branch does not go through storeReceivedMessage, which
        // otherwise stores the conversation along with the row.
        if (resolved.changed) {
            conversation = co_await ChatRepository::upsertConversation(resolved.conversation);
        }
        co_await restoreMessageIfDeletedByRetention(conversation, *stored, isFromSelf);
        co_return;
    }
    const std::optional<qint64> responseToOrvoId =
        broadcastReplyTarget(resolved.conversation, isFromSelf, recipientContact);

    ChatMessageEntity saved;
    ConversationEntity conversation;
    try {
        // Prepared before the transaction opens: this step may load contacts, create files and
        // read other messages, and the transaction should not stay open during such waits.
        ChatMessageEntity prepared =
            co_await prepareMessage(message, resolved.conversation, createdAt, isFromSelf, responseToOrvoId);
        LastMessageOutcome outcome;
        std::tie(saved, outcome) = co_await storeReceivedMessage(
            message, std::move(prepared), ConversationWrite{resolved.stored, resolved.conversation},
            isFromSelf);
        conversation = std::move(outcome.stored);
    } catch (const UserDatabaseClosedException&) {
        AppLog::error(QStringLiteral("DatabaseException"), std::current_exception());
        co_return;
    } catch (const Exception& error) {
        AppLog::error(QStringLiteral("DatabaseException"), std::current_exception());
        co_return;
    }
    co_await afterReceivedStored(saved, conversation, isFromSelf, isSilent);
}

Task<> ChatManager::writeReceived(const ChatTransaction& stores, std::vector<ConversationWrite> conversations,
                                  std::vector<ReceivedWrite>& writes, QDateTime now,
                                  std::vector<LastMessageOutcome>& outcomes) {
    // Conversations first: a new one must exist for its messages to refer to. One whose
    // stored row was read in this transaction (and listed once) is written once, after its
    // messages, together with its last message: the same columns reach the same values as
    // with an update now and another then, in one statement, and without reading it back.
    std::vector<bool> writtenWithLast(conversations.size(), false);
    // Each conversation takes one of three ways: inserted if it is not stored, put off until after
    // the messages if it can be written once, or updated at once. writtenWithLast remembers which
    // were put off, by index, so the list must not be reordered in between.
    for (std::size_t i = 0; i < conversations.size(); ++i) {
        ConversationWrite& conversation = conversations[i];
        std::optional<ConversationEntity> current = conversation.before;
        if (!conversation.beforeIsStored) {
            current = co_await stores.conversations().findByUuid(conversation.after.uuid);
        }
        if (!current) {
            conversation.after.id = co_await stores.conversations().insert(conversation.after);
        } else {
            conversation.after.id = current->id;
            // A uuid listed twice is not put off. Its entries are updated here one after the
            // other, and its last message is then worked out from the stored row.
            const bool listedOnce = std::count_if(conversations.begin(), conversations.end(),
                                                  [&](const ConversationWrite& other) {
                                                      return other.after.uuid == conversation.after.uuid;
                                                  }) == 1;
            if (conversation.beforeIsStored && listedOnce) {
                writtenWithLast[i] = true;
                continue;
            }
            // The comparison starts from the state the caller began with, if it has one, and from
            // the row just read otherwise.
            co_await stores.conversations().updateChangedColumns(conversation.before.value_or(*current),
                                                                 conversation.after);
        }
    }
    std::vector<ChatMessageEntity> rows;
    QStringList uuids;
    for (const ReceivedWrite& write : writes) {
        rows.push_back(write.row);
        uuids.append(write.row.uuid);
    }
    std::map<QString, std::int64_t> ids;
    if (!rows.empty()) {
        // Each row's id as stored; a uuid listed twice keeps one row, whose id both writes get.
        const std::vector<std::int64_t> stored =
            co_await stores.messages().upsertListReturningIds(std::move(rows));
        // The returned ids are trusted only if there is one per row and none is zero. For three
        // rows and the ids 11, 0, 13 the loop stops at the second, the partial map is cleared and
        // the ids are looked up by uuid instead.
        bool known = stored.size() == std::size_t(uuids.size());
        for (std::size_t i = 0; known && i < stored.size(); ++i) {
            ids[uuids[qsizetype(i)]] = stored[i];
            known = stored[i] != 0;
        }
        if (!known) {
            ids.clear();
            const std::vector<ChatMessageEntity> found = co_await stores.messages().findAllByUuids(uuids);
            for (const ChatMessageEntity& row : found) {
                ids[row.uuid] = row.id.value_or(0);
            }
        }
    }
    std::vector<ChatMessageStatusLogEntity> logs;
    // Must follow the upsert: a status log refers to its message by database id, and a new row
    // gets its id there. A write without an envelope is stored but adds no logs.
    for (ReceivedWrite& write : writes) {
        if (const auto id = ids.find(write.row.uuid); id != ids.end()) {
            write.row.id = id->second;
        }
        if (write.envelope) {
            for (ChatMessageStatusLogEntity& entry :
                 prepareLogsForReceivedMessage(*write.envelope, write.row, write.isFromSelf)) {
                logs.push_back(std::move(entry));
            }
        }
    }
    co_await stores.statusLog().upsertAll(std::move(logs));
    // Filled with one entry per conversation in the order they were passed. Callers writing a
    // single conversation depend on this when they read the front entry.
    outcomes.clear();
    for (std::size_t i = 0; i < conversations.size(); ++i) {
        const ConversationWrite& conversation = conversations[i];
        auto outcome = std::make_shared<LastMessageOutcome>();
        if (writtenWithLast[i]) {
            // Dereferencing before is valid: writtenWithLast is set only when before held the row
            // read in this transaction.
            co_await settleLastConversationMessage(stores, *conversation.before, conversation.after, now,
                                                   outcome);
        } else {
            co_await storeLastConversationMessage(stores, conversation.after.uuid, now, outcome);
        }
        outcomes.push_back(std::move(*outcome));
    }
}

Task<std::pair<ChatMessageEntity, ChatManager::LastMessageOutcome>>
ChatManager::storeReceivedMessage(const SipJsonMessage& message, ChatMessageEntity row,
                                  ConversationWrite conversation, bool isFromSelf) {
    // Kept outside the lambda because writeReceived fills in the row's id, which is read back once
    // the transaction has ended.
    std::vector<ReceivedWrite> writes{ReceivedWrite{std::move(row), message, isFromSelf}};
    std::vector<LastMessageOutcome> outcomes;
    co_await ChatRepository::runInTransaction([&](const ChatTransaction& stores) -> Task<> {
        co_await writeReceived(stores, {std::move(conversation)}, writes, Clock::nowUtc(), outcomes);
    });
    if (outcomes.front().hidden) {
        chatManagerReceiveLogHiddenConversation(outcomes.front().stored.uuid);
    }
    co_return std::pair{std::move(writes.front().row), std::move(outcomes.front())};
}

Task<> ChatManager::handleOwnCopySeenAgain(const ChatMessageEntity& stored, const ReceivedClass& received) {
    // The server's time is the one thing a repeated own copy can add. If it is missing or was out
    // of bounds, the stored row stays as it is.
    if (!received.ownCopyServerTime) {
        AppLog::warn(QStringLiteral("No server timestamp found for message ") + stored.uuid);
        co_return;
    }
    try {
        co_await updateChatMessageStatus(stored, std::nullopt, false, *received.ownCopyServerTime);
    } catch (...) {
        // Kept to a warning: the message itself is already stored, and the failure costs no more
        // than the updated time.
        AppLog::warn(QStringLiteral("Error handling duplicate sender-sync"), std::current_exception());
    }
}

void ChatManager::checkReceivedFields(const Json& data) {
    // Called for its exception alone; the value is read again in receivedRow.
    requiredText(data, "text");
    // receivedRow reads this flag with get<bool>() and no test of its own, so both paths must call
    // this method before building a row.
    if (!data.contains("requiresAcknowledgement") || !data["requiresAcknowledgement"].is_boolean()) {
        throw JsonReadError(QStringLiteral("requiresAcknowledgement"),
                            QStringLiteral("a boolean is required"));
    }
}

std::optional<QString> ChatManager::receivedPayload(const Json& data) {
    // An object is turned into text and a string is kept as it is, so the row holds text either
    // way. A number, boolean or array is treated like a missing payload.
    if (!data.contains("payload") || data["payload"].is_null()) {
        return std::nullopt;
    }
    const Json& given = data["payload"];
    if (given.is_object()) {
        return json::dump(given);
    }
    if (given.is_string()) {
        return QString::fromStdString(given.get<std::string>());
    }
    return std::nullopt;
}

ChatMessageEntity ChatManager::receivedRow(const SipJsonMessage& message,
                                           const ConversationEntity& conversation, const QDateTime& createdAt,
                                           bool isFromSelf, std::optional<qint64> responseToOrvoId,
                                           const std::optional<MediaFileEntity>& mediaFile,
                                           std::optional<QString> payload) {
    const Json& data = message.data;
    // The first match wins: deleted conversation, recalled, own copy, not opened yet, and
    // otherwise read. A recalled message of this user's own is thus stored as recalled and not as
    // sent, and in a deleted conversation even that gives way to deleted.
    ChatMessageStatus status = ChatMessageStatus::read;
    if (conversation.status == ConversationStatus::deleted) {
        status = ChatMessageStatus::deleted;
    } else if (message.headers.value(QStringLiteral("X-recalled")) == QStringLiteral("yes")) {
        status = ChatMessageStatus::recalled;
    } else if (isFromSelf) {
        status = ChatMessageStatus::sent;
    } else if (!message.headers.contains(QStringLiteral("X-opened"))) {
        status = ChatMessageStatus::received;
    }

    const QDateTime deviceReceivedAt = message.receivedAt ? *message.receivedAt : Clock::nowUtc();
    ChatMessageEntity prepared;
    prepared.uuid = message.callId;
    prepared.conversationUuid = conversation.uuid;
    prepared.createdAt = createdAt;
    // createdAt is already bounded by this device's clock, so it can serve as the lower limit and
    // as the fallback. The column is therefore filled even if the header is missing.
    prepared.serverReceivedAt = boundedServerTime(
        headerTime(message.headers, QStringLiteral("X-inctime"), false), createdAt, deviceReceivedAt);
    prepared.deviceReceivedAt = deviceReceivedAt;
    // This user's own message counts as read from the moment it was made. For others, X-opened
    // gives the time, and its absence leaves the message unread.
    prepared.readAt = isFromSelf ? std::optional<QDateTime>(createdAt)
                                 : headerTime(message.headers, QStringLiteral("X-opened"));
    const QString senderId = message.sender ? message.sender->id : QString();
    // 0 marks a sender whose id is not a number; classifyReceived looks for this value when
    // deciding whether an unreadable row may be taken over. The id as received is kept in
    // displaySenderOrvoId.
    prepared.senderOrvoId = idOf(senderId).value_or(0);
    prepared.senderName = message.headers.value(QStringLiteral("X-sendername"));
    prepared.displaySenderOrvoId = senderId;
    prepared.text = requiredText(data, "text");
    if (mediaFile) {
        prepared.mediaFileId = mediaFile->id;
        prepared.mediaFileType = mediaFile->mediaType;
    }
    prepared.isAckRequired = data["requiresAcknowledgement"].get<bool>();
    prepared.priority = chatMessagePriorityFrom(textOf(data, "priority").value_or(QStringLiteral("normal")));
    prepared.type = chatMessageTypeFrom(textOf(data, "type"));
    prepared.responseToOrvoId = responseToOrvoId;
    prepared.payloadType = chatMessagePayloadTypeFrom(textOf(data, "payload_type"));
    prepared.payload = std::move(payload);
    prepared.status = status;
    prepared.serverContext = message.headers.value(QStringLiteral("X-server-context"));
    QMap<QString, QString> extra;
    for (const auto& [name, value] : message.headers.entries()) {
        extra.insert(name, value);
    }
    prepared.extraHeaders = extra;
    return prepared;
}

Task<ChatMessageEntity> ChatManager::prepareMessage(const SipJsonMessage& message,
                                                    const ConversationEntity& conversation,
                                                    const QDateTime& createdAt, bool isFromSelf,
                                                    std::optional<qint64> responseToOrvoId) {
    const Json& data = message.data;
    // Done first so that a message lacking a required field is refused before a media file is
    // created for it.
    checkReceivedFields(data);
    const bool deletedConversation = conversation.status == ConversationStatus::deleted;

    // Attachment: only the first one is used.
    std::optional<MediaFileEntity> mediaFile;
    if (data.contains("attachments") && data["attachments"].is_array() && !data["attachments"].empty() &&
        data["attachments"][0].is_object()) {
        const Json& attachment = data["attachments"][0];
        // A problem with the attachment must not cost the message its text: whatever throws in
        // this block is logged, and the row is stored without a file.
        try {
            const std::optional<QString> url = textOf(attachment, "url");
            if (url && !url->isEmpty()) {
                // Each message has its own row: another message's row under the same url is
                // taken only when it is this sender's own file again.
                const std::vector<MediaFileEntity> named =
                    co_await m_dependencies.media->findMediaFilesByUrl(*url);
                for (const MediaFileEntity& candidate : named) {
                    const bool shared = co_await mayShareFile(candidate, message, textOf(attachment, "key"));
                    if (shared) {
                        mediaFile = candidate;
                        break;
                    }
                }
                if (!named.empty() && !mediaFile) {
                    AppLog::warn(
                        QStringLiteral("Message ") + message.callId +
                        QStringLiteral(" names a stored file it does not own; keeping its own copy"));
                }
                // A shared file that was deleted is needed again by the new message, so it is
                // revived. In a deleted conversation it stays deleted, as the message is stored as
                // deleted too.
                if (mediaFile && mediaFile->status == MediaFileStatus::deleted && !deletedConversation) {
                    mediaFile = co_await m_dependencies.media->reviveMediaFile(mediaFile->id.value_or(0));
                }
            }
            // Reached without a file in three cases: the attachment has no url, no stored row has
            // that url, or none of those rows may be shared. Each gets a row of its own.
            if (!mediaFile) {
                ReceivedAttachment received;
                received.checksum = textOf(attachment, "checksum");
                if (attachment.contains("encryptionMethod") &&
                    attachment["encryptionMethod"].is_number_integer()) {
                    received.encryptionMethod = attachment["encryptionMethod"].get<qint64>();
                }
                // A missing name or type throws, and the handler below then keeps the message
                // without its attachment. A missing size is milder and becomes 0.
                received.fileName = requiredText(attachment, "fileName");
                received.key = textOf(attachment, "key");
                received.mime = requiredText(attachment, "mime");
                received.size = attachment.contains("size") && attachment["size"].is_number_integer()
                                    ? attachment["size"].get<qint64>()
                                    : 0;
                if (const std::optional<QString> thumbnail = textOf(attachment, "thumbnail")) {
                    static const QRegularExpression space(QStringLiteral("\\s+"));
                    // Whitespace goes before the length is measured, so line breaks in the encoded
                    // text do not count towards the limit.
                    QString compact = QString(*thumbnail).remove(space);
                    // A sender keeps the whole message, thumbnail included, under the size
                    // limit; a larger one is no preview but a picture for the screen to decode.
                    if (compact.size() > kMessageSizeLimit) {
                        AppLog::warn(QStringLiteral("Dropping the thumbnail of message ") + message.callId +
                                     QStringLiteral(": %1 characters, over the limit of %2")
                                         .arg(compact.size())
                                         .arg(kMessageSizeLimit));
                    } else {
                        received.thumbnail = std::move(compact);
                    }
                }
                received.createdAt = createdAt;
                received.url = url;
                received.deleted = deletedConversation;
                mediaFile = co_await m_dependencies.media->createAttachment(received);
            }
        } catch (...) {
            AppLog::warn(QStringLiteral("Error while handling message attachment"), std::current_exception());
            // Also clears a file that was already chosen, for example when reviving it failed, so
            // the row does not refer to a file in an uncertain state.
            mediaFile.reset();
        }
    }

    // Payload: a quoted message names its quoted file by this device's id.
    std::optional<QString> payload = receivedPayload(data);
    // An object payload stays as it came; just a quote sent as text is rewritten. Indexing data is
    // valid here because payload has a value only if the key exists.
    if (payload && data["payload"].is_string() &&
        chatMessagePayloadTypeFrom(textOf(data, "payload_type")) == ChatMessagePayloadType::quotedMessage) {
        Json quoted = json::parseOrDiscarded(*payload);
        if (quoted.is_object() && quoted.contains("attachment") && quoted["attachment"].is_object()) {
            const std::optional<QString> url = textOf(quoted["attachment"], "url");
            std::optional<qint64> fileId;
            if (url && !url->isEmpty()) {
                fileId =
                    co_await quotedFileId(textOf(quoted, "uuid"), *url, textOf(quoted["attachment"], "key"));
            }
            // Written in both cases: a number sent by the other side belongs to that device's
            // database, so it is replaced by this device's id or by null if the file is not known
            // here.
            quoted["media_file_id"] = fileId ? Json(*fileId) : Json();
            payload = json::dump(quoted);
        }
    }
    ChatMessageEntity row = receivedRow(message, conversation, createdAt, isFromSelf, responseToOrvoId,
                                        mediaFile, std::move(payload));
    if (row.type == ChatMessageType::event) {
        // Runs after receivedRow because it needs the type already decoded, and before the row is
        // returned, so an unverified event text is not stored.
        row.text = co_await verifiedEventText(message, conversation, row.text);
    }
    // Comes last because it moves the row's final times and reads its finished payload.
    co_await keepAfterQuoted(row);
    co_return row;
}

Task<QString> ChatManager::verifiedEventText(const SipJsonMessage& message,
                                             const ConversationEntity& conversation, QString text) {
    // An event's text is the sender's claim: who made the change is the packet's sender,
    // and whom it added or removed only what the group, as the server keeps it, shows.
    if (isServerSender(message.sender)) {
        co_return text;
    }
    Json event = json::parseOrDiscarded(text);
    if (!event.is_object()) {
        co_return text; // shown as an event that cannot be shown
    }
    const QString sender = message.sender ? message.sender->id : QString();
    // Overwrites what the text says: an event sent by 42 that names 17 as its originator is stored
    // with 42.
    event["originatorOrvoId"] = sender.toStdString();
    const auto idsOf = [&event](const char* key) {
        std::vector<std::int64_t> ids;
        if (!event.contains(key) || !event[key].is_array()) {
            return ids;
        }
        for (const Json& id : event[key]) {
            // Ids are expected as strings of digits. Other entries are skipped here, so they are
            // missing from the counts compared below and from the stored lists.
            const std::optional<qint64> parsed = id.is_string() ? idOf(json::toQString(id)) : std::nullopt;
            if (parsed) {
                ids.push_back(*parsed);
            }
        }
        return ids;
    };
    const std::vector<std::int64_t> added = idsOf("added");
    const std::vector<std::int64_t> removed = idsOf("removed");
    std::optional<std::vector<std::int64_t>> members;
    // Members are loaded only for a group and only if there is a change to confirm. In other
    // conversations members stays empty, confirmed then returns nothing, and both lists are taken
    // out of the event.
    if (isGroup(conversation.contactType) && (!added.empty() || !removed.empty())) {
        members = co_await storedGroupMembers(conversation.contactOrvoId, conversation.contactType);
    }
    const auto confirmed = [&](const std::vector<std::int64_t>& ids, bool in) {
        Json kept = Json::array();
        if (!members) {
            return kept;
        }
        for (const std::int64_t id : ids) {
            // The flag in is true for added people, who must be members, and false for removed
            // ones, who must not be. With members 1 and 2, added 2 and 3 keeps 2, while removed 1
            // and 4 keeps 4.
            if ((std::find(members->begin(), members->end(), id) != members->end()) == in) {
                kept.push_back(QString::number(id).toStdString());
            }
        }
        return kept;
    };
    if (members &&
        (confirmed(added, true).size() < added.size() || confirmed(removed, false).size() < removed.size())) {
        // The stored copy may predate the change: loaded again once, then asked again.
        try {
            co_await m_dependencies.contacts->getContact(conversation.contactOrvoId, conversation.contactType,
                                                         true);
        } catch (...) {
            AppLog::warn(QStringLiteral("Loading group ") + QString::number(conversation.contactOrvoId) +
                             QStringLiteral(" failed"),
                         std::current_exception());
        }
        // Replaces the earlier list even if the load failed. If the group can no longer be read,
        // nothing is confirmed and both lists are dropped.
        members = co_await storedGroupMembers(conversation.contactOrvoId, conversation.contactType);
    }
    const Json keptAdded = confirmed(added, true);
    const Json keptRemoved = confirmed(removed, false);
    if (keptAdded.size() < added.size() || keptRemoved.size() < removed.size()) {
        AppLog::warn(QStringLiteral("Event message ") + message.callId + QStringLiteral(" from ") + sender +
                     QStringLiteral(" names members the group does not confirm; showing only those it does"));
    }
    for (const auto& [key, kept] : {std::pair{"added", &keptAdded}, std::pair{"removed", &keptRemoved}}) {
        // An empty list is removed with its key, so the stored event does not announce a change
        // with nobody in it.
        if (kept->empty()) {
            event.erase(key);
        } else {
            event[key] = *kept;
        }
    }
    co_return json::dump(event);
}

Task<> ChatManager::keepAfterQuoted(ChatMessageEntity& row) {
    // A reply is filed after what it answers, whatever the clocks said of either.
    if (row.payloadType != ChatMessagePayloadType::quotedMessage || !row.payload) {
        co_return;
    }
    const std::optional<QString> quotedUuid = textOf(json::parseOrDiscarded(*row.payload), "uuid");
    // A message quoting its own uuid is left alone: an earlier stored copy of it would otherwise
    // push its times forward.
    if (!quotedUuid || quotedUuid->isEmpty() || *quotedUuid == row.uuid) {
        co_return;
    }
    const std::optional<ChatMessageEntity> quoted = co_await ChatRepository::getMessageByUuid(*quotedUuid);
    // A quote from another conversation has no place in this one's order, so it does not move the
    // reply. Neither does a quoted message that is not stored here.
    if (!quoted || quoted->conversationUuid != row.conversationUuid) {
        co_return;
    }
    if (row.createdAt <= quoted->createdAt) {
        // One millisecond is enough to sort after it. A reply made at 12:00:00.000 to a message
        // filed at 12:00:05.000 is stored at 12:00:05.001; equal times are moved as well, since
        // their order would be undecided.
        row.createdAt = quoted->createdAt.addMSecs(1);
    }
    if (quoted->serverReceivedAt && row.serverReceivedAt &&
        *row.serverReceivedAt <= *quoted->serverReceivedAt) {
        // Adjusted separately, since the two clocks may disagree in one time and not in the other.
        // If either message has no server time there is nothing to compare.
        row.serverReceivedAt = quoted->serverReceivedAt->addMSecs(1);
    }
}

Task<bool> ChatManager::mayShareFile(const MediaFileEntity& file, const SipJsonMessage& message,
                                     const std::optional<QString>& key) const {
    // The file key is the secret of the file: a different one names other content.
    if (file.key != key || !file.id) {
        // Two absent keys compare as equal, so files without a key can still match. A candidate
        // without an id is refused because the messages using it cannot be looked up.
        co_return false;
    }
    const std::optional<qint64> sender = message.sender ? idOf(message.sender->id) : std::nullopt;
    if (!sender) {
        co_return false;
    }
    // A row no stored message uses yet (made earlier in a chunk, or left by a write that
    // failed) has no known sender: it is not taken, so no one else's names show here.
    const std::vector<ChatMessageEntity> users = co_await ChatRepository::getAllMessagesWithFile(*file.id);
    // One stored message from the same sender is enough, even if others use the file as well.
    co_return std::any_of(users.begin(), users.end(),
                          [&](const ChatMessageEntity& m) { return m.senderOrvoId == *sender; });
}

Task<std::optional<qint64>> ChatManager::quotedFileId(const std::optional<QString>& quotedUuid,
                                                      const QString& url, const std::optional<QString>& key) {
    // The quoted message's own row when it is stored here; else a row of that file (its key).
    if (quotedUuid && !quotedUuid->isEmpty()) {
        const std::optional<ChatMessageEntity> quoted =
            co_await ChatRepository::getMessageByUuid(*quotedUuid);
        if (quoted && quoted->mediaFileId) {
            const std::optional<MediaFileEntity> file =
                co_await m_dependencies.media->findById(*quoted->mediaFileId);
            // The url is compared because the stored message may have a different file from the
            // one the quote describes. On a mismatch the search goes on by url and key below.
            if (file && file->url == url) {
                co_return file->id;
            }
        }
    }
    const std::vector<MediaFileEntity> named = co_await m_dependencies.media->findMediaFilesByUrl(url);
    for (const MediaFileEntity& file : named) {
        // The first row with this key is taken; several rows may share a url because each message
        // normally has its own. If none matches, the quote is stored with a null file id.
        if (file.id && file.key == key) {
            co_return file.id;
        }
    }
    co_return std::nullopt;
}

std::vector<ChatMessageStatusLogEntity>
ChatManager::prepareLogsForReceivedMessage(const SipJsonMessage& message, const ChatMessageEntity& stored,
                                           bool isFromSelf) {
    const QDateTime deviceReceivedAt = message.receivedAt ? *message.receivedAt : Clock::nowUtc();
    std::vector<ChatMessageStatusLogEntity> logs;
    ChatMessageStatusLogEntity created;
    // writeReceived sets the row's id before calling this, so the entries refer to the stored
    // message. Called earlier, they would carry 0.
    created.messageId = stored.id.value_or(0);
    created.timestamp = stored.createdAt;
    created.messageStatus = MessageStatus::created;
    created.orvoId = stored.senderOrvoId;
    logs.push_back(created);
    // Copied from the first entry so that both name the same message and the same sender; just the
    // status and the time differ.
    ChatMessageStatusLogEntity next = created;
    if (isFromSelf) {
        next.messageStatus = MessageStatus::sent;
        // A message always gets two entries. An own message created at 12:00:00 and received by
        // the server at 12:00:02 logs created and sent at those times; one from somebody else logs
        // created and received, the latter from X-received or else the arrival on this device.
        next.timestamp = stored.serverReceivedAt.value_or(deviceReceivedAt);
    } else {
        next.messageStatus = MessageStatus::received;
        next.timestamp = headerTime(message.headers, QStringLiteral("X-received")).value_or(deviceReceivedAt);
    }
    logs.push_back(next);
    return logs;
}

Task<> ChatManager::checkMessagingGroupMembership(const ConversationEntity& conversation) {
    const std::optional<ChatEngineContact> group =
        co_await m_dependencies.groups->findMessagingGroup(conversation.contactOrvoId);
    // An incoming message suggests that this user belongs to the group, so a stored copy saying
    // otherwise, or one whose loading failed, is loaded again. The event follows the reload, so
    // listeners find the new state. A group that is not found is left alone.
    if (group && (!group->isMember || group->activityStatus == ContactActivityStatus::failed)) {
        co_await m_dependencies.contacts->getContact(conversation.contactOrvoId,
                                                     OrvoContactType::messagingGroup, true);
        changeNotificationsStream().add(std::make_shared<CNEventMessagingGroupUpdated>());
    }
}

} // namespace orvo
