/*
 * Drives the composer of a conversation: it restores and saves the draft, turns a picked file into
 * an attachment and builds the next message. The typed text lives in the document, everything else
 * in the emitted state. A send claims the status, stores a temporary attachment, checks the size,
 * hands the message to the room and clears the composer once the room reports it stored. Two
 * completions order the overlapping work: one holds back a save until the draft is loaded, the
 * other lets a second send wait for the first.
 */
#include "features/conversation/chat_room_input_cubit.h"

#include "database/repositories/media_files_repository.h"
#include "database/store/user_store_manager.h"
#include "engine/chat_manager.h"
#include "engine/media/media_file_manager.h"
#include "features/app_services/in_app_modal_provider.h"
#include "foundation/async/detached.h"
#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"
#include "ui/dialogs/dialog_kit.h"

#include <QFileInfo>
#include <QLocale>
#include <QScopeGuard>
#include <QTextCursor>

namespace orvo {

namespace {

Task<> showNotStoredToast() {
    co_await InAppModalProvider::show<bool>([](Navigator& navigator) -> Task<bool> {
        co_await showFlushbarToast(navigator, FlushbarType::error,
                                   QStringLiteral("message.conversation.message_not_stored"),
                                   FlushbarOptions{std::chrono::seconds(4), std::nullopt, {}, true});
        co_return true;
    });
}

Task<> showSizeAlert(qint64 size) {
    const QString value = QLocale().formattedDataSize(size);
    co_await InAppModalProvider::show<bool>([value](Navigator& navigator) -> Task<bool> {
        AlertModal::Options options;
        options.message = QStringLiteral("message.file.size_is_too_big.message");
        options.tParams = QMap<QString, QString>{{QStringLiteral("value"), value}};
        options.useTranslate = true;
        co_await AlertModal::show(navigator, QStringLiteral("message.file.size_is_too_big.title"), options);
        co_return true;
    });
}

Task<> showAttachFailedToast() {
    co_await InAppModalProvider::show<bool>([](Navigator& navigator) -> Task<bool> {
        co_await showFlushbarToast(navigator, FlushbarType::error,
                                   QStringLiteral("message.file.unable_to_attach"),
                                   FlushbarOptions{std::chrono::seconds(4), std::nullopt, {}, true});
        co_return true;
    });
}

bool hasThumbnailKind(MediaFileType type) {
    return type == MediaFileType::image || type == MediaFileType::video;
}

} // namespace

ChatRoomInputCubit::ChatRoomInputCubit(ChatRoomCubit& room, std::shared_ptr<MediaFileManager> media)
    : Cubit<ChatRoomInputState>(ChatRoomInputState{})
    , m_room(room)
    , m_media(std::move(media)) {
    if (!m_media) {
        throw ArgumentError(QStringLiteral("ChatRoomInputCubit needs the media store"));
    }
    m_dropTimer.setSingleShot(true);
    m_dropTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_dropTimer, &QTimer::timeout, [this] { stopDropping(); });
}

ChatRoomInputCubit::~ChatRoomInputCubit() {
    // Cuts the document's signal and stops the timer while both still exist; as members they are
    // destroyed only after this body.
    stopDropping();
}

// Built at each call from the room's current state, so a read and a save address the same entry
// only while the conversation uuid and the user id are unchanged.
UserStoreEntry ChatRoomInputCubit::unsentEntry() const {
    return UserStoreEntry{false, m_room.state().conversation.uuid, m_room.state().user.orvoId};
}

Task<> ChatRoomInputCubit::load() {
    Completion<> loading;
    m_loading = loading;
    // Fires on leaving the coroutine by whatever path, after the text is in the field. Without it,
    // a failed load would leave saveFieldText waiting for good.
    const auto loaded = qScopeGuard([loading]() mutable { loading.complete(); });
    // Remembered before the read suspends; a different revision afterwards means the field was
    // edited in the meantime and must not be overwritten.
    const int revision = m_document.revision();
    const QString text = co_await restoreUnsentMessageText();
    if (isClosed()) {
        co_return;
    }
    if (m_document.revision() == revision) {
        setText(text);
    } else if (!text.isEmpty()) {
        // The person typed while the stored text was read: keep both, the stored text first.
        QTextCursor cursor(&m_document);
        // Inserting at the start keeps what was typed: stored "Hello " and typed "you" become
        // "Hello you".
        cursor.movePosition(QTextCursor::Start);
        cursor.insertText(text);
    }
}

