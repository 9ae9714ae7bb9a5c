#pragma once

#include "features/conversation/chat_room_cubit.h"
#include "features/conversation/chat_room_input_state.h"
#include "foundation/async/broadcast.h"
#include "foundation/async/completion.h"
#include "foundation/async/task.h"
#include "foundation/state/cubit.h"

#include <QMetaObject>
#include <QTextDocument>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>

namespace orvo {

class MediaFileManager;
struct UserStoreEntry;

// The composer of one open conversation: the text field's document, the quote, the
// person answered, the attached file, priority and acknowledgement of the next
// message, and the text typed but not sent (kept per conversation and user in the
// secure key-value store). `sendMessage` hands one message to the conversation's
// holder and clears the composer once the message is stored. Interface thread only.
class ChatRoomInputCubit : public Cubit<ChatRoomInputState> {
public:
    static constexpr std::chrono::milliseconds kInputDropAfterSend{100};

    // Throws ArgumentError without a media store.
    ChatRoomInputCubit(ChatRoomCubit& room, std::shared_ptr<MediaFileManager> media);
    ~ChatRoomInputCubit() override;

    // The text field's content; the composer bar edits this document.
    QTextDocument& document() { return m_document; }
    QString text() const { return m_document.toPlainText(); }
    void setText(const QString& text) { m_document.setPlainText(text); }
    // Asks the composer bar to take the keyboard focus.
    Broadcast<bool>& focusRequests() { return m_focusRequests; }
    // True for 100 ms after a hand-off: what reaches the field then is dropped.
    bool isDroppingInput() const { return m_dropTimer.isActive(); }

    // Puts the stored unsent text into the field.
    Task<> load();
    // The stored unsent text of this conversation, or the empty text.
    Task<QString> restoreUnsentMessageText();
    Task<> saveUnsentMessageText(QString text);
    // Saves the field's text as the unsent text; while the stored text is still being read, once
    // it is in the field, so that a draft is never overwritten by the field not yet filled.
    Task<> saveFieldText();
    // Saves the field's text (also an empty one) as the unsent text, then closes.
    UnscopedTask<> close() override;

    // The reply is typed next: the composer takes the focus.
    void setQuotedMessage(ChatMessageEntity message) {
        change({.quotedMessage = toOptional(std::move(message))});
        m_focusRequests.add(true);
    }
    void resetQuotedMessage() { change({.quotedMessage = Optional<ChatMessageEntity>()}); }
    void setRespondToContact(RespondToContact contact) {
        change({.respondToContact = toOptional(std::move(contact))});
    }
    void resetRespondToContact() { change({.respondToContact = Optional<RespondToContact>()}); }
    // Files of this size or larger are refused with the size alert.
    static constexpr qint64 kMaxShareFileSize = 20971520;
    // Makes a temporary attachment of a picked or dropped file. Too large a file shows the
    // size alert and completes once it is closed; a file that cannot be read or copied (a
    // folder, a broken link) shows an error toast and keeps the earlier attachment. The busy
    // flag is cleared either way.
    Task<> setShareFile(QString path);
    void setShareMediaFile(std::optional<MediaFileEntity> file) {
        change({.shareMediaFile = Optional<MediaFileEntity>(std::move(file)), .inputProcessing = false});
    }
    void resetShareMediaFile() { change({.shareMediaFile = Optional<MediaFileEntity>()}); }
    // The stored file with this id as it is stored now, or nothing when it is gone.
    Task<std::optional<MediaFileEntity>> storedFile(qint64 id);
    void setPriority(ChatMessagePriority priority) { change({.priority = priority}); }
    void setAcknowledge(bool acknowledge) { change({.acknowledge = acknowledge}); }
    void setMode(ChatRoomInputMode mode) { change({.mode = mode}); }
    void toggleEmoji(std::optional<bool> value = std::nullopt) {
        change({.emojiVisible = value.value_or(!state().emojiVisible)});
    }
    void setInputProcessing(bool processing) { change({.inputProcessing = processing}); }
    void setClearButtonVisibility(bool visible) { change({.clearButtonVisible = visible}); }
    // The clear button shows while the text ends in something other than a space or line feed.
    void onTextFieldChange(const QString& text, int lineCount);
    // Appends after a line feed, or becomes the text of an empty field; then asks for focus.
    void addQuickMessage(std::optional<QString> text);

    // Builds one message from the state and hands it to the conversation's holder.
    // Throws ChatRoomLimitExceededException (keeping everything) when it is too large.
    // While a send runs, a call without a payload or attachment does nothing, and one with
    // them waits for it to end. Answers whether a message was stored (and the composer
    // cleared).
    Task<bool> sendMessage(ChatRoomPayload payload = {},
                           std::optional<ChatMessageAttachmentParams> attachmentParams = std::nullopt);

private:
    void change(const ChatRoomInputState::Changes& changes) { emit(state().copyWith(changes)); }
    Task<std::optional<MediaFileEntity>> storeTemporaryAttachment(MediaFileEntity file);
    // `sent`: the field's text as the send took it; what was typed after it stays.
    void clearField(const QString& sent);
    void stopDropping();
    UserStoreEntry unsentEntry() const;

    ChatRoomCubit& m_room;
    std::shared_ptr<MediaFileManager> m_media;
    QTextDocument m_document;
    Broadcast<bool> m_focusRequests;
    QTimer m_dropTimer;
    QMetaObject::Connection m_dropping;
    // Completes when the send now running ends, however it ends.
    std::optional<Completion<>> m_sending;
    // Completes when the stored unsent text has been read into the field, or the read has ended.
    std::optional<Completion<>> m_loading;
};

} // namespace orvo
