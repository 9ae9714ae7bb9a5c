/*
 * Keeps the state of one open conversation: its details, the messages paged in so far and the
 * sends under way. load() fetches a page and then subscribes to pushes, while a connection
 * listener drops those subscriptions when the socket goes down and restores them when it returns.
 * Changes are made on a copy of state(), which is then emitted, and code that resumes from a
 * request checks isClosed() before it touches the state. A send is tracked by a local key, which
 * ties its row in the list to its entry in m_pending until the server's message takes over or the
 * agent removes it.
 */
#include "features/ombrix/room/ombrix_chat_room_cubit.h"

#include "domain/sounds/sound_manager.h"
#include "features/ombrix/ombrix_manager.h"
#include "foundation/async/detached.h"
#include "foundation/async/run_on_worker.h"
#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"
#include "vcclient/message_limits.h"
#include "vcclient/virtual_conversations_api.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace orvo {
namespace {

namespace pb = ::orvo_protobuf;

// An invalid time becomes an empty string, which the mark handlers read as "not set yet", so a
// mark without a time does not block a later one.
QString isoTime(const QDateTime& time) {
    return time.isValid() ? time.toString(Qt::ISODateWithMs) : QString();
}

// Allow-listed log form of a message: ids, kind and sizes, never its text or attachments' keys.
QString logForm(const VcMessage& message) {
    // The text length counts UTF-8 bytes, not characters: "é" counts as 2.
    return QStringLiteral("{id: %1, conversationId: %2, senderId: %3, type: %4, textLength: %5, "
                          "attachments: %6}")
        .arg(message.id())
        .arg(message.conversation_id())
        .arg(message.sender().id())
        .arg(QString::fromStdString(pb::chat::MessageType_Name(message.message_type())))
        .arg(message.text().size())
        .arg(message.attachments_size());
}

// Carries the result back from the worker as plain values. The bytes count only when the error is
// empty.
struct ReadFile {
    QByteArray bytes;
    QString error;
};

// The size on disk is tested before reading, so a file over the limit is never loaded into memory.
// The limit is inclusive: a file of exactly that many bytes is read.
ReadFile readWhole(const QString& path, qint64 limit) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {{}, QStringLiteral("The file could not be opened")};
    }
    if (file.size() > limit) {
        return {{}, QStringLiteral("The file is too large")};
    }
    return {file.readAll(), {}};
}

// A file picked or recorded in the room is copied for its send and stored in no row (it has no
// id): once the message is out or given up, nothing reads the copy again, and nothing would
// ever list or delete it.
void removeTemporaryCopy(const std::optional<MediaFileEntity>& file) {
    if (!file || file->id) {
        return;
    }
    // Either path may be unset or empty. The result of the removal is ignored, so a copy that is
    // already gone is no error.
    for (const std::optional<QString>& path : {file->decryptedFilePath, file->encryptedFilePath}) {
        if (path && !path->isEmpty()) {
            QFile::remove(*path);
        }
    }
}

// Takes any map whose values have a mediaFile, so this free function need not name the cubit's own
// entry type. Call it before clearing the map, since the paths are read from its entries.
template <typename Pending> void removeTemporaryCopies(const Pending& pending) {
    for (const auto& entry : pending) {
        removeTemporaryCopy(entry.second.mediaFile);
    }
}

} // namespace