Task<QString> ChatRoomInputCubit::restoreUnsentMessageText() {
    try {
        const std::optional<QString> stored =
            co_await UserStoreManager::getValue(UserStoreManagerKey::unsent_message, unsentEntry());
        // An entry that does not exist reads as the empty text, the same answer as after a failed
        // read.
        co_return stored.value_or(QString());
    } catch (...) {
        AppLog::warn(QStringLiteral("Error while reading the unsent text"), std::current_exception());
    }
    co_return QString();
}

Task<> ChatRoomInputCubit::saveUnsentMessageText(QString text) {
    co_await UserStoreManager::setValue(UserStoreManagerKey::unsent_message, std::move(text), unsentEntry());
}

Task<> ChatRoomInputCubit::saveFieldText() {
    if (m_loading && !m_loading->isCompleted()) {
        // Waits on a copy, because another load may replace the member during the wait.
        const Completion<> loading = *m_loading;
        co_await loading;
    }
    // The text is read here, after the wait, so it includes the restored draft. If load was never
    // called, the save starts at once.
    co_await saveUnsentMessageText(text());
}

UnscopedTask<> ChatRoomInputCubit::close() {
    if (isClosed()) {
        co_return;
    }
    try {
        // Saving comes before the base class closes, while the cubit and its room state are still
        // usable. A failed save is logged and does not stop the closing.
        co_await saveFieldText();
    } catch (...) {
        AppLog::warn(QStringLiteral("Error while saving the unsent text"), std::current_exception());
    }
    stopDropping();
    co_await Cubit<ChatRoomInputState>::close();
}

void ChatRoomInputCubit::onTextFieldChange(const QString& text, int lineCount) {
    (void)lineCount;
    // The empty check must come first, as back() may not be called on an empty string. "Hi" shows
    // the button; "Hi " hides it.
    const bool visible =
        !text.isEmpty() && text.back() != QLatin1Char(' ') && text.back() != QLatin1Char('\n');
    change({.clearButtonVisible = visible});
}

void ChatRoomInputCubit::addQuickMessage(std::optional<QString> quick) {
    if (!quick) {
        return;
    }
    const QString current = text();
    // With "A" in the field, the quick message "B" gives "A", a line feed and "B". An absent
    // message has already returned, without asking for focus.
    setText(current.isEmpty() ? *quick : current + QLatin1Char('\n') + *quick);
    m_focusRequests.add(true);
}

Task<std::optional<MediaFileEntity>> ChatRoomInputCubit::storedFile(qint64 id) {
    co_return co_await MediaFilesRepository::findById(id);
}

Task<> ChatRoomInputCubit::setShareFile(QString path) {
    change({.inputProcessing = true});
    const QFileInfo info(path);
    // The limit itself is refused: 20971520 bytes show the alert, 20971519 pass. A folder or a
    // missing path is not a file, so it skips this branch and is left to fail in
    // createTemporaryAttachment.
    if (info.isFile() && info.size() >= kMaxShareFileSize) {
        // Cleared before the alert, which is awaited until the person closes it; the composer
        // would otherwise look busy all that time.
        change({.inputProcessing = false});
        // Awaited, so that what follows (the field's focus) comes once it is closed.
        try {
            co_await showSizeAlert(info.size());
        } catch (...) {
            AppLog::error(QStringLiteral("Error while showing an alert"), std::current_exception());
        }
        co_return;
    }
    try {
        MediaFileEntity file = co_await m_media->createTemporaryAttachment(path);
        if (!isClosed()) {
            // This also lowers the busy flag, in the same state change that brings the file.
            setShareMediaFile(std::move(file));
        }
        co_return;
    } catch (...) {
        AppLog::error(QStringLiteral("Error creating media file."), std::current_exception());
    }
    // Reached only after a failure, since success returned above. The toast runs detached, so the
    // caller does not wait for it as it does for the size alert.
    if (!isClosed()) {
        change({.inputProcessing = false});
        runDetached(showAttachFailedToast(), QStringLiteral("Error while showing a toast"));
    }
}

