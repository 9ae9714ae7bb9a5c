// The operations on single messages, sending and the conversation-wide actions.
#include "database/database_exceptions.h"
#include "database/repositories/contacts_repository.h"
#include "database/repositories/media_files_repository.h"
#include "database/service/database_service.h"
#include "domain/sounds/sound_manager.h"
#include "engine/chat_manager.h"
#include "engine/contacts/contact_resolver.h"
#include "features/chat_list/chats_cubit.h"
#include "features/conversation/chat_room_cubit.h"
#include "features/conversation/chat_room_support.h"
#include "features/startup/settings_sound_cubit.h"
#include "foundation/async/detached.h"
#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"

namespace orvo {

namespace {

// Carries out what the user does in an open conversation by turning a call into a ChatManager or
// ChatRepository request. Acknowledging and starring patch the answer into the loaded list through
// updateExistingMessagesWith. Archive, mute and star have two paths: while the conversation is new
// they change only the state, afterwards they write only the row and emit nothing themselves. The
// first send is what stores a new conversation, through storedConversation, and clears isNew. The
// methods are coroutines that share state() and may find it changed after a wait, so positions are
// looked up again and closing is checked before the list is patched.
bool isFailedToSendStatus(ChatMessageStatus status) {
    return status == ChatMessageStatus::temporaryError ||
           status == ChatMessageStatus::failedToSendAttachment || status == ChatMessageStatus::permanentError;
}

} // namespace

// Builds a new list with one entry swapped and leaves the state's own list as it is; the caller
// has to emit the result. Any position outside the list returns the messages unchanged, which
// includes the -1 that indexOfMessage gives for a message no longer loaded, so callers can pass
// its result straight in.
ChatMessageList ChatRoomCubit::updateExistingMessagesWith(const ChatMessageEntity& updated,
                                                          int position) const {
    const ChatMessageList& messages = state().messages;
    if (position < 0 || position >= int(messages.size())) {
        return messages;
    }
    // The engine answers the bare message; a loaded entry keeps its attached file.
    if (const auto* withAttachment =
            std::get_if<ChatMessageWithAttachment>(&messages[std::size_t(position)])) {
        // Replacing the entry with the bare message here would drop the media file from the list,
        // so the old entry's file is joined to the updated message.
        return messages.replacedAt(std::size_t(position), ChatMessageWithAttachment::fromMessageAndAttachment(
                                                              updated, withAttachment->mediaFile));
    }
    return messages.replacedAt(std::size_t(position), updated);
}

Task<> ChatRoomCubit::readMessage(ChatMessageEntity message) {
    // The user's own messages get no read receipt, so callers may pass any message without
    // checking its sender.
    if (message.senderOrvoId == state().user.orvoId) {
        co_return;
    }
    co_await ChatManager::instance().readMessages({message});
}

Task<> ChatRoomCubit::recallMessage(ChatMessageEntity message) {
    co_await ChatManager::instance().recallMessage(std::move(message));
}

Task<ReloadMessagesResult> ChatRoomCubit::reloadUnprocessedMessages() {
    // A copy, so that the uuid, the counterpart and its type belong to one conversation and stay
    // valid while the call is suspended, even if the state is replaced meanwhile.
    const ConversationEntity conversation = state().conversation;
    co_return co_await ChatManager::instance().reloadUnprocessedMessages(
        conversation.uuid, conversation.contactOrvoId, conversation.contactType);
}

// Works only on a loaded message. The sound plays before the engine is asked, so it does not wait
// for the answer and is heard even when the request then fails. A failure is logged and does not
// reach the caller.
Task<> ChatRoomCubit::acknowledgeMessage(ChatMessageEntity message) {
    if (indexOfMessage(state().messages, message.uuid) < 0) {
        co_return;
    }
    SoundManager::playSoundPreference(m_sounds.state().acknowledged);
    // Starts as the message passed in, so that the emit below has a value to put in the list when
    // the engine throws.
    ChatMessageEntity answer = message;
    try {
        answer = co_await ChatManager::instance().ackMessage(message);
    } catch (...) {
        AppLog::warn(QStringLiteral("Error while sending ack for message ") + message.uuid,
                     std::current_exception());
    }
    if (!isClosed()) {
        // The position is looked up again because the list may have changed during the wait: with
        // the newest messages first, an entry at 4 sits at 6 after two arrivals. If the message
        // has left the list, the lookup gives -1 and the list stays as it was.
        emitChanges(
            {.messages = updateExistingMessagesWith(answer, indexOfMessage(state().messages, message.uuid))});
    }
}

// The database is written first and the list is patched with the row it returns, so a failed write
// leaves the shown star untouched. The error is logged and not passed on.
Task<> ChatRoomCubit::starMessage(ChatMessageEntity message, bool isStarred) {
    if (indexOfMessage(state().messages, message.uuid) < 0) {
        co_return;
    }
    try {
        // Only the star is set in the change set, for starring and unstarring alike; the message's
        // other fields are not part of this write.
        SafeMessageChanges changes;
        changes.isStarred = Optional<bool>(isStarred);
        const ChatMessageEntity stored =
            co_await ChatRepository::updateChatMessageWith(message.uuid, changes);
        if (!isClosed()) {
            emitChanges({.messages = updateExistingMessagesWith(
                             stored, indexOfMessage(state().messages, message.uuid))});
        }
    } catch (...) {
        AppLog::warn(QStringLiteral("Error while starring message ") + message.uuid,
                     std::current_exception());
    }
}

// Widens the selection to the other messages that use the same files, then hands the whole set to
// the engine. Example: deleting A, whose file B and C also use, deletes A, B and C; if B was
// selected too, it is still listed once. Errors reach the caller.
Task<> ChatRoomCubit::deleteMessages(std::vector<ChatMessageEntity> messages) {
    // Checked before any query, so a closed database ends the call with this exception and nothing
    // is deleted.
    if (DatabaseService::userDbStatus() == DatabaseStatus::closed) {
        throw UserDatabaseClosedException();
    }
    // A second list, because the loop below walks `messages` while this one grows; appending to
    // the vector being walked could invalidate its iterators. The added messages need no pass of
    // their own, since they were found through the file they share.
    std::vector<ChatMessageEntity> toDelete = messages;
    // Captures the list by reference, so messages appended during the loop count as listed and two
    // selected messages with one file do not add the same third message twice.
    const auto listed = [&](const QString& uuid) {
        return std::any_of(toDelete.begin(), toDelete.end(),
                           [&](const ChatMessageEntity& m) { return m.uuid == uuid; });
    };
    for (const ChatMessageEntity& message : messages) {
        // A message that failed to send shares its file with no other message.
        if (!message.mediaFileId || isFailedToSendStatus(message.status)) {
            continue;
        }
        for (const ChatMessageEntity& sharing :
             co_await ChatRepository::getAllMessagesWithFile(*message.mediaFileId)) {
            if (!listed(sharing.uuid)) {
                toDelete.push_back(sharing);
            }
        }
    }
    AppLog::info(QStringLiteral("Deleting ") + QString::number(toDelete.size()) +
                 QStringLiteral(" messages"));
    co_await ChatManager::instance().deleteMessages(std::move(toDelete));
}

Task<bool> ChatRoomCubit::resendMessage(ChatMessageEntity message) {
    co_return co_await ChatManager::instance().prepareResendingMessage(state().conversation,
                                                                       std::move(message));
}

// Raises the block at once, then leaves two detached coroutines behind: one turns the end of
// `completer` into `released`, the other lowers the block when `released` completes. One
// addBlocker is matched by one reduceBlocker, so overlapping blocks have to end separately.
void ChatRoomCubit::blockMessageReadingUntilCompleted(Completion<> completer) {
    emitChanges({.messageReadingBlocker = state().messageReadingBlocker.addBlocker()});
    if (isClosed()) {
        return;
    }
    // The block ends when its owner completes it or when this holder closes, whichever comes
    // first: the close does not wait on a block nobody releases.
    Completion<> released;
    // Drops the waiters of blocks that have already ended, so the vector does not grow with every
    // block over the life of the room.
    std::erase_if(m_waiters, [](const Completion<>& waiter) { return waiter.isCompleted(); });
    m_waiters.push_back(released);
    // This coroutine gets only the two completions and no pointer to the holder, because
    // `completer` may complete long after the room is gone. Both coroutines take what they need as
    // parameters: the lambda objects are temporaries, and captures would be destroyed with them
    // while the coroutine is still suspended.
    runDetached(
        [](Completion<> done, Completion<> released) -> Task<> {
            try {
                co_await done;
            } catch (...) {
                // An error ends the block as well.
            }
            released.complete();
        }(std::move(completer), released),
        QStringLiteral("Error while releasing a reading block"));
    // The scope guard is a parameter and so lives as long as the coroutine, which covers its use
    // of `self` after the wait. The wait is on `released`, which the close can complete, and not
    // on `completer`, which might never finish.
    runDetached(
        [](ChatRoomCubit* self, TaskScope::Guard, Completion<> released) -> Task<> {
            co_await released;
            if (!self->isClosed()) {
                self->emitChanges(
                    {.messageReadingBlocker = self->state().messageReadingBlocker.reduceBlocker()});
            }
        }(this, enterScope(), released),
        QStringLiteral("Error while releasing a reading block"));
}

void ChatRoomCubit::onScrollToMessageFinished() {
    // An empty Optional is itself a change: it clears the scroll target, whereas leaving the field
    // out of the changes would keep it.
    emitChanges({.scrollToMessage = Optional<ChatMessageEntity>()});
}

// Gives the row that a message can be attached to. A conversation that is no longer new and has an
// id is returned straight from the state; otherwise the first caller looks it up or inserts it,
// and callers that come during that time share its result or its error.
Task<ConversationEntity> ChatRoomCubit::storedConversation() {
    if (!state().isNew && state().conversation.id) {
        co_return state().conversation;
    }
    // The completion is copied to a local because the first caller resets m_storing as soon as it
    // has finished, possibly before this coroutine resumes.
    if (m_storing) {
        // A send already stores it: the same row for both.
        Completion<ConversationEntity> storing = *m_storing;
        co_return co_await storing;
    }
    Completion<ConversationEntity> storing;
    // Set before the first suspension. A second send can only run once this coroutine waits, and
    // by then it finds the completion and does not insert another row.
    m_storing = storing;
    try {
        // The uuid is looked up first since the row may exist already although the state still
        // says new; inserting is the fallback.
        std::optional<ConversationEntity> stored =
            co_await ChatRepository::getConversationByUuid(state().conversation.uuid);
        if (!stored) {
            stored = co_await ChatRepository::insertConversation(state().conversation);
        }
        storing.complete(*stored);
        m_storing.reset();
        co_return *stored;
    } catch (...) {
        // Sends waiting on this attempt fail with the same error. The reset after it lets the next
        // send try again and not receive the old failure.
        storing.completeError(std::current_exception());
        m_storing.reset();
        throw;
    }
}

// Runs in a fixed order: store the conversation, build the payload, create the message, report it
// stored, then hand it to the engine. Errors from these steps are logged and not rethrown, so a
// caller that must know whether the message was stored passes `options.stored`.
Task<> ChatRoomCubit::sendMessage(QString text, ChatRoomSendOptions options) {
    // The reference to `options` stays valid across the waits because the parameter lives in this
    // coroutine's frame. Without a completion in the options the report does nothing.
    const auto reportStored = [&options](bool stored) {
        if (options.stored) {
            options.stored->complete(stored);
        }
    };
    if (state().conversationStatus() == ChatRoomStatus::initial) {
        AppLog::info(QStringLiteral("Conversation is not created. Abort sending message"));
        reportStored(false);
        co_return;
    }
    // The composer waits for the answer: a closed holder gives it at once.
    if (isClosed()) {
        reportStored(false);
        co_return;
    }
    emitChanges({.isDataRequested = true});
    // Remembered before the wait, because isNew is cleared below and the star and mute step at the
    // end still needs to know that this send began on a new conversation.
    const bool wasNew = state().isNew;
    try {
        const ConversationEntity conversation = co_await storedConversation();
        // Two overlapping sends can both have begun as new. The first to get here emits the stored
        // row and clears isNew; the second then finds it cleared and does not put its copy over a
        // state that may have moved on.
        if (wasNew && state().isNew) {
            emitChanges({.conversation = conversation, .isNew = false});
        }
        std::optional<QString> payload;
        ChatMessagePayloadType payloadType = ChatMessagePayloadType::none;
        // With no payload in the options neither branch applies, and the message is created with
        // no payload and the type `none`. A null payload pointer is treated the same way.
        if (const auto* quoted = std::get_if<ChatMessageEntity>(&options.messagePayload)) {
            std::optional<MediaFileEntity> file;
            if (quoted->mediaFileId) {
                // The quote carries its file's description in the JSON, so the file row is read
                // before the quote is written.
                file = co_await MediaFilesRepository::findById(*quoted->mediaFileId);
            }
            payload = quoted->quoteToJson(file);
            payloadType = ChatMessagePayloadType::quotedMessage;
        } else if (const auto* other =
                       std::get_if<std::shared_ptr<const MessagePayload>>(&options.messagePayload);
                   other && *other) {
            payload = (*other)->toPayloadJson();
            payloadType = (*other)->messagePayloadType();
        }
        // Stays unset for an individual, an unresolved counterpart, a received broadcast and an
        // answer to one person within a sent broadcast. Otherwise it is one less than the
        // membership: a messaging group of 5 gives 4.
        std::optional<qint64> recipients;
        if (state().contact) {
            if (const auto* group = std::get_if<MessagingGroupEntity>(&*state().contact)) {
                recipients = qint64(group->members.size()) - 1;
            } else if (const auto* org = std::get_if<OrganizationGroupEntity>(&*state().contact)) {
                const bool answersInBroadcast =
                    conversation.type == ConversationType::sentBroadcast && options.responseToOrvoId;
                if (!answersInBroadcast && conversation.type != ConversationType::receivedBroadcast) {
                    recipients = org->membersCount - 1;
                }
            }
        }
        ChatManager& engine = ChatManager::instance();
        const ChatMessageEntity message = co_await engine.createMessage(
            conversation, text, state().displayNameOrder, options.mediaFile, payload, payloadType, recipients,
            options.attachmentParams, options.requestAcknowledge, options.priority, options.responseToOrvoId);
        // Reported between creating and sending, so whoever waits on `stored` is released without
        // waiting for the engine's send.
        reportStored(true);
        if (!state().conversation.isMuted) {
            SoundManager::playSoundPreference(m_sounds.state().sendMessage);
        }
        co_await engine.sendMessage(conversation, message);
        // Set only after the engine has taken the message; from then on showLargeGroupWarning
        // stays false for this holder.
        m_userSentMessage = true;
        // Starring or muting a new conversation changed only the state, so the first send writes
        // those flags to the stored conversation. With neither flag set there is nothing to write.
        if (wasNew && (conversation.isStarred || conversation.isMuted)) {
            ConversationStatusesUpdate update;
            update.uuid = conversation.uuid;
            update.muted = conversation.isMuted;
            update.starred = conversation.isStarred;
            co_await ChatRepository::changeConversationStatuses(update);
        }
        AppLog::info(QStringLiteral("Message ") + message.uuid + QStringLiteral(" handed to the engine"));
    } catch (...) {
        AppLog::warn(QStringLiteral("Sending message error."), std::current_exception());
        reportStored(false);
    }
}

// Accepted only in the initial status; in any other it logs and returns without inserting. The
// stored row is emitted before load() runs, so loading starts from the conversation as stored and
// no longer new. Errors are logged and do not reach the caller.
Task<> ChatRoomCubit::createAndLoadConversation(ConversationEntity conversation) {
    const ChatRoomStatus status = state().conversationStatus();
    if (status != ChatRoomStatus::initial) {
        AppLog::warn(
            QStringLiteral(
                "Conversation can be created only if conversation status is initial. Current status - ") +
            toName(status) + QStringLiteral(". Skipping"));
        co_return;
    }
    AppLog::info(QStringLiteral("Creating conversation with ") + QString::number(conversation.contactOrvoId));
    try {
        const ConversationEntity stored = co_await ChatRepository::insertConversation(conversation);
        emitChanges({.conversation = stored, .isNew = false});
        // The insert may have outlasted the room; a closed holder keeps the stored conversation
        // but does not start loading it.
        if (isClosed()) {
            co_return;
        }
        co_await load();
    } catch (...) {
        AppLog::error(QStringLiteral("Error during conversation ") + conversation.uuid +
                          QStringLiteral(" creation"),
                      std::current_exception());
    }
}

Task<> ChatRoomCubit::archiveConversation(bool archived) {
    const ConversationEntity changed = state().conversation.copyWith(
        {.status = archived ? ConversationStatus::archived : ConversationStatus::active});
    // A new conversation may have no row to update, so the changed status is kept in the state
    // alone.
    if (state().isNew) {
        emitChanges({.conversation = changed});
        co_return;
    }
    try {
        // Unread messages are marked read before the status changes. If that fails, the catch
        // below is reached with the conversation still unarchived. Unarchiving skips this step.
        if (archived) {
            std::vector<ChatMessageEntity> unread =
                co_await ChatRepository::findUnreadMessagesByConversation(changed.uuid, state().user.orvoId);
            if (!unread.empty()) {
                co_await ChatManager::instance().readMessages(std::move(unread));
            }
        }
        ConversationStatusesUpdate update;
        update.uuid = changed.uuid;
        update.archived = archived;
        co_await ChatRepository::changeConversationStatuses(update);
    } catch (...) {
        ChatsCubit::handleConversationStatusChangeError(std::current_exception(), {},
                                                        ConversationStatusChangeType::archive);
        // Rethrown after the shared error handling, so the caller also learns that the status did
        // not change; muting and starring do the same, while deleteConversation answers false.
        throw;
    }
}

Task<> ChatRoomCubit::muteConversation(bool muted) {
    // Asking for the setting already in the state ends here, without a write or an emit.
    if (muted == state().conversation.isMuted) {
        co_return;
    }
    if (state().isNew) {
        emitChanges({.conversation = state().conversation.copyWith({.isMuted = muted})});
        co_return;
    }
    try {
        ConversationStatusesUpdate update;
        // Only the field being changed is filled in besides the uuid, so muting does not carry
        // along a star or archive value read earlier from the state.
        update.uuid = state().conversation.uuid;
        update.muted = muted;
        co_await ChatRepository::changeConversationStatuses(update);
    } catch (...) {
        ChatsCubit::handleConversationStatusChangeError(std::current_exception(), {},
                                                        ConversationStatusChangeType::mute);
        throw;
    }
}

Task<> ChatRoomCubit::starConversation(bool starred) {
    if (state().isNew) {
        emitChanges({.conversation = state().conversation.copyWith({.isStarred = starred})});
        co_return;
    }
    try {
        ConversationStatusesUpdate update;
        update.uuid = state().conversation.uuid;
        update.starred = starred;
        co_await ChatRepository::changeConversationStatuses(update);
    } catch (...) {
        ChatsCubit::handleConversationStatusChangeError(std::current_exception(), {},
                                                        ConversationStatusChangeType::star);
        throw;
    }
}

namespace {

// The stored row of a contact, by its kind; a contact of no known kind has none.
Task<> deleteStoredContact(const ContactEntity& contact) {
    // The contact comes in by reference and is used across suspensions, so the caller must keep it
    // alive until this task ends; deleteConversation holds it in its own frame.
    const ContactEntityBase& base = contactBaseOf(contact);
    switch (base.contactType) {
    case OrvoContactType::user:
        co_await ContactsRepository::deleteIndividualByOrvoId(base.orvoId);
        break;
    case OrvoContactType::organizationGroup:
    case OrvoContactType::roleGroup:
        co_await ContactsRepository::deleteOrganizationGroupOrRole(base.orvoId);
        break;
    case OrvoContactType::messagingGroup:
        co_await ContactsRepository::deleteMessagingGroupByOrvoId(base.orvoId);
        break;
    case OrvoContactType::onCallGroup:
        co_await ContactsRepository::deleteOnCallGroupByOrvoId(base.orvoId);
        break;
    default:
        break;
    }
}

} // namespace

// Deletes the conversation and, when its counterpart is marked deleted and appears in no other
// conversation, the counterpart's stored row too. True means the conversation itself is gone, even
// if that row stayed. An error before that point is handled here and gives false.
Task<bool> ChatRoomCubit::deleteConversation() {
    // Copied up front, so the comparison and the deletion below use the same conversation whatever
    // the state becomes during the waits.
    const QString uuid = state().conversation.uuid;
    try {
        std::optional<ContactEntity> orphan;
        if (state().contact &&
            contactBaseOf(*state().contact).activityStatus == ContactActivityStatus::deleted) {
            const ContactEntity contact = *state().contact;
            const std::vector<ConversationView> others =
                co_await ChatRepository::getConversationsByOrvoId(contactBaseOf(contact).orvoId);
            // This conversation is going: it does not keep the counterpart.
            if (std::none_of(others.begin(), others.end(),
                             [&](const ConversationView& other) { return other.uuid != uuid; })) {
                // Only decided here, not yet deleted. If the lookup finds this conversation alone,
                // or nothing, the counterpart is an orphan; one further conversation with it is
                // enough to keep the row.
                orphan = contact;
            }
        }
        // The conversation goes first: its deletion asks the server and may fail, and a
        // conversation left without its counterpart's row could no longer be named.
        co_await ChatManager::instance().deleteConversation(uuid);
        if (orphan) {
            // The conversation is gone by now, whatever becomes of the row: a row left
            // behind is a stale directory entry, not a failed deletion.
            try {
                co_await deleteStoredContact(*orphan);
            } catch (...) {
                AppLog::warn(QStringLiteral("The departed colleague's row stayed after their conversation "
                                            "was deleted"),
                             std::current_exception());
            }
        }
        co_return true;
    } catch (...) {
        ChatsCubit::handleConversationStatusChangeError(std::current_exception(), {},
                                                        ConversationStatusChangeType::delete_);
    }
    co_return false;
}

bool ChatRoomCubit::isLargeConversation() const {
    // The limit itself counts as large: 9 loaded members are not, 10 are.
    return state().memberContacts.size() >= std::size_t(kLargeConversationMembers);
}

bool ChatRoomCubit::showLargeGroupWarning() const {
    return isLargeConversation() && state().conversation.type != ConversationType::receivedBroadcast &&
           !m_userSentMessage;
}

// The order of the checks matters: the status comes first, then the counterpart, then the right
// that fits the conversation's type. An individual, or the receiver of a broadcast, passes once
// the status is normal.
bool ChatRoomCubit::canSendMessageInConversation() const {
    const ChatRoomStatus status = state().conversationStatus();
    // Answered before the contact check, since there may be no counterpart yet. sendMessage still
    // refuses in this status, so createAndLoadConversation has to run first.
    if (status == ChatRoomStatus::initial) {
        return true;
    }
    if (!state().contact || status != ChatRoomStatus::normal) {
        return false;
    }
    const ContactEntity& contact = *state().contact;
    if (state().conversation.type == ConversationType::sentBroadcast) {
        return std::visit(
            [](const auto& c) {
                // Decided at compile time, so the broadcast right is asked only of the group
                // types; an individual can never be the target of a sent broadcast.
                if constexpr (std::is_same_v<std::decay_t<decltype(c)>, IndividualEntity>) {
                    return false;
                } else {
                    return c.canCreateBroadcast();
                }
            },
            contact);
    }
    if (!std::holds_alternative<IndividualEntity>(contact) &&
        state().conversation.type != ConversationType::receivedBroadcast) {
        return std::visit([](const auto& c) { return c.canCreateGroupMessage(); }, contact);
    }
    return true;
}

// Looks only at the messages loaded so far, so false does not rule out an unread one further back.
// firstUnreadMessage asks the database and covers those.
bool ChatRoomCubit::isUnreadMessageExists() const {
    return std::any_of(state().messages.begin(), state().messages.end(), [&](const ChatMessageItem& item) {
        const ChatMessageEntity& m = messageOf(item);
        return m.isUnreadMessage() && m.senderOrvoId != state().user.orvoId;
    });
}

Task<std::optional<ChatMessageEntity>> ChatRoomCubit::firstUnreadMessage() {
    try {
        co_return co_await ChatRepository::findFirstUnreadMessage(state().conversation.uuid,
                                                                  state().user.orvoId);
    } catch (...) {
        AppLog::warn(QStringLiteral("Error while finding the first unread message"),
                     std::current_exception());
    }
    // Reached only after an error, so the caller sees the same empty result for a failed lookup as
    // for no unread message.
    co_return std::nullopt;
}

// Takes the first result of a live query as a one-time read, oldest message first. No page limit
// is set here, and the loaded list in the state is neither used nor changed.
Task<std::vector<ChatMessageItem>> ChatRoomCubit::allMessages() {
    ChatMessagesQuery query;
    query.byConversationUuid = state().conversation.uuid;
    query.descending = false;
    Completion<std::vector<ChatMessageItem>> first;
    // The subscription is held in a local so that it lasts until the first result is in. If the
    // stream ends before giving one, the second callback turns that into an error; without it the
    // wait below would never finish.
    Subscription once = ChatRepository::streamChatMessages(query).listen(
        [first](const std::vector<ChatMessageItem>& items) mutable { first.complete(items); },
        [first]() mutable { first.completeError(std::make_exception_ptr(UserDatabaseClosedException())); });
    co_return co_await first;
}

Task<ConversationView> ChatRoomCubit::conversationView() {
    const std::optional<ConversationView> view =
        co_await ChatRepository::getConversationViewByUuid(state().conversation.uuid);
    if (!view) {
        // A missing row is an error for the caller and not an empty result, so the return value is
        // always a real view.
        throw StateError(QStringLiteral("No conversation view row for ") + state().conversation.uuid);
    }
    co_return *view;
}

Task<std::vector<ChatMessageStatusLogEntity>> ChatRoomCubit::statusLog(std::int64_t messageId) {
    co_return co_await ChatRepository::getStatusLogForMessage(messageId);
}

Task<std::optional<QString>> ChatRoomCubit::individualName(std::int64_t orvoId) {
    // The name order is read after the wait: the close waits for it.
    try {
        const IndividualEntity contact =
            co_await ContactResolver::getContact<IndividualEntity>(orvoId, OrvoContactType::user);
        co_return contact.formatName(state().displayNameOrder);
    } catch (...) {
        AppLog::warn(QStringLiteral("The contact of a status log row could not be resolved"),
                     LogError(std::current_exception()));
    }
    co_return std::nullopt;
}

} // namespace orvo