// Keeps a reference to the auth cubit, which must outlive this one. Listening to the connection
// starts here, before load(), and a missing file preparation or an uninitialized manager throws
// StateError before that.
OmbrixChatRoomCubit::OmbrixChatRoomCubit(VcRoomConversation conversation, ContactsNameOrder displayNameOrder,
                                         OmbrixAuthCubit& auth, SoundPreferencesEntity soundPreferences,
                                         OmbrixPrepareMediaFile prepareMediaFile)
    : SensitiveCubit<OmbrixChatRoomState>(OmbrixChatRoomState{StateStatus::initial,
                                                              std::move(conversation),
                                                              std::move(soundPreferences),
                                                              displayNameOrder,
                                                              {},
                                                              Pagination{},
                                                              false})
    , m_auth(auth)
    , m_prepareMediaFile(std::move(prepareMediaFile)) {
    // Tests the member because the parameter has already been moved from.
    if (!m_prepareMediaFile) {
        throw StateError(QStringLiteral("OmbrixChatRoomCubit needs the media store's file preparation."));
    }
    if (!OmbrixManager::isInitialized()) {
        throw StateError(OmbrixManager::kNotInitialized);
    }
    // cancelSubscriptions() leaves this listener alone, since it is what brings the other
    // subscriptions back. It stays until close() cancels it.
    m_connection = OmbrixManager::connectionState().listen([this](bool connected) {
        if (isClosed()) {
            return;
        }
        if (connected) {
            subscribeToConversation();
            // Events sent while the socket was down are not replayed: the first page brings them.
            if (m_loaded && m_wasDown) {
                runDetached(reloadFirstPage(), QStringLiteral("Error reloading the ombrix conversation."));
            }
            m_wasDown = false;
        } else {
            // With the subscriptions gone m_events is null, so markRead() queues its ids until the
            // channel is joined again.
            m_wasDown = true;
            cancelSubscriptions();
        }
    });
}

OmbrixChatRoomCubit::~OmbrixChatRoomCubit() = default;

void OmbrixChatRoomCubit::emitState(OmbrixChatRoomState next) {
    emit(std::move(next));
}

// Moves the status from request to success or failure, then subscribes in either case, so pushes
// reach the room even if the load has failed.
Task<> OmbrixChatRoomCubit::load() {
    AppLog::info(QStringLiteral("Load chat room cubit ") + QString::number(conversationId()));
    OmbrixChatRoomState requesting = state();
    requesting.status = StateStatus::request;
    emitState(requesting);
    try {
        co_await loadMessages();
        if (isClosed()) {
            co_return;
        }
        OmbrixChatRoomState loaded = state();
        loaded.status = StateStatus::success;
        emitState(loaded);
    } catch (const std::exception& error) {
        if (isClosed()) {
            co_return;
        }
        OmbrixChatRoomState failed = state();
        failed.status = StateStatus::failure;
        emitState(failed);
        AppLog::warn(QStringLiteral("Error loading ombrix conversation."), error);
    }
    if (isClosed()) {
        co_return;
    }
    // Set after a failure too, so the next reconnection still fetches the first page.
    m_loaded = true;
    try {
        // A failure here is only logged and leaves the load's status as it is. The connection
        // listener subscribes again at the next connect.
        subscribeToConversation();
    } catch (const std::exception& error) {
        AppLog::warn(QStringLiteral("Error subscribing to the ombrix conversation."), error);
    }
}

// Serves both the first load and the scrolling back to older messages: each call asks for the page
// after the last one held. With page 3 of 3 held, 3 >= 3 ends the call without a request.
Task<> OmbrixChatRoomCubit::loadMessages() {
    const Pagination current = state().pagination;
    if (current.page >= current.maxPages || current.isLoadingMore) {
        co_return;
    }
    const Pagination next = current.next();
    // Only later pages announce their loading through the pagination. For the first page load()
    // has already emitted the request status.
    if (current.page > 0) {
        OmbrixChatRoomState loading = state();
        loading.pagination = next;
        emitState(loading);
    }
    try {
        auto request = vc::VirtualConversationsApi::messagesRequest(
            conversationId(), state().conversation.chat_widget_id(), quint32(next.page));
        auto reply =
            co_await m_auth.agentChats().virtualConversationsApi().getMessagesList(std::move(request));
        if (isClosed()) {
            co_return;
        }
        // The list is read after the reply, so messages pushed during the request are kept. Older
        // pages go to the back, as the newest message is at index 0. If one message arrives after
        // page 1 was fetched, the last message of page 1 becomes the first of page 2 and comes
        // twice, which is why duplicates are dropped below.
        std::vector<OmbrixRoomMessage> list = state().messages.toVector();
        for (const auto& message : reply.data()) {
            list.push_back(OmbrixRoomMessage{message});
            vc::capMessageText(list.back().message);
        }
        OmbrixChatRoomState loaded = state();
        loaded.messages = pagedMessages(messagesWithoutDuplicates(list));
        // The totals are taken from each reply, so the page test at the top follows the server's
        // current count.
        loaded.pagination =
            next.copyWith(false, false, int(reply.meta().total_count()), int(reply.meta().total_pages()));
        emitState(loaded);
    } catch (const std::exception& error) {
        if (isClosed()) {
            co_return;
        }
        // Only the pagination goes back, so the next call asks for the same page again, while
        // messages that arrived meanwhile stay.
        OmbrixChatRoomState restored = state();
        restored.pagination = current;
        emitState(restored);
        AppLog::warn(QStringLiteral("Error during conversations messages load for page ") +
                         QString::number(next.page),
                     error);
    }
}

