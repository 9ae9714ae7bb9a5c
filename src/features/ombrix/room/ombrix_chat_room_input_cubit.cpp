/*
 * Runs the composer of one room: the draft text lives in a text document, while the attached file,
 * quick form, mode and panel flags live in the emitted state. Setters copy the current state,
 * change what they own and emit the copy, so the other fields survive. Sending reads both places,
 * hands the result to the room cubit and then resets both; a failed send comes back as a
 * translation key. The draft is read from the user store by load() and written back by close(),
 * under the owner taken at construction.
 */
#include "features/ombrix/room/ombrix_chat_room_input_cubit.h"

#include "database/store/user_store_manager.h"
#include "foundation/async/detached.h"
#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"

#include <QFile>
#include <QScopeGuard>

namespace orvo {

namespace pb = ::orvo_protobuf;

OmbrixChatRoomInputCubit::OmbrixChatRoomInputCubit(OmbrixChatRoomCubit& room,
                                                   OmbrixCreateMediaFile createMediaFile)
    : Cubit<OmbrixChatRoomInputState>(OmbrixChatRoomInputState{})
    , m_room(room)
    , m_owner(UserStoreManager::signedInUserId())
    , m_createMediaFile(std::move(createMediaFile)) {
    // An empty function is refused here, so that it cannot surface later, when the first file is
    // attached or recorded.
    if (!m_createMediaFile) {
        throw StateError(QStringLiteral("OmbrixChatRoomInputCubit needs the media store's create."));
    }
    m_discardTimer.setSingleShot(true);
    m_discardTimer.setInterval(kDiscardMs);
    QObject::connect(&m_discardTimer, &QTimer::timeout, [this] { QObject::disconnect(m_discard); });
}

OmbrixChatRoomInputCubit::~OmbrixChatRoomInputCubit() {
    // The discard handler uses the document, so it is detached before the members go, also when
    // close() never ran.
    QObject::disconnect(m_discard);
}

UserStoreEntry OmbrixChatRoomInputCubit::unsentEntry() const {
    // Loading and saving both build their entry here, so they agree on it; conversation 42 keeps
    // its draft under "42" for this owner.
    return UserStoreEntry{false, QString::number(m_room.conversationId()), m_owner};
}

Task<> OmbrixChatRoomInputCubit::load() {
    const QString text = co_await restoreUnsentMessageText();
    // The composer may have closed during the store read.
    if (!isClosed()) {
        setText(text);
    }
}

Task<QString> OmbrixChatRoomInputCubit::restoreUnsentMessageText() {
    if (!m_owner) {
        co_return QString();
    }
    const std::optional<QString> stored =
        co_await UserStoreManager::getValue(UserStoreManagerKey::unsent_message, unsentEntry());
    co_return stored.value_or(QString());
}

Task<> OmbrixChatRoomInputCubit::saveUnsentMessageText(QString text) {
    if (!m_owner) {
        // Nobody's text: it is not stored outside every user's entries.
        co_return;
    }
    co_await UserStoreManager::setValue(UserStoreManagerKey::unsent_message, std::move(text), unsentEntry());
}

void OmbrixChatRoomInputCubit::toggleEmoji(std::optional<bool> value) {
    OmbrixChatRoomInputState next = state();
    // Without a value the panel flips; toggleEmoji(false) on a hidden panel leaves it hidden.
    next.emojiVisible = value.value_or(!state().emojiVisible);
    emit(next);
}

void OmbrixChatRoomInputCubit::resetQuickForm() {
    OmbrixChatRoomInputState next = state();
    next.quickForm.reset();
    emit(next);
}

void OmbrixChatRoomInputCubit::resetShareMediaFile() {
    OmbrixChatRoomInputState next = state();
    next.shareMediaFile.reset();
    emit(next);
}

void OmbrixChatRoomInputCubit::setMode(OmbrixChatRoomInputMode mode) {
    OmbrixChatRoomInputState next = state();
    next.mode = mode;
    emit(next);
}

Task<> OmbrixChatRoomInputCubit::setShareFile(QString path) {
    OmbrixChatRoomInputState loading = state();
    loading.loadingAttachment = true;
    emit(loading);
    try {
        MediaFileEntity file = co_await m_createMediaFile(path, MediaFileType::image);
        if (!isClosed()) {
            setShareMediaFile(std::move(file));
        }
    } catch (const std::exception& error) {
        if (isClosed()) {
            co_return;
        }
        AppLog::error(QStringLiteral("Error while creating media file."), error);
        // The state is read anew instead of reusing the copy from before the wait, so changes made
        // meanwhile are kept.
        OmbrixChatRoomInputState failed = state();
        failed.loadingAttachment = false;
        emit(failed);
    }
}

void OmbrixChatRoomInputCubit::setShareMediaFile(MediaFileEntity file) {
    OmbrixChatRoomInputState next = state();
    next.shareMediaFile = std::move(file);
    // Ends the loading begun by setShareFile(); its failure path lowers the flag itself.
    next.loadingAttachment = false;
    emit(next);
}

void OmbrixChatRoomInputCubit::setQuickForm(pb::chat::QuickForm form) {
    OmbrixChatRoomInputState next = state();
    next.quickForm = std::move(form);
    emit(next);
}

void OmbrixChatRoomInputCubit::addQuickMessage(const QString& quickMessage) {
    const QString current = text();
    // "Hi" plus "Thanks" becomes "Hi\nThanks"; an empty draft gets no leading line break.
    setText(current.isEmpty() ? quickMessage : current + QLatin1Char('\n') + quickMessage);
    if (m_focusRequest) {
        m_focusRequest();
    }
}

void OmbrixChatRoomInputCubit::report(std::exception_ptr error) {
    QString key = QStringLiteral("ombrix.message_not_sent");
    try {
        std::rethrow_exception(error);
    } catch (const ArgumentError& refused) {
        // The room's refusals carry the key of their message.
        key = refused.message();
        // Only a message with this prefix is taken as a translation key; other texts fall back to
        // the general one.
        if (!key.startsWith(QLatin1String("ombrix."))) {
            key = QStringLiteral("ombrix.message_not_sent");
        }
    } catch (...) {
    }
    if (m_sendFailed) {
        m_sendFailed(key);
    }
}

void OmbrixChatRoomInputCubit::sendMessage() {
    try {
        const QString message = text().trimmed();
        // A draft of blanks alone, with no form or file, sends nothing and stays in the input.
        if (message.isEmpty() && !state().quickForm && !state().shareMediaFile) {
            return;
        }
        std::vector<pb::chat::Attachment> attachments;
        if (state().quickForm) {
            pb::chat::Attachment attachment;
            attachment.set_content_type("quick_form");
            attachment.set_file_name(ombrixLocalized(state().quickForm->name()).toStdString());
            *attachment.mutable_form() = *state().quickForm;
            attachments.push_back(std::move(attachment));
        }
        // The room shows the entry before its first wait; the rest is not waited for.
        auto send = [](OmbrixChatRoomInputCubit* self, [[maybe_unused]] TaskScope::Guard guard,
                       Task<> task) -> Task<> {
            // The lambda captures nothing: its parameters live in the coroutine's frame, while
            // captures would be gone once sendMessage() returns.
            try {
                co_await std::move(task);
            } catch (...) {
                if (!self->isClosed()) {
                    self->report(std::current_exception());
                }
                // Reporting only informs the screen; the error still travels on to runDetached.
                throw;
            }
        };
        // The room takes the file, attachments and text by value, so the reset below cannot touch
        // the message on its way.
        runDetached(send(this, enterScope(),
                         m_room.sendMessage(state().shareMediaFile, std::move(attachments), message)),
                    QStringLiteral("Error while sending message."));
        clearInputField();
        emit(OmbrixChatRoomInputState{});
    } catch (const std::exception& error) {
        AppLog::error(QStringLiteral("Error while sending message."), error);
    }
}

Task<> OmbrixChatRoomInputCubit::sendAudioRecord(QString path) {
    // The voice bar is gone once it hands over its recording: nobody else removes the file.
    // The message sends, and a failed one is sent again, from the media store's own copy.
    const auto removeRecording = qScopeGuard([path] { QFile::remove(path); });
    try {
        MediaFileEntity file = co_await m_createMediaFile(path, MediaFileType::audio);
        if (isClosed()) {
            co_return;
        }
        // Unlike sendMessage(), this waits for the send, so a failure leaves the text and mode as
        // they were.
        co_await m_room.sendMessage(std::move(file));
        if (isClosed()) {
            co_return;
        }
        clearInputField();
        emit(OmbrixChatRoomInputState{});
    } catch (const std::exception& error) {
        AppLog::error(QStringLiteral("Error while sending audio record."), error);
        if (!isClosed()) {
            report(std::current_exception());
        }
    }
}

void OmbrixChatRoomInputCubit::clearInputField() {
    // A line break typed with the send key may arrive just after the send: for a short
    // while every text that reaches the input is removed again.
    setText(QStringLiteral("\n"));
    setText(QString());
    // The previous handler goes first, so quick repeated sends leave one connection. The timer
    // restarts too: a second send after 60 ms keeps discarding until 160 ms.
    QObject::disconnect(m_discard);
    m_discard = QObject::connect(&m_document, &QTextDocument::contentsChanged, [this] {
        // Clearing signals another change, and this check ends that recursion.
        if (!m_document.isEmpty()) {
            m_document.clear();
        }
    });
    m_discardTimer.start();
}

UnscopedTask<> OmbrixChatRoomInputCubit::close() {
    if (isClosed()) {
        co_return;
    }
    // An empty text is saved as well, which overwrites a stored draft that has since been sent.
    const QString unsent = text();
    m_discardTimer.stop();
    QObject::disconnect(m_discard);
    try {
        co_await saveUnsentMessageText(unsent);
    } catch (const std::exception& error) {
        AppLog::warn(QStringLiteral("Error while saving the unsent text"), error);
    }
    // Reached after a failed save too, since that error is only logged.
    co_await Cubit<OmbrixChatRoomInputState>::close();
}

} // namespace orvo