// Turns a temporary attachment into a stored file. The temporary's decrypted path is the source
// for both the stored copy and the larger thumbnail.
Task<std::optional<MediaFileEntity>> ChatRoomInputCubit::storeTemporaryAttachment(MediaFileEntity file) {
    MediaFileEntity created = co_await m_media->createFile(
        file.decryptedFilePath.value_or(QString()), file.fileName, file.mediaType, file.status,
        file.thumbnail, std::nullopt, std::nullopt, true, file.isSigned, false);
    // Only images and videos get a high thumbnail, and only if createFile left it absent or empty.
    if (hasThumbnailKind(created.mediaType) && created.thumbnailHigh.value_or(QString()).isEmpty()) {
        if (const std::optional<QString> high = co_await m_media->createThumbnail(
                file.decryptedFilePath.value_or(QString()), true, created.mediaType)) {
            // Changed on a copy, because the update takes the entity both before and after the
            // change.
            MediaFileEntity withHigh = created;
            withHigh.thumbnailHigh = high;
            (void)co_await MediaFilesRepository::updateMediaFileChanges(created, withHigh);
        }
    }
    co_return created;
}

Task<bool> ChatRoomInputCubit::sendMessage(ChatRoomPayload payload,
                                           std::optional<ChatMessageAttachmentParams> attachmentParams) {
    const bool given = !std::holds_alternative<std::monostate>(payload) || attachmentParams.has_value();
    // A loop, not a single check: when several calls wait for one send, the first to resume sets
    // the status to request again, and the others must then wait for that send.
    while (state().status == StateStatus::request) {
        // A second press while the composer's content is on its way does nothing; content
        // handed over with the call (a recorded voice message) exists nowhere else, so it
        // waits for the send before it instead of being dropped.
        if (!given || !m_sending) {
            co_return false;
        }
        // Copied because the next send replaces the member's content while this call may still be
        // waiting on the old completion.
        const Completion<> before = *m_sending;
        co_await before;
        if (isClosed()) {
            co_return false;
        }
    }
    m_sending.emplace();
    // Completes on every exit, the size exception included, so waiting calls are released. The
    // exits below set the status back first, unless the cubit was closed.
    const auto finished = qScopeGuard([done = *m_sending]() mutable { done.complete(); });
    change({.status = StateStatus::request});
    // Both texts are fixed before the first wait, so later typing does not get into this message.
    // The trimmed one is sent; the untrimmed one is kept for clearField, which must match the
    // field exactly.
    const QString pressed = text();
    const QString trimmed = pressed.trimmed();
    ChatRoomSendOptions options;
    try {
        // A file without an id is still temporary and has to be stored before the message can
        // refer to it.
        if (state().shareMediaFile && !state().shareMediaFile->id) {
            const std::optional<MediaFileEntity> created =
                co_await storeTemporaryAttachment(*state().shareMediaFile);
            // Kept in the state, so that a later attempt does not store it again.
            change({.shareMediaFile = Optional<MediaFileEntity>(created)});
        }
        const bool hasPayload = !std::holds_alternative<std::monostate>(payload);
        // Text of spaces or line feeds alone counts as empty; with no payload or attachment
        // either, the send ends quietly.
        if (trimmed.isEmpty() && !hasPayload && !attachmentParams && !state().shareMediaFile) {
            change({.status = StateStatus::success});
            co_return false;
        }
        // Serves the size check alone. The options below get the parameters as the caller passed
        // them, and the shared file travels separately as mediaFile.
        std::optional<ChatMessageAttachmentParams> sizedAttachment = attachmentParams;
        if (!sizedAttachment && state().shareMediaFile) {
            const MediaFileEntity& file = *state().shareMediaFile;
            sizedAttachment = ChatMessageAttachmentParams{file.decryptedFilePath.value_or(QString()),
                                                          file.fileName, file.thumbnail};
        }
        std::optional<ChatMessageEntity> quote;
        std::optional<QString> quotePayload;
        if (state().quotedMessage) {
            // Works on a copy, so the quote in the state stays whole if the send fails.
            ChatMessageEntity copy = *state().quotedMessage;
            // Quotes do not nest: a quoted quote goes without its own payload.
            if (copy.payloadType == ChatMessagePayloadType::quotedMessage) {
                copy.payloadType.reset();
                copy.payload.reset();
            }
            std::optional<MediaFileEntity> file;
            if (copy.mediaFileId) {
                file = co_await MediaFilesRepository::findById(*copy.mediaFileId);
            }
            // This JSON is only measured by the size check; the message itself carries the quote
            // as an entity.
            quotePayload = copy.quoteToJson(file);
            quote = std::move(copy);
        }
        if (ChatManager::checkMessageSizeLimit(sizedAttachment, quotePayload, trimmed)) {
            change({.status = StateStatus::success});
            throw ChatRoomLimitExceededException();
        }
        options.priority = state().priority;
        // Urgent messages request an acknowledgement even when the acknowledge switch is off.
        options.requestAcknowledge = state().acknowledge || state().priority == ChatMessagePriority::urgent;
        // A payload handed in by the caller wins over the quote, which is used only when there is
        // none.
        options.messagePayload = hasPayload ? payload : (quote ? ChatRoomPayload(*quote) : ChatRoomPayload());
        options.attachmentParams = attachmentParams;
        if (state().respondToContact) {
            options.responseToOrvoId = state().respondToContact->orvoId;
        }
        options.mediaFile = state().shareMediaFile;
    } catch (const ChatRoomLimitExceededException&) {
        // Passed on ahead of the general handler, which would turn it into a plain false and hide
        // the reason from the caller.
        throw;
    } catch (...) {
        AppLog::warn(QStringLiteral("Sending message error."), std::current_exception());
        change({.status = StateStatus::success});
        co_return false;
    }
    Completion<bool> stored;
    options.stored = stored;
    // The hand-off is not awaited: the conversation's holder reports its own failures.
    runDetached(m_room.sendMessage(trimmed, std::move(options)), QStringLiteral("Sending message error."));
    // The room answers through the copy in the options. It has to do so on failure too: until then
    // the status stays at request and further sends are refused or wait.
    const bool isStored = co_await stored;
    if (isClosed()) {
        co_return isStored;
    }
    if (!isStored) {
        // Nothing was stored, so nothing is lost: the composer keeps its content.
        change({.status = StateStatus::success});
        runDetached(showNotStoredToast(), QStringLiteral("Error while showing a toast"));
        co_return false;
    }
    clearField(pressed);
    // A default state drops the quote, the person answered, the file, priority and
    // acknowledgement, and also resets mode and emoji panel. Its status is success, which lets the
    // next send start.
    emit(ChatRoomInputState{});
    co_return true;
}