// Merges the first page into the list instead of replacing it, so older pages, rows not yet sent
// and the pagination survive a reconnection. It does not catch a failed request but leaves that to
// whoever runs it.
Task<> OmbrixChatRoomCubit::reloadFirstPage() {
    auto request = vc::VirtualConversationsApi::messagesRequest(conversationId(),
                                                                state().conversation.chat_widget_id(), 1);
    auto reply = co_await m_auth.agentChats().virtualConversationsApi().getMessagesList(std::move(request));
    if (isClosed()) {
        co_return;
    }
    OmbrixRoomMessages list = state().messages;
    // Each message is a copy because capping changes it. The merged list is emitted once, after
    // the loop, so the room is drawn once for the whole page.
    for (VcMessage message : reply.data()) {
        vc::capMessageText(message);
        list = addOrReplaceMessage(list, message);
    }
    OmbrixChatRoomState merged = state();
    merged.messages = std::move(list);
    emitState(merged);
    AppLog::info(QStringLiteral("Ombrix conversation %1 reloaded after reconnection, %2 messages")
                     .arg(conversationId())
                     .arg(reply.data_size()));
}

// Gives the send a fresh local key, the only thing that identifies its row while the message has
// no server id. A failure reaches the caller as an exception, after the row is marked failed.
Task<> OmbrixChatRoomCubit::sendMessage(std::optional<MediaFileEntity> mediaFile,
                                        std::vector<pb::chat::Attachment> attachments,
                                        std::optional<QString> message) {
    const quint64 localKey = ++m_nextLocalKey;
    co_await send(localKey, PendingSend{std::move(mediaFile), std::move(attachments), std::move(message)});
}

Task<> OmbrixChatRoomCubit::retrySend(quint64 localKey) {
    const auto it = m_pending.find(localKey);
    if (it == m_pending.end()) {
        co_return;
    }
    // The entry is copied into the coroutine, so it stays valid when send() erases it from the
    // map. The old key makes send() reuse the failed row instead of adding a second one.
    co_await send(localKey, it->second);
}

// Gives up a send for good, with its request, its temporary file and its row. The file goes first
// because its paths are read from the entry erased next.
void OmbrixChatRoomCubit::removeFailed(quint64 localKey) {
    if (const auto it = m_pending.find(localKey); it != m_pending.end()) {
        removeTemporaryCopy(it->second.mediaFile);
        m_pending.erase(it);
    }
    OmbrixChatRoomState next = state();
    if (const auto found = indexOfLocalKey(next.messages, localKey)) {
        next.messages = removedAt(next.messages, *found);
    }
    emitState(next);
}

// Sets or clears the failed mark on the row with this key. A send refused before its row was shown
// has no row, and then the state is emitted with its messages unchanged.
void OmbrixChatRoomCubit::setStatusOf(quint64 localKey, bool failed) {
    OmbrixChatRoomState next = state();
    if (const auto found = indexOfLocalKey(next.messages, localKey)) {
        OmbrixRoomMessage entry = next.messages[*found];
        entry.failed = failed;
        next.messages = next.messages.replacedAt(*found, std::move(entry));
    }
    emitState(next);
}

