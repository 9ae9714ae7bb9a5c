// Conversations of received messages: resolution from the envelope, event
// messages, the last message shown, archive, delete and the status sync.
#include "engine/chat_manager.h"

#include "api/apis/messages_api.h"
#include "database/repositories/chat_repository.h"
#include "engine/received_fields.h"
#include "foundation/log/app_log.h"

#include <QCoro/QCoroTimer>

namespace orvo {
namespace {

using namespace received;

void logHiddenConversation(const QString& uuid) {
    AppLog::info(QStringLiteral("Marking conversation ") + uuid +
                 QStringLiteral(" hidden since last message was not found."));
}

} // namespace

// Works in memory only and writes nothing. It merges the envelope into the stored row, or builds a
// new row when there is none, and leaves the write to the caller. The chunk handler passes the row
// an earlier message of the same chunk produced, so the results build on each other.
ConversationEntity ChatManager::conversationResolver(const QString& uuid, const QDateTime& createdAt,
                                                     const std::optional<ConversationEntity>& stored,
                                                     bool isFromSelf, const SipJsonMessage& message,
                                                     const BaseOrvoContact& recipientContact,
                                                     bool logResolving) const {
    // An unknown recipient type never counts as a change. A stored unknown type with a
    // messagingGroup recipient does, and so passes the early return further down.
    const bool contactChange = recipientContact.type != OrvoContactType::unknown &&
                               (!stored || stored->contactType != recipientContact.type);
    std::optional<QString> subject = stored ? stored->subject : std::nullopt;
    bool subjectChange = false;
    // The first subject wins: once a row has one, the subjects of later envelopes are not read.
    if (!subject && message.data.is_object()) {
        subject = textOf(message.data, "conversationSubject");
        subjectChange = subject.has_value();
    }
    // The message's own server time, bounded as the message's is.
    const QDateTime lastUpdate =
        boundedServerTime(headerTime(message.headers, QStringLiteral("X-inctime"), false), createdAt,
                          message.receivedAt ? *message.receivedAt : Clock::nowUtc());
    ConversationType type = ConversationType::chat;
    std::optional<QString> redirect;
    // An established broadcast keeps its type whatever this message's headers say. A received one
    // also keeps its redirect, while a sent one carries none.
    if (stored && (stored->type == ConversationType::receivedBroadcast ||
                   stored->type == ConversationType::sentBroadcast)) {
        type = stored->type;
        redirect =
            stored->type == ConversationType::receivedBroadcast ? stored->redirectOrvoId : std::nullopt;
    } else if ((!stored || stored->contactType == OrvoContactType::unknown) &&
               message.headers.value(QStringLiteral("X-group-broadcast")) == QStringLiteral("yes")) {
        // A broadcast is one from its first message. A later message cannot turn a
        // conversation into one: its sender would take every reply as the redirect.
        if (isFromSelf) {
            type = ConversationType::sentBroadcast;
        } else {
            type = ConversationType::receivedBroadcast;
            redirect = message.sender ? std::optional<QString>(message.sender->id) : std::nullopt;
        }
    }
    // True when the envelope does not tell who the other side is: the body is not a JSON object,
    // and sender, recipient and resolved contact all share one id. The contact type is then stored
    // as unknown, which leaves it open for a later message to settle.
    const bool unknownContact = !message.data.is_object() && message.sender &&
                                recipientContact.id == message.sender->id &&
                                recipientContact.id == message.recipient.id;
    // Parsed before either branch builds a row, so a contact id that is not a number never reaches
    // one. The chunk handler catches the error around the single message and drops only that one.
    const std::optional<qint64> contactId = idOf(recipientContact.id);
    if (!contactId) {
        throw ArgumentError(QStringLiteral("The conversation's contact id is not a number"));
    }
    if (!stored) {
        const OrvoContactType kind = unknownContact ? OrvoContactType::unknown : recipientContact.type;
        if (logResolving) {
            AppLog::info(QStringLiteral("Returning new conversation ") + uuid +
                         QStringLiteral(": subject - ") +
                         (subject ? QStringLiteral("set") : QStringLiteral("null")) +
                         QStringLiteral(", contactOrvoId - ") + recipientContact.id +
                         QStringLiteral(", contactType - ") + toName(kind) + QStringLiteral(", type - ") +
                         toName(type) + QStringLiteral(", redirectOrvoId - ") +
                         redirect.value_or(QStringLiteral("null")));
        }
        ConversationEntity created;
        created.uuid = uuid;
        created.subject = subject;
        created.contactOrvoId = *contactId;
        created.contactType = kind;
        created.redirectOrvoId = redirect;
        created.status = ConversationStatus::active;
        created.type = type;
        created.lastUpdatedAt = lastUpdate;
        created.lastMessageToDisplayId = 0;
        return created;
    }
    // The update time only moves forward. With 10:05 stored, a message timed 10:03 leaves it alone
    // and one timed 10:07 moves it to 10:07.
    const bool newer = lastUpdate > stored->lastUpdatedAt;
    // A deleted or retention-hidden conversation comes back only for a message created strictly
    // after the deletion. Deleted at 12:00, it stays so for messages created at 11:59 or at
    // exactly 12:00, and returns for one created at 12:01. Without a deletion time nothing brings
    // it back.
    const bool revive = (stored->status == ConversationStatus::deleted || stored->isHiddenByRetention) &&
                        stored->deletedAt && createdAt > *stored->deletedAt;
    // Handing back an equal copy is what lets resolveConversationChanges find no difference and
    // its caller skip the write.
    if (!contactChange && !subjectChange && !newer && !revive) {
        return *stored;
    }
    if (logResolving) {
        AppLog::info(QStringLiteral("Updating conversation ") + uuid +
                     QStringLiteral(":\n conversationContactUpdate: ") +
                     (contactChange ? QStringLiteral("true") : QStringLiteral("false")) +
                     QStringLiteral(" (") + toName(recipientContact.type) +
                     QStringLiteral(")\npreviouslyUnprocessedMessage: false\nsubjectUpdate: ") +
                     (subjectChange ? QStringLiteral("true") : QStringLiteral("false")));
    }
    ConversationEntity updated = *stored;
    updated.subject = subject;
    // A known one-to-one contact stays: callers refuse a message filed under anyone else.
    const bool contactKnown = stored->contactType != OrvoContactType::unknown && stored->contactOrvoId != 0;
    // A group's contact never changes here; only participantsChangedMove may point a conversation
    // at another group. A one-to-one contact is filled in while unknown or 0 and afterwards
    // accepts only its own id: with 42 stored, a message resolved to 57 leaves 42 in place, type
    // included.
    if (!isGroup(stored->contactType) && (!contactKnown || stored->contactOrvoId == *contactId)) {
        updated.contactOrvoId = *contactId;
        updated.contactType = unknownContact && stored->contactType == OrvoContactType::unknown
                                  ? OrvoContactType::unknown
                                  : recipientContact.type;
    }
    updated.type = type;
    updated.redirectOrvoId = redirect;
    // Tested again because a new contact type, a first subject or a revival can lead here with a
    // message older than the stored time, which must not turn it back.
    if (newer) {
        updated.lastUpdatedAt = lastUpdate;
    }
    if (revive) {
        updated.status = ConversationStatus::active;
        updated.deletedAt.reset();
    }
    return updated;
}

// Resolves without writing. Admission comes first, then the merge with the stored row, then a
// possible move to a group. The result says whether the message was refused and whether the row
// differs from the stored one, so the caller decides about the write.
Task<ChatManager::ResolvedConversation>
ChatManager::resolveConversationChanges(const QString& uuid, const QDateTime& createdAt,
                                        const SipJsonMessage& message,
                                        const BaseOrvoContact& recipientContact) {
    const std::optional<ConversationEntity> stored = co_await ChatRepository::getConversationByUuid(uuid);
    const bool isFromSelf = message.sender && message.sender->id == QString::number(m_user.orvoId);
    ResolvedConversation resolved;
    const bool admitted = co_await admitsReceived(stored, message, recipientContact, isFromSelf);
    if (!admitted) {
        // A refused result carries the stored row, or an empty one when nothing is stored. Check
        // the refused flag before using the conversation.
        resolved.conversation = stored.value_or(ConversationEntity{});
        resolved.refused = true;
        co_return resolved;
    }
    resolved.stored = stored;
    resolved.conversation =
        conversationResolver(uuid, createdAt, stored, isFromSelf, message, recipientContact);
    resolved.changed = !stored || resolved.conversation != *stored;
    // The move is judged against the row just resolved, not the stored one, so a contact this very
    // message filled in already counts as the current one.
    if (const std::optional<ConversationEntity> moved =
            co_await participantsChangedMove(resolved.conversation, message, isFromSelf)) {
        resolved.conversation = *moved;
        resolved.changed = true;
    }
    co_return resolved;
}

// The writing counterpart of resolveConversationChanges: it throws on a refused message and
// otherwise returns the row as the store gave it back.
Task<ConversationEntity> ChatManager::resolveConversation(const QString& uuid, const QDateTime& createdAt,
                                                          const SipJsonMessage& message,
                                                          const BaseOrvoContact& recipientContact) {
    const ResolvedConversation resolved =
        co_await resolveConversationChanges(uuid, createdAt, message, recipientContact);
    if (resolved.refused) {
        throw ArgumentError(QStringLiteral("The message names a conversation with someone else"));
    }
    // An unchanged row is not written, which spares the lists watching the store a needless
    // re-run.
    if (!resolved.changed) {
        co_return resolved.conversation;
    }
    co_return co_await ChatRepository::upsertConversation(resolved.conversation);
}

// Returns a copy of the conversation pointed at the new group, or nothing when the message is no
// such event or a check fails. The content checks come first, so ordinary messages leave before a
// contact or member list is looked up. Storing the copy is up to the caller.
Task<std::optional<ConversationEntity>>
ChatManager::participantsChangedMove(const ConversationEntity& conversation, const SipJsonMessage& message,
                                     bool isFromSelf) {
    const Json& data = message.data;
    if (!data.is_object() || textOf(data, "type") != QStringLiteral("event")) {
        co_return std::nullopt;
    }
    const std::optional<QString> text = textOf(data, "text");
    if (!text) {
        co_return std::nullopt;
    }
    // The event is a JSON document inside the text string, hence the second parse. Text that does
    // not yield an object simply means no move.
    const Json event = json::parseOrDiscarded(*text);
    if (!event.is_object() || textOf(event, "eventType") != QStringLiteral("participants-changed")) {
        co_return std::nullopt;
    }
    const std::optional<QString> after = textOf(event, "recipient_orvo_id_after");
    const std::optional<QString> before = textOf(event, "recipient_orvo_id_before");
    // No move without a target, with a target equal to the old group, or when the conversation
    // already points there. The last case makes a repeated event harmless: with contact 900
    // stored, a second event naming 900 as its target ends here.
    if (!after || after == before || *after == QString::number(conversation.contactOrvoId)) {
        co_return std::nullopt;
    }
    const std::optional<qint64> groupId = idOf(*after);
    const std::optional<qint64> sender = message.sender ? idOf(message.sender->id) : std::nullopt;
    // Besides ruling out ids that are not numbers, this return guarantees a sender, which refuse
    // below dereferences without a test.
    if (!groupId || !sender) {
        co_return std::nullopt;
    }
    // Only logs; each caller still has to return nothing itself.
    auto refuse = [&](const QString& why) {
        AppLog::warn(QStringLiteral("Ignoring the move of conversation ") + conversation.uuid +
                     QStringLiteral(" to group ") + *after + QStringLiteral(" by ") + message.sender->id +
                     QStringLiteral(": ") + why);
    };
    // The sender belongs to the conversation as it is...
    bool belongs = isFromSelf || *sender == conversation.contactOrvoId;
    // The member list is consulted only for a group. In a one-to-one conversation just the user
    // and the contact belong.
    if (!belongs && isGroup(conversation.contactType)) {
        const std::optional<bool> member =
            co_await isGroupMember(conversation.contactOrvoId, conversation.contactType, *sender);
        // Membership that cannot be determined counts as not being a member, here and in the two
        // checks below.
        belongs = member.value_or(false);
    }
    if (!belongs) {
        refuse(QStringLiteral("the sender is not in the conversation"));
        co_return std::nullopt;
    }
    // ...and to an active group the user is in, as the store knows it once loaded.
    const std::optional<ChatEngineContact> group =
        co_await m_dependencies.contacts->getContact(*groupId, OrvoContactType::messagingGroup, false);
    // A group that cannot be had or is not active ends the move without a warning, unlike the
    // membership refusals.
    if (!group || group->activityStatus != ContactActivityStatus::active) {
        co_return std::nullopt;
    }
    const std::optional<bool> senderMember =
        co_await isGroupMember(*groupId, OrvoContactType::messagingGroup, *sender);
    const bool senderIn = senderMember.value_or(false);
    bool userIn = false;
    // The user's membership is asked for only once the sender's is confirmed, so the refusal below
    // names the first check that failed.
    if (senderIn) {
        const std::optional<bool> userMember =
            co_await isGroupMember(*groupId, OrvoContactType::messagingGroup, m_user.orvoId);
        userIn = userMember.value_or(false);
    }
    if (!senderIn || !userIn) {
        refuse(senderIn ? QStringLiteral("the user is not in the group")
                        : QStringLiteral("the sender is not in the group"));
        co_return std::nullopt;
    }
    // Only the contact id and type change. The uuid stays, so the messages filed under it remain
    // with the conversation.
    ConversationEntity moved = conversation;
    moved.contactOrvoId = *groupId;
    moved.contactType = OrvoContactType::messagingGroup;
    co_return moved;
}

// Only the uuid of the conversation passed in is used; the row itself is read afresh inside the
// job, so a stale copy does no harm. If the conversation is gone, the job throws and the follow-up
// step does not run.
Task<> ChatManager::updateLastConversationMessage(ConversationEntity conversation,
                                                  bool enableUnarchiveConversation) {
    const TaskScope::Guard guard = m_tasks.enter();
    // The reads and the write as one job, sharing its commit with the other sends and
    // receipts of the moment; writes only the columns that change.
    auto outcome = std::make_shared<LastMessageOutcome>();
    // The uuid and the time are captured by value, and the outcome is shared, so that the result
    // filled in by the job can be read here once it has finished.
    co_await ChatRepository::runOnDatabaseWorker(
        [uuid = conversation.uuid, outcome, now = Clock::nowUtc()](const ChatTransaction& stores) -> Task<> {
            co_await storeLastConversationMessage(stores, uuid, now, outcome);
        });
    co_await afterLastConversationMessage(conversation.uuid, enableUnarchiveConversation, *outcome);
}

// Recomputes the last message of one conversation inside a database job. It passes the stored row
// both as the baseline and as the row to change, so only what the last message alters is written.
Task<> ChatManager::storeLastConversationMessage(const ChatTransaction& stores, QString conversationUuid,
                                                 QDateTime now, std::shared_ptr<LastMessageOutcome> outcome) {
    const std::optional<ConversationEntity> stored =
        co_await stores.conversations().findByUuid(conversationUuid);
    if (!stored) {
        throw ConversationNotFoundError(conversationUuid);
    }
    co_await settleLastConversationMessage(stores, *stored, *stored, now, std::move(outcome));
}

// Compares two rows: the one the database holds and the one the conversation should become. Only
// columns that differ between them are written, so the baseline must be what is really stored.
// Both stores and the baseline are references, so they have to live until this task is awaited to
// its end.
Task<> ChatManager::settleLastConversationMessage(const ChatTransaction& stores,
                                                  const ConversationEntity& stored,
                                                  ConversationEntity conversation, QDateTime now,
                                                  std::shared_ptr<LastMessageOutcome> outcome) {
    // Deleted messages do not count, so a conversation left with nothing else is reported as
    // hidden.
    const std::optional<ChatMessageEntity> last =
        co_await stores.messages().getLastMessageByConversationUuidWithStatuses(
            conversation.uuid, chatMessageStatusWithoutDeleted());
    outcome->hidden = !last;
    // Taken from the row passed in, not from the result, so the follow-up step learns whether the
    // conversation was archived before this update.
    outcome->archived = conversation.status == ConversationStatus::archived;
    outcome->stored = withLastMessage(conversation, last, now);
    co_await stores.conversations().updateChangedColumns(stored, outcome->stored);
}

// Runs after the store job, since it starts a status change of its own. A hidden conversation is
// only logged and never unarchived, even if the caller allows it.
Task<> ChatManager::afterLastConversationMessage(QString conversationUuid, bool enableUnarchiveConversation,
                                                 LastMessageOutcome outcome) {
    const TaskScope::Guard guard = m_tasks.enter();
    if (outcome.hidden) {
        logHiddenConversation(conversationUuid);
    } else if (enableUnarchiveConversation && outcome.archived) {
        ConversationStatusesUpdate update;
        update.uuid = conversationUuid;
        update.archived = false;
        co_await ChatRepository::changeConversationStatuses(update);
    }
}

// Archiving also marks the conversation's unread messages as read. The status is changed first, so
// a failure while reading leaves the conversation archived. An unknown uuid is ignored.
Task<> ChatManager::archiveConversation(QString uuid) {
    const TaskScope::Guard guard = m_tasks.enter();
    const std::optional<ConversationEntity> stored = co_await ChatRepository::getConversationByUuid(uuid);
    if (!stored) {
        co_return;
    }
    ConversationStatusesUpdate update;
    update.uuid = uuid;
    update.archived = true;
    co_await ChatRepository::changeConversationStatuses(update);
    const std::vector<ChatMessageEntity> unread =
        co_await ChatRepository::findUnreadMessagesByConversation(uuid, m_user.orvoId);
    co_await readMessages(unread);
}

// Deletes the conversation first and then its messages. With a timestamp only the messages up to
// that time go: at 12:00, one from 12:05 stays. Without one they all go. The returned row is the
// one the conversation's deletion gave back.
Task<std::optional<ConversationEntity>> ChatManager::deleteConversation(QString uuid, bool onlyLocally,
                                                                        std::optional<QDateTime> timestamp) {
    const TaskScope::Guard guard = m_tasks.enter();
    AppLog::info(QStringLiteral("Deleting conversation ") + uuid + QStringLiteral(". Only Locally? ") +
                 (onlyLocally ? QStringLiteral("true") : QStringLiteral("false")) +
                 QStringLiteral(". Timestamp: ") +
                 (timestamp ? timestamp->toString(Qt::ISODateWithMs) : QStringLiteral("null")));
    const ConversationEntity deleted =
        co_await ChatRepository::deleteConversation(uuid, !onlyLocally, timestamp);
    std::vector<ChatMessageEntity> messages;
    if (timestamp) {
        messages = co_await ChatRepository::getAllMessagesByConversationIncludedBefore(uuid, *timestamp);
    } else {
        messages = co_await ChatRepository::getAllMessagesByConversationUuid(uuid);
    }
    co_await ChatRepository::deleteChatMessages(messages);
    co_return deleted;
}

// Fetches the conversation statuses from the server and applies them to the local store. Deletions
// are handled one conversation at a time, and the remaining states are written together at the
// end. The user may sign out or change during a wait, so the engine is compared with the current
// one before work goes on.
Task<> ChatManager::syncConversationStatuses(bool ensureCatchupFinished) {
    if (!hasCurrent()) {
        co_return;
    }
    // Bound to the engine it began with: what it reads for one session is never
    // written into the next one's store.
    ChatManager& engine = instance();
    const TaskScope::Guard guard = engine.m_tasks.enter();
    if (ensureCatchupFinished) {
        // The catch-up reports its end through the session; until that exists here, poll.
        while (isCatchUpInProgress() && !engine.m_sessionWork->isClosed()) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(200));
        }
        // Comparing addresses matters: after a new sign-in an engine exists again, but it is not
        // the one this run is bound to.
        if (!hasCurrent() || &instance() != &engine) {
            co_return;
        }
    }
    const std::optional<TaskScope::Guard> work = engine.enterSessionWork();
    if (!work) {
        // Thrown, not skipped quietly: a catch-up that ends now must not record the
        // statuses as synced.
        engine.m_statusSyncRefused = true;
        throw StateError(QStringLiteral("Signing out: the conversation statuses are not synced"));
    }
    // Taken before the request goes out and handed to the final write, so status changes made
    // while the answer is under way can be told from those before it. Taken afterwards, it would
    // hide them.
    const quint64 askedAt = ChatRepository::statusChangeMark();
    const ConversationStatusesResponse response = co_await MessagesAPI::getConversationsStatuses();
    // The answer belongs to the session that asked, so it is dropped if another engine has taken
    // over meanwhile.
    if (!hasCurrent() || &instance() != &engine) {
        co_return;
    }
    QList<ConversationStatusesUpdate> kept;
    for (const ConversationStatusesUpdate& update : response.data) {
        const bool deleted = update.deleted.value_or(false);
        // Covers two cases: a conversation now deleted, and a living one that was deleted earlier
        // and has been used again since. In the second only the messages up to that deletion must
        // go.
        if (deleted || update.lastDeleteTimestamp) {
            try {
                const std::optional<ConversationEntity> stored =
                    co_await ChatRepository::getConversationByUuid(update.uuid);
                if (stored && !deleted) {
                    // The server has the conversation alive, so a local deletion is undone before
                    // its old messages are cleared.
                    if (stored->status == ConversationStatus::deleted) {
                        AppLog::info(QStringLiteral("Activating conversation ") + update.uuid);
                        // The change is given as a function of the row, so the other fields are
                        // carried over from the row it is handed and not from the copy read above.
                        co_await ChatRepository::updateConversation(
                            update.uuid, [](const ConversationEntity& c) {
                                ConversationEntity changed = c;
                                changed.status = ConversationStatus::active;
                                changed.deletedAt.reset();
                                return changed;
                            });
                    }
                    if (update.lastDeleteTimestamp) {
                        const std::vector<ChatMessageEntity> older =
                            co_await ChatRepository::getAllMessagesByConversationIncludedBefore(
                                update.uuid, *update.lastDeleteTimestamp);
                        if (!older.empty()) {
                            AppLog::info(QStringLiteral("Deleting messages older than ") +
                                         update.lastDeleteTimestamp->toString(Qt::ISODateWithMs) +
                                         QStringLiteral(" for conversation ") + update.uuid);
                            co_await ChatRepository::deleteChatMessages(older);
                        }
                    }
                } else if (stored && !(stored->status == ConversationStatus::deleted && stored->deletedAt &&
                                       update.lastDeleteTimestamp &&
                                       *stored->deletedAt >= *update.lastDeleteTimestamp)) {
                    // Reached unless the local deletion is at least as recent as the server's.
                    // Deleted here at 12:00, a server time of 11:00 changes nothing, while 13:00
                    // deletes again up to 13:00. It is local only, because the server is where the
                    // deletion came from.
                    co_await engine.deleteConversation(update.uuid, true, update.lastDeleteTimestamp);
                }
            } catch (...) {
                // One conversation's failure does not stop the others. An update that is not a
                // deletion still joins the final write.
                AppLog::error(QStringLiteral("Error while deleting conversation ") + update.uuid,
                              std::current_exception());
            }
            // Placed after the catch, so it is checked whether the step succeeded or failed.
            if (!hasCurrent() || &instance() != &engine) {
                co_return;
            }
        }
        // Deleted conversations were dealt with above and stay out of the final write.
        if (!deleted) {
            kept.append(update);
        }
    }
    co_await ChatRepository::updateConversationsStatuses(kept, askedAt);
}

} // namespace orvo
