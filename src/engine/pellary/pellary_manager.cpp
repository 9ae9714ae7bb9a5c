/*
 * Keeps the one installed manager and copies chat messages to the organisation's accounts. A push
 * reads the active accounts, then for each in turn builds a JSON document from the conversation,
 * the message and stored contact rows, wraps it in an envelope and hands it to the sender given at
 * construction. The document builder takes its delivery text and status log from two static
 * helpers. Missing rows surface as StateError, which the push logs per account. A manager must be
 * installed before it is asked for, and destroyed before another is installed.
 */
#include "engine/pellary/pellary_manager.h"

#include "database/repositories/chat_repository.h"
#include "database/repositories/contacts_repository.h"
#include "database/repositories/media_files_repository.h"
#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"
#include "foundation/utils/date_time_util.h"

#include <QDateTime>
#include <QStringList>

#include <algorithm>
#include <chrono>

namespace orvo {

namespace {

// The static lives inside the function, so it is built on first use, whatever the order of
// start-up. It is returned by reference because initialize() and destroy() replace its content.
std::shared_ptr<PellaryManager>& installed() {
    static std::shared_ptr<PellaryManager> manager;
    return manager;
}

QString idList(const QSet<qint64>& ids) {
    // A QSet has no fixed order, so the ids are sorted to keep log lines comparable: 30, 7 and 12
    // print as {7, 12, 30}, and an empty set as {}.
    QList<qint64> sorted = ids.values();
    std::sort(sorted.begin(), sorted.end());
    QStringList texts;
    for (const qint64 id : sorted) {
        texts << QString::number(id);
    }
    return QStringLiteral("{") + texts.join(QStringLiteral(", ")) + QStringLiteral("}");
}

// A local time with its zone offset, seconds precision: 2024-03-05T14:07:09-0500.
QString pellaryTime(const QDateTime& time) {
    // The offset is asked of the converted time, not of the present moment, so a summer row logged
    // in winter keeps its summer offset. offsetFromUtc() answers in seconds: -18000 becomes -0500.
    const QDateTime local = time.toLocalTime();
    return DateTimeUtil::formatTimeIso8601(local) +
           DateTimeUtil::timeZoneOffsetString(std::chrono::seconds(local.offsetFromUtc()));
}

// Unwraps a repository result or throws; `what` begins the message, as in "The group is not
// stored". The value is moved out, so callers pass the optional with std::move.
template <typename T> T required(std::optional<T> value, const QString& what) {
    if (!value) {
        throw StateError(what + QStringLiteral(" is not stored"));
    }
    return std::move(*value);
}

} // namespace

PellaryManager::PellaryManager(AppUserEntity user, Sender sender,
                               std::shared_ptr<ChatEngineContacts> contacts)
    : m_user(std::move(user))
    , m_sender(std::move(sender))
    , m_contacts(std::move(contacts)) {}

std::shared_ptr<PellaryManager> PellaryManager::initialize(AppUserEntity user, Sender sender,
                                                           std::shared_ptr<ChatEngineContacts> contacts) {
    // Checked before anything is built, so a refused second call leaves the installed manager and
    // its sender as they were.
    if (installed()) {
        throw StateError(
            QStringLiteral("PellaryManager already initialized. Call PellaryManager.destroy() first."));
    }
    // The constructor is private, so std::make_shared could not call it; a plain new inside a
    // member can.
    installed().reset(new PellaryManager(std::move(user), std::move(sender), std::move(contacts)));
    return installed();
}

PellaryManager& PellaryManager::instance() {
    if (!installed()) {
        throw StateError(
            QStringLiteral("PellaryManager not initialized. Call PellaryManager.initialize() first."));
    }
    // The reference does not keep the manager alive. Code that may outlast destroy() has to hold
    // the shared pointer that initialize() returned.
    return *installed();
}

bool PellaryManager::isInitialized() {
    return installed() != nullptr;
}

void PellaryManager::destroy() {
    // Drops only the installed reference: a holder of the shared pointer keeps the object. With
    // nothing installed this does nothing.
    installed().reset();
}

Task<QSet<qint64>> PellaryManager::getPellaryList() {
    const std::vector<OrganizationGroupEntity> groups =
        co_await ContactsRepository::getAllActivePellaryGroups();
    // A set, because several groups may name the same account, and that account must get one copy
    // of a message, not one per group.
    QSet<qint64> ids;
    for (const OrganizationGroupEntity& group : groups) {
        if (group.pellaryAccount) {
            ids.insert(group.pellaryAccount->orvoId);
        }
    }
    co_return ids;
}

Task<QList<PellaryDetails>> PellaryManager::getActivePellaryList() {
    const std::vector<OrganizationGroupEntity> groups =
        co_await ContactsRepository::getAllActivePellaryGroups();
    QList<PellaryDetails> list;
    // The first group met for an account gives the entry and its name; later ones are passed over.
    // Groups A and B on account 5 and C on account 9 yield two entries, from A and C.
    QSet<qint64> seen;
    for (const OrganizationGroupEntity& group : groups) {
        if (!group.pellaryAccount || seen.contains(group.pellaryAccount->orvoId)) {
            continue;
        }
        seen.insert(group.pellaryAccount->orvoId);
        // A parent with an empty name counts as no parent, so the entry falls back to the group's
        // own name instead of showing a blank.
        const bool parentNamed = group.parentGroup && !group.parentGroup->name.isEmpty();
        list.append(
            PellaryDetails{parentNamed ? group.parentGroup->name : group.name, group.pellaryAccount->orvoId});
    }
    co_return list;
}

Task<QSet<qint64>> PellaryManager::getPellaryListForMessage(ConversationEntity, ChatMessageEntity) {
    // Both arguments are ignored: the answer is the full set of active accounts, whatever the
    // message.
    co_return co_await getPellaryList();
}

Task<> PellaryManager::pushMessageToAllPellary(ConversationEntity conversation, ChatMessageEntity message) {
    QSet<qint64> accounts;
    try {
        accounts = co_await getPellaryList();
    } catch (...) {
        AppLog::error(QStringLiteral("Failed to read the pellary accounts"), std::current_exception());
        co_return;
    }
    if (accounts.isEmpty()) {
        AppLog::info(QStringLiteral("No pellary to send the message to"));
        co_return;
    }
    AppLog::info(QStringLiteral("Sending message to pellarys: ") + idList(accounts));
    // Formatted once, before the loop, so the header and every account's document carry the same
    // name even if setNameOrder() is called while a send is suspended.
    const QString senderName = m_user.formatName(m_nameOrder);
    SipHeaders headers;
    headers.set(QStringLiteral("X-sendername"), senderName);
    headers.set(QStringLiteral("X-offline"), QStringLiteral("yes"));
    // Sorted to send in the order the log line above shows. Each send is awaited before the next
    // begins.
    QList<qint64> ordered = accounts.values();
    std::sort(ordered.begin(), ordered.end());
    for (const qint64 account : ordered) {
        try {
            // Built inside the try and anew for each account: a missing row is then logged like a
            // failed send, and the status log is read afresh each time.
            Json document = co_await chatMessageToPellaryMap(conversation, message, senderName);
            const qint64 micros = std::chrono::duration_cast<std::chrono::microseconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count();
            Json data = Json::object();
            // Keyed on the message's uuid alone, so pushing the same message again addresses the
            // same document instead of adding another.
            data["condition"] = Json{{"_id", "ObjectId(\"" + message.uuid.toStdString() + "\")"}};
            data["flags"] = "upsert";
            data["modifier"] = Json{{"$set", std::move(document)}};
            data["requestId"] = "dsci-" + std::to_string(micros);
            data["response_required"] = false;
            SipJsonMessage envelope;
            // The same for every account and every push of this message; only requestId, made from
            // the clock in microseconds, tells the requests apart.
            envelope.callId = QStringLiteral("xsp-") + message.uuid;
            envelope.recipient = BaseOrvoContact{QString::number(account), OrvoContactType::user};
            envelope.type = QStringLiteral("request");
            envelope.command = QStringLiteral("update");
            envelope.subject = QStringLiteral("chat-message");
            envelope.headers = headers;
            envelope.data = std::move(data);
            // The answer's code is not examined: the copy is best effort.
            co_await m_sender(std::move(envelope));
        } catch (...) {
            AppLog::error(QStringLiteral("Failed to send message to pellary ") + QString::number(account),
                          std::current_exception());
        }
    }
}

// Works in two steps: the contact type picks the recipient's name and kind, then the fields are
// filled in, with optional keys added only when they apply. Parameters are taken by value because
// the coroutine suspends and must own what it reads afterwards.
Task<Json> PellaryManager::chatMessageToPellaryMap(ConversationEntity conversation, ChatMessageEntity message,
                                                   QString senderName) {
    // The recipient's row must be stored before its name can be read.
    co_await m_contacts->getContact(conversation.contactOrvoId, conversation.contactType, false);

    QString recipientType;
    QString toUserName;
    // A reply to a broadcast sent to a group is addressed by name to one person. With group 40 as
    // the contact and responseToOrvoId 7, individual 7 is looked up.
    const bool broadcastReply = conversation.type == ConversationType::sentBroadcast &&
                                isGroup(conversation.contactType) && message.responseToOrvoId.has_value();
    // broadcastReply has to be tested here, before the group branches: its contact is a group and
    // would match one of them otherwise.
    if (conversation.contactType == OrvoContactType::user || broadcastReply) {
        const qint64 individualId = broadcastReply ? *message.responseToOrvoId : conversation.contactOrvoId;
        auto found = co_await ContactsRepository::getIndividual(individualId);
        const IndividualEntity individual = required(std::move(found), QStringLiteral("The individual"));
        toUserName = individual.formattedName();
        recipientType = QStringLiteral("user");
    } else if (conversation.contactType == OrvoContactType::organizationGroup ||
               conversation.contactType == OrvoContactType::roleGroup) {
        auto found = co_await ContactsRepository::findGroupOrRole(conversation.contactOrvoId);
        const OrganizationGroupEntity group = required(std::move(found), QStringLiteral("The group"));
        // With parent acronym ICU and formatted name Nurses, a role reads "Role: ICU - Nurses" and
        // a plain group "Group: ICU - Nurses". A parent without an acronym throws.
        toUserName = group.roleType ? QStringLiteral("Role: ") : QStringLiteral("Group: ");
        if (group.parentGroup) {
            toUserName += required(group.parentGroup->acronym, QStringLiteral("The parent group's acronym")) +
                          QStringLiteral(" - ");
        }
        toUserName += group.formattedName();
        recipientType = group.roleType ? QStringLiteral("role") : QStringLiteral("group");
    } else if (conversation.contactType == OrvoContactType::onCallGroup) {
        auto found = co_await ContactsRepository::findOnCallGroup(conversation.contactOrvoId);
        const OnCallGroupEntity group = required(std::move(found), QStringLiteral("The on-call group"));
        toUserName = QStringLiteral("Group: ");
        if (group.parentGroup) {
            // Here the parent is a number, not an entity with an acronym, so the text becomes for
            // example "Group: 12 - Night".
            toUserName += QString::number(*group.parentGroup) + QStringLiteral(" - ");
        }
        toUserName += group.formattedName();
        recipientType = QStringLiteral("group");
    } else if (conversation.contactType == OrvoContactType::messagingGroup) {
        auto found = co_await ContactsRepository::findMessagingGroup(conversation.contactOrvoId);
        const MessagingGroupEntity group = required(std::move(found), QStringLiteral("The messaging group"));
        toUserName = group.formattedName();
        recipientType = QStringLiteral("mp");
    } else {
        // An unsupported type fails here, before any field is written, so no document goes out
        // without a recipient name.
        throw StateError(QStringLiteral("No cloud-store document for contact type ") +
                         toName(conversation.contactType));
    }

    Json map = Json::object();
    // Still the conversation's contact, even for a broadcast reply, where toUserName names the
    // individual. Ids are written as text.
    map["toUserId"] = std::to_string(conversation.contactOrvoId);
    map["fromUserId"] = std::to_string(m_user.orvoId);
    map["text"] = json::str(message.text);
    map["uuid"] = json::str(message.uuid);
    map["conversationUuid"] = json::str(message.conversationUuid);
    // The subject key is present even without a subject, as null, whereas priority, type, recalled
    // and attachments are left out when they do not apply.
    map["subject"] = conversation.subject ? json::str(*conversation.subject) : Json(nullptr);
    map["requiresAck"] = message.isAckRequired;
    map["metadata"] =
        Json{{"uuid", message.uuid.toStdString()}, {"author", std::to_string(m_user.orvoId)}, {"version", 0}};
    if (message.priority != ChatMessagePriority::normal) {
        map["priority"] = json::str(toWire(message.priority));
    }
    if (message.type && *message.type != ChatMessageType::regular) {
        map["type"] = json::str(toWire(*message.type));
    }
    map["recipientType"] = json::str(recipientType);
    map["toUserName"] = json::str(toUserName);
    map["fromUserName"] = json::str(senderName);
    if (message.status == ChatMessageStatus::recalled) {
        map["recalled"] = true;
    }
    map["deliveryStatus"] = json::str(chatMessageStatusToPellary(message));
    map["statusLog"] = co_await chatMessageStatusLogToPellary(message);
    if (message.mediaFileId) {
        auto found = co_await MediaFilesRepository::findById(*message.mediaFileId);
        const MediaFileEntity file = required(std::move(found), QStringLiteral("The message's media file"));
        map["attachments"] = Json::array({ChatMessageEntity::mediaFileToSipMap(file)});
    }
    co_return map;
}

// The order of the tests sets the precedence: recall beats acknowledgement, which beats the plain
// status. A message both read and acknowledged gives "Acknowledged"; once recalled it gives
// "Recalled".
QString PellaryManager::chatMessageStatusToPellary(const ChatMessageEntity& message) {
    if (message.status == ChatMessageStatus::recalled) {
        return QStringLiteral("Recalled");
    }
    if (message.ackStatus == ChatMessageAckStatus::acked) {
        return QStringLiteral("Acknowledged");
    }
    switch (message.status) {
    case ChatMessageStatus::permanentError:
        return QStringLiteral("Permanent_error");
    case ChatMessageStatus::temporaryError:
        return QStringLiteral("Temporary_error");
    case ChatMessageStatus::sending:
        return QStringLiteral("Sending");
    case ChatMessageStatus::sent:
        return QStringLiteral("Waiting for Recipient");
    case ChatMessageStatus::delivered:
        return QStringLiteral("Delivered");
    case ChatMessageStatus::read:
        return QStringLiteral("Read");
    case ChatMessageStatus::synced:
        return QStringLiteral("Synced");
    case ChatMessageStatus::failedToSendAttachment:
        return QStringLiteral("Failed to send attachment");
    default:
        // Any status not listed gives an empty string, and the caller still writes deliveryStatus
        // from it.
        return {};
    }
}

Task<Json> PellaryManager::chatMessageStatusLogToPellary(ChatMessageEntity message) {
    Json entries = Json::array();
    // Without an id the message has no row that log entries could refer to, so the log is an empty
    // array, not an error.
    if (!message.id) {
        co_return entries;
    }
    const std::vector<ChatMessageStatusLogEntity> rows =
        co_await ChatRepository::getStatusLogForMessage(*message.id);
    for (const ChatMessageStatusLogEntity& row : rows) {
        int code = 0;
        const char* status = nullptr;
        switch (row.messageStatus) {
        case MessageStatus::created:
            code = 1;
            status = "Created";
            break;
        case MessageStatus::sending:
            code = 2;
            status = "Sending...";
            break;
        case MessageStatus::sent:
        // Sent and pending produce the same entry, so a message with a row for each shows it
        // twice, with the two times.
        case MessageStatus::pending:
            code = 202;
            status = "Waiting for Recipient";
            break;
        case MessageStatus::delivered:
            code = 200;
            status = "Delivered";
            break;
        default:
            // This continues the loop over the rows, skipping the entry. A break would only leave
            // the switch, and the null status below would then be read as a string.
            continue;
        }
        Json entry = Json::object();
        entry["code"] = code;
        entry["status"] = status;
        entry["time"] = pellaryTime(row.timestamp).toStdString();
        entries.push_back(std::move(entry));
    }
    co_return entries;
}

} // namespace orvo