// Checks the request, shows a local row, prepares and reads the file, posts the message and swaps
// the row for the server's message. The request is held by value because its m_pending entry can
// be removed while this coroutine waits.
Task<> OmbrixChatRoomCubit::send(quint64 localKey, PendingSend pending) {
    // Sends can overlap, so they are counted. With two out, the first to end leaves 1 and
    // isSendingMessage stays true; the second leaves 0 and clears it.
    ++m_sendsOut;
    {
        OmbrixChatRoomState sending = state();
        sending.isSendingMessage = true;
        emitState(sending);
    }
    const auto endSend = [this] {
        if (isClosed()) {
            return;
        }
        --m_sendsOut;
        OmbrixChatRoomState next = state();
        next.isSendingMessage = m_sendsOut > 0;
        emitState(next);
    };
    AppLog::info(QStringLiteral("Sending a message.\nMessage length: %1\nAttachments: %2\nMediaFile: %3\n"
                                "MessageType: TEXT")
                     .arg(pending.message ? pending.message->size() : 0)
                     .arg(pending.attachments.size())
                     .arg(pending.mediaFile
                              ? pending.mediaFile->mime + QStringLiteral(", ") +
                                    QString::number(pending.mediaFile->size) + QStringLiteral(" bytes")
                              : QStringLiteral("none")));
    // The error is kept until after the try block, so the row is marked and the sending flag is
    // cleared before the caller sees the exception.
    std::exception_ptr failure;
    try {
        // Local time with milliseconds and no offset, such as 2024-05-01T09:30:00.000. A retry
        // sends a new time, while its row keeps the first one.
        const QString now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
        const QString sessionUserId = m_auth.sessionUserId().value_or(QString());
        const VcRoomConversation& conversation = state().conversation;
        const pb::chat::Participant* sender = nullptr;
        for (const auto& participant : conversation.participants()) {
            // The session's user id is text and the participant's a number, so they are compared
            // as text. Without a match the send is refused, since the row needs a sender.
            if (!sessionUserId.isEmpty() && QString::number(participant.id()) == sessionUserId) {
                sender = &participant;
                break;
            }
        }
        if (!sender) {
            throw StateError(QStringLiteral("The agent is not a participant of this conversation."));
        }
        // Tests the recorded size before a row is shown, so a file that is too large leaves
        // nothing in the list. readWhole() tests the size on disk later.
        if (pending.mediaFile && pending.mediaFile->size > kMaxFileBytes) {
            throw ArgumentError(QStringLiteral("ombrix.file_too_large"));
        }
        // A retry finds its row here and only has the failed mark cleared; a first send adds the
        // row.
        const bool shown =
            std::any_of(state().messages.begin(), state().messages.end(),
                        [&](const OmbrixRoomMessage& entry) { return entry.localKey == localKey; });
        if (!shown) {
            VcMessage entry;
            // The server has given no id yet, so the row is found by its local key until the reply
            // comes.
            entry.set_id(0);
            entry.set_conversation_id(conversation.id());
            entry.set_chat_widget_id(conversation.chat_widget_id());
            entry.set_message_type(pb::chat::TEXT);
            if (pending.message) {
                entry.set_text(pending.message->toStdString());
            }
            entry.set_created_at(now.toStdString());
            *entry.mutable_sender() = *sender;
            entry.set_recipient_id(conversation.patient().id());
            for (const auto& attachment : pending.attachments) {
                *entry.add_attachments() = attachment;
            }
            if (pending.mediaFile) {
                auto* local = entry.add_attachments();
                local->set_id(0);
                local->set_created_at(now.toStdString());
                local->set_file_name(pending.mediaFile->fileName.toStdString());
                local->set_content_type(pending.mediaFile->mime.toStdString());
                local->set_url(
                    (QStringLiteral("file://") + pending.mediaFile->decryptedFilePath.value_or(QString()))
                        .toStdString());
                if (pending.mediaFile->thumbnail) {
                    local->set_thumbnail_url(pending.mediaFile->thumbnail->toStdString());
                }
            }
            OmbrixChatRoomState next = state();
            next.messages = insertedAt(next.messages, 0, OmbrixRoomMessage{entry, localKey});
            emitState(next);
            // Stored only once the row is visible. The failure path below relies on this: a key in
            // m_pending means the agent can still retry or remove the send.
            m_pending[localKey] = pending;
        } else {
            setStatusOf(localKey, false);
        }

        auto data =
            vc::VirtualConversationsApi::messageData(conversation.id(), now, pb::chat::TEXT, pending.message);
        for (const auto& attachment : pending.attachments) {
            *data.add_attachments() = attachment;
        }
        std::optional<pb::FileUpload> upload;
        if (pending.mediaFile) {
            // The plain file goes out, never the stored encrypted copy.
            const MediaFileEntity prepared = co_await m_prepareMediaFile(*pending.mediaFile);
            if (isClosed()) {
                co_return;
            }
            const QString path = prepared.decryptedFilePath.value_or(QString());
            if (path.isEmpty() || !QFileInfo::exists(path)) {
                throw StateError(QStringLiteral("The file to send has no readable plain copy."));
            }
            // Reading a large file here would block the event loop, so a worker does it. The
            // lambda copies the path and uses nothing of the cubit, which may be closed meanwhile.
            const ReadFile read = co_await runOnWorker([path] { return readWhole(path, kMaxFileBytes); });
            if (isClosed()) {
                co_return;
            }
            if (!read.error.isEmpty()) {
                throw StateError(read.error);
            }
            upload.emplace();
            upload->set_original_filename(prepared.fileName.toStdString());
            upload->set_content_type(prepared.mime.toStdString());
            upload->set_content(read.bytes.toStdString());
        }
        auto reply = co_await m_auth.agentChats().virtualConversationsApi().createMessage(std::move(data),
                                                                                          std::move(upload));
        if (isClosed()) {
            co_return;
        }
        SoundManager::playSoundPreference(state().soundPreferences.sendMessage);
        OmbrixChatRoomState next = state();
        if (reply.has_data()) {
            AppLog::info(QStringLiteral("Message sent successfully. Response - ") + logForm(reply.data()));
            // The local row and the server's message share no id, so the row has to be removed or
            // the message would show twice. If the push of the same message came before this
            // reply, addOrReplaceMessage() replaces it instead of adding another.
            if (const auto found = indexOfLocalKey(next.messages, localKey)) {
                next.messages = removedAt(next.messages, *found);
            }
            next.messages = addOrReplaceMessage(next.messages, reply.data());
            m_pending.erase(localKey);
            // The coroutine has its own copy of the request, so the paths are still at hand after
            // the entry is erased.
            removeTemporaryCopy(pending.mediaFile);
        }
        emitState(next);
    } catch (...) {
        failure = std::current_exception();
    }
    if (isClosed()) {
        co_return;
    }
    if (failure) {
        AppLog::warn(QStringLiteral("Error during message sending."), failure);
        setStatusOf(localKey, true);
        if (!m_pending.contains(localKey)) {
            // Refused before it was shown: there is no entry to send it again from.
            removeTemporaryCopy(pending.mediaFile);
        }
    }
    endSend();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Shows the new status at once and lets the reply replace the whole conversation. A failure
// restores the old status and is thrown on for the caller to report. Choosing the current status
// sends nothing.
Task<> OmbrixChatRoomCubit::changeStatus(pb::chat::ConversationStatus status) {
    const pb::chat::ConversationStatus previous = state().conversation.status();
    if (previous == status) {
        co_return;
    }
    AppLog::info(QStringLiteral("Changing conversation status to ") +
                 QString::fromStdString(pb::chat::ConversationStatus_Name(status)));
    OmbrixChatRoomState optimistic = state();
    optimistic.conversation.set_status(status);
    emitState(optimistic);
    try {
        auto reply = co_await m_auth.agentChats().virtualConversationsApi().updateConversationStatus(
            conversationId(), status);
        if (!isClosed() && reply.has_data()) {
            OmbrixChatRoomState next = state();
            next.conversation = reply.data();
            emitState(next);
        }
    } catch (const std::exception& error) {
        if (!isClosed()) {
            // Only the status goes back: messages and changes pushed meanwhile stay.
            OmbrixChatRoomState restored = state();
            restored.conversation.set_status(previous);
            emitState(restored);
            AppLog::warn(QStringLiteral("Conversation status update error."), error);
        }
        throw;
    }
}

// Unlike changeStatus(), this waits for the reply before changing the state, as only the new
// assignee's id is known here. On failure there is thus nothing to undo.
Task<> OmbrixChatRoomCubit::changeAssignee(quint32 chatUserId) {
    if (chatUserId == state().conversation.assignee().chat_user_id()) {
        co_return;
    }
    AppLog::info(QStringLiteral("Conversation assignee changed to ") + QString::number(chatUserId));
    try {
        auto reply = co_await m_auth.agentChats().virtualConversationsApi().updateConversationAssignee(
            conversationId(), chatUserId);
        if (!isClosed() && reply.has_data()) {
            OmbrixChatRoomState next = state();
            next.conversation = reply.data();
            emitState(next);
        }
    } catch (const std::exception& error) {
        AppLog::warn(QStringLiteral("Change assignee error."), error);
        throw;
    }
}

// Assigns the conversation to the signed-in agent by chat user id. A missing session throws inside
// the try block, so it is logged like a failed request.
Task<> OmbrixChatRoomCubit::takeoverConversation() {
    AppLog::info(QStringLiteral("Taking over conversation ") + QString::number(conversationId()));
    try {
        if (!m_auth.state().session) {
            throw StateError(OmbrixAuthCubit::kNotAuthorized);
        }
        const quint32 own = m_auth.state().session->user().chat_user_id();
        auto reply = co_await m_auth.agentChats().virtualConversationsApi().takeoverConversation(
            conversationId(), own);
        if (!isClosed() && reply.has_data()) {
            OmbrixChatRoomState next = state();
            next.conversation = reply.data();
            emitState(next);
            // The callback is optional and runs after the new state is emitted, so it finds the
            // cubit already up to date.
            if (m_takenOver) {
                m_takenOver(reply.data());
            }
        }
    } catch (const std::exception& error) {
        AppLog::warn(QStringLiteral("Takeover conversation error"), error);
        throw;
    }
}

// Skips a message that already has a read time. One that is not in the list is still reported,
// since only a found entry can stop it.
void OmbrixChatRoomCubit::markRead(quint32 messageId) {
    const OmbrixRoomMessage* entry = state().findById(messageId);
    if (entry && !entry->message.actual_status().read_time().empty()) {
        return;
    }
    // m_events is null while the socket is down. The waiting ids are a set, so marking the same
    // message repeatedly queues it once.
    if (!m_events || !m_events->isJoined()) {
        // The channel is not joined yet: the mark goes once it is.
        m_pendingReads.insert(messageId);
        return;
    }
    AppLog::info(QStringLiteral("Marking message as read. Message id - ") + QString::number(messageId));
    OmbrixManager::markMessageRead(conversationId(), messageId);
}

// Both load() and the connection listener call this. Cancelling first keeps a second call from
// leaving two sets of listeners, which would handle each push twice.
void OmbrixChatRoomCubit::subscribeToConversation() {
    cancelSubscriptions();
    m_userChannel =
        OmbrixManager::chatNotifications().listen([this](const vc::StreamItem<vc::ChatNotification>& item) {
            if (!isClosed() && item.value && m_auth.isForAgent(*item.value)) {
                // Anything else that comes after messages held for the next state sees them.
                if (!item.value->has_new_message()) {
                    flushArrivals();
                }
                handleChatNotification(*item.value);
            }
        });
    m_events = OmbrixManager::connectToConversation(conversationId());
    m_conversationChannel = m_events->listen([this](const vc::ConversationEvents::Item& item) {
        if (isClosed() || !item.value) {
            return;
        }
        try {
            flushArrivals(); // a mark may be for a message held for the next state
            handleConversationNotification(*item.value);
        } catch (const std::exception& error) {
            AppLog::warn(QStringLiteral("Could not read an ombrix conversation event."), error);
        }
    });
    // Reads queued before the join go out when the channel reports it. The test below covers a
    // channel that is already joined; whichever comes second finds the queue empty.
    m_joined = m_events->joined().listen([this](bool) {
        if (!isClosed()) {
            flushPendingReads();
        }
    });
    if (m_events->isJoined()) {
        flushPendingReads();
    }
}

void OmbrixChatRoomCubit::flushPendingReads() {
    // The queue is emptied before the loop because markRead() puts an id back if the channel is
    // not joined. Looping over the member itself would mean changing the set while walking it.
    const std::set<quint32> pending = std::exchange(m_pendingReads, {});
    for (quint32 messageId : pending) {
        try {
            // Caught for each message, so one failure does not hold back the rest.
            markRead(messageId);
        } catch (const std::exception& error) {
            AppLog::warn(QStringLiteral("Could not mark an ombrix message read."), error);
        }
    }
}

// The listeners go before the events object they listen to. Queued reads and held arrivals stay,
// so a reconnection loses neither, and calling this with nothing subscribed is fine.
void OmbrixChatRoomCubit::cancelSubscriptions() {
    m_joined.cancel();
    m_userChannel.cancel();
    m_conversationChannel.cancel();
    m_events.reset();
}

// Holds a pushed message for the next batch instead of emitting it at once. Pushes for other
// conversations are dropped here.
void OmbrixChatRoomCubit::onNewMessage(const pb::ampq::chat::NewMessage& event) {
    const VcMessage& message = event.data();
    if (message.conversation_id() != conversationId()) {
        return;
    }
    AppLog::info(QStringLiteral("Received new message for conversation ") +
                 QString::number(conversationId()) + QStringLiteral("\nMessage - ") + logForm(message));
    m_arrivals.push_back(message);
    vc::capMessageText(m_arrivals.back());
    // The first held message has already started the timer, so later ones just join its batch.
    if (m_arrivals.size() > 1) {
        return;
    }
    // The pushes of one turn of the event loop make one state, and a flood makes at most one
    // state a frame: each state lays the room's rows out and paints them again. A push after a
    // quiet spell is shown on the next turn.
    const qint64 since = m_sinceFlush.isValid() ? m_sinceFlush.elapsed() : kArrivalsGapMs;
    // Were the gap 16 ms, a push 5 ms after the last flush would wait 11 ms, and one 40 ms after
    // it would wait max(0, -24) = 0. Before the first flush the clock is invalid, so the wait is 0
    // as well.
    const int wait = int(std::max<qint64>(0, kArrivalsGapMs - since));
    QTimer::singleShot(wait, &m_timers, [this] {
        if (!isClosed()) {
            flushArrivals();
        }
    });
}

// Applies the held messages in order of arrival and emits one state. Other events call this early
// without stopping the timer, which then finds the list empty or flushes what came since.
void OmbrixChatRoomCubit::flushArrivals() {
    std::vector<VcMessage> arrivals = std::exchange(m_arrivals, {});
    if (arrivals.empty()) {
        return;
    }
    m_sinceFlush.start();
    OmbrixChatRoomState next = state();
    for (const VcMessage& message : arrivals) {
        next.messages = addOrReplaceMessage(next.messages, message);
    }
    emitState(std::move(next));
}

void OmbrixChatRoomCubit::onStatusUpdate(const pb::ampq::chat::StatusUpdate& update) {
    if (update.conversation_id() != conversationId() || update.status() == state().conversation.status()) {
        return;
    }
    AppLog::info(QStringLiteral("Conversation status updated - ") +
                 QStringLiteral("{conversationId: %1, status: %2}")
                     .arg(update.conversation_id())
                     .arg(QString::fromStdString(pb::chat::ConversationStatus_Name(update.status()))));
    // A pushed UNASSIGNED is logged but not taken over, so the room keeps the status it shows.
    if (update.status() == pb::chat::UNASSIGNED) {
        return;
    }
    OmbrixChatRoomState next = state();
    next.conversation.set_status(update.status());
    emitState(next);
}

// Fetches the whole conversation, as an assignee update brings only ids. A failure is logged and
// the old details stay. The text is taken by value so that it outlives the caller's temporary
// while the request runs.
Task<> OmbrixChatRoomCubit::refetchConversation(QString failureText) {
    try {
        auto reply = co_await m_auth.agentChats().virtualConversationsApi().getConversation(conversationId());
        if (!isClosed() && reply && reply->has_data()) {
            OmbrixChatRoomState next = state();
            next.conversation = reply->data();
            emitState(next);
        }
    } catch (const std::exception& error) {
        AppLog::warn(failureText, error);
    }
}

void OmbrixChatRoomCubit::onReassignConversation(const pb::ampq::chat::ReassignConversation& event) {
    if (!event.has_data()) {
        return;
    }
    AppLog::info(QStringLiteral("Conversation reassigned - {conversationId: %1, assigneeChatUserId: %2}")
                     .arg(event.data().id())
                     .arg(event.data().assignee().chat_user_id()));
    // The assignee test drops repeats: once a refetch or the agent's own change has brought the
    // new assignee, a further push naming the same one starts no request.
    if (event.data().id() != conversationId() ||
        event.data().assignee().chat_user_id() == state().conversation.assignee().chat_user_id()) {
        return;
    }
    runDetached(refetchConversation(QStringLiteral("Reassign conversation error.")),
                QStringLiteral("Reassign conversation error."));
}

void OmbrixChatRoomCubit::onAssigneeUpdate(const pb::ampq::chat::AssigneeUpdate& update) {
    if (update.conversation_id() != conversationId() ||
        update.assignee_chat_user_id() == state().conversation.assignee().chat_user_id()) {
        return;
    }
    AppLog::info(QStringLiteral("Assignee updated - {conversationId: %1, assigneeChatUserId: %2}")
                     .arg(update.conversation_id())
                     .arg(update.assignee_chat_user_id()));
    runDetached(refetchConversation(QStringLiteral("Assignee update error.")),
                QStringLiteral("Assignee update error."));
}

bool OmbrixChatRoomCubit::isOwnUser(int userId) const {
    // The marks name the sender by its user or its chat user id; either is the agent.
    const QString id = QString::number(userId);
    const auto chatUser = m_auth.sessionChatUserId();
    return id == m_auth.sessionUserId().value_or(QString()) || (chatUser && quint32(userId) == *chatUser);
}

// Records the first delivery by someone other than the agent. Marks for messages not in the list,
// or already with a delivered time, are ignored.
void OmbrixChatRoomCubit::onMarkDelivered(const vc::MarkDeliveredEvent& event) {
    AppLog::info(QStringLiteral("Mark delivered event - ") + event.toString());
    const OmbrixRoomMessage* entry = state().findById(quint32(event.messageId));
    if (!entry || !entry->message.actual_status().delivered_time().empty() || isOwnUser(event.userId)) {
        return;
    }
    OmbrixChatRoomState next = state();
    if (const auto found = indexOfMessage(next.messages, quint32(event.messageId))) {
        OmbrixRoomMessage row = next.messages[*found];
        {
            pb::chat::ChatStatus status;
            status.set_chat_message_id(quint32(event.messageId));
            status.set_chat_user_id(quint32(event.userId));
            status.set_delivered_time(isoTime(event.deliveredTime).toStdString());
            *row.message.mutable_actual_status() = status;
        }
        next.messages = next.messages.replacedAt(*found, std::move(row));
    }
    emitState(next);
}

// Tests the read time rather than the delivered time, so a message already marked delivered can
// still become read.
void OmbrixChatRoomCubit::onMarkRead(const vc::MarkReadEvent& event) {
    AppLog::info(QStringLiteral("Mark read event - ") + event.toString());
    const OmbrixRoomMessage* entry = state().findById(quint32(event.messageId));
    if (!entry || !entry->message.actual_status().read_time().empty() || isOwnUser(event.userId)) {
        return;
    }
    OmbrixChatRoomState next = state();
    if (const auto found = indexOfMessage(next.messages, quint32(event.messageId))) {
        OmbrixRoomMessage row = next.messages[*found];
        {
            pb::chat::ChatStatus status;
            status.set_chat_message_id(quint32(event.messageId));
            status.set_chat_user_id(quint32(event.userId));
            // The new status replaces the old one whole, so the delivered time has to be set again
            // from the event along with the read time.
            status.set_delivered_time(isoTime(event.deliveredTime).toStdString());
            status.set_read_time(isoTime(event.readTime).toStdString());
            *row.message.mutable_actual_status() = status;
        }
        next.messages = next.messages.replacedAt(*found, std::move(row));
    }
    emitState(next);
}

// Subscriptions end first, so no push can refill what is cleared here. Emptying m_arrivals leaves
// a timer that is still running with nothing to flush. The base class comes last.
void OmbrixChatRoomCubit::onSignOut() {
    AppLog::info(QStringLiteral("Setting initial state on sign-out."));
    cancelSubscriptions();
    removeTemporaryCopies(m_pending);
    m_pending.clear();
    m_arrivals.clear();
    SensitiveCubit<OmbrixChatRoomState>::onSignOut();
}

// Also ends the connection listener, which sign-out leaves running, so nothing can subscribe
// again. Files of unfinished sends are removed before their entries are cleared, and requests
// still out return at their isClosed() checks.
UnscopedTask<> OmbrixChatRoomCubit::close() {
    cancelSubscriptions();
    m_connection.cancel();
    removeTemporaryCopies(m_pending);
    m_pending.clear();
    co_await SensitiveCubit<OmbrixChatRoomState>::close();
}

} // namespace orvo