void ChatRoomInputCubit::clearField(const QString& sent) {
    // The field is cleared once the message is stored; a person may have gone on typing the
    // next one meanwhile: only the sent text (and the line feeds right after it) goes.
    const QString now = m_document.toPlainText();
    if (now.startsWith(sent)) {
        // With "Hi" sent and "Hi", two line feeds and "Next" in the field, end moves from 2 to 4
        // and only "Next" remains. If just blanks follow, the whole field is cleared below.
        qsizetype end = sent.size();
        while (end < now.size() && now.at(end) == QLatin1Char('\n')) {
            ++end;
        }
        if (!now.mid(end).trimmed().isEmpty()) {
            // A drop period left from an earlier send would erase the text that is to be kept.
            stopDropping();
            QTextCursor cursor(&m_document);
            cursor.setPosition(0);
            cursor.setPosition(static_cast<int>(end), QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
            return;
        }
    }
    m_document.setPlainText(QStringLiteral("\n"));
    m_document.clear();
    // Ends an earlier period first, since m_dropping can hold just one connection. Connecting
    // after the clear keeps that clear from triggering the handler.
    stopDropping();
    // The key press that sent the message (its line feed, say) may still reach the field.
    // Cleared in the next turn: the document is not changed inside its own change signal.
    m_dropping = QObject::connect(&m_document, &QTextDocument::contentsChanged, &m_dropTimer, [this] {
        // Ends the chain: the delayed clear raises the same signal again, but then finds the
        // document empty.
        if (!m_document.isEmpty()) {
            QTimer::singleShot(0, &m_dropTimer, [this] { m_document.clear(); });
        }
    });
    m_dropTimer.start(kInputDropAfterSend);
}

// Can be called at any time, also when no drop period is running.
void ChatRoomInputCubit::stopDropping() {
    m_dropTimer.stop();
    if (m_dropping) {
        QObject::disconnect(m_dropping);
        m_dropping = {};
    }
}

} // namespace orvo
