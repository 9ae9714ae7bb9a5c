#pragma once

#include "database/entities/media_file_entity.h"
#include "features/ombrix/room/ombrix_chat_room_cubit.h"
#include "foundation/async/task.h"
#include "foundation/state/cubit.h"
#include "vcclient/proto/chat.pb.h"

#include <QTextDocument>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace orvo {

struct UserStoreEntry;

enum class OmbrixChatRoomInputMode { normal, record };

struct OmbrixChatRoomInputState {
    std::optional<MediaFileEntity> shareMediaFile;
    std::optional<::orvo_protobuf::chat::QuickForm> quickForm;
    OmbrixChatRoomInputMode mode = OmbrixChatRoomInputMode::normal;
    bool loadingAttachment = false;
    bool emojiVisible = false;

    bool operator==(const OmbrixChatRoomInputState& other) const {
        return shareMediaFile == other.shareMediaFile &&
               quickForm.has_value() == other.quickForm.has_value() &&
               (!quickForm || quickForm->SerializeAsString() == other.quickForm->SerializeAsString()) &&
               mode == other.mode && loadingAttachment == other.loadingAttachment &&
               emojiVisible == other.emojiVisible;
    }
};

// Makes a temporary attachment media file of a picked path (the media store's create).
using OmbrixCreateMediaFile = std::function<Task<MediaFileEntity>(QString path, MediaFileType type)>;

// The composer of one room: the text being written (kept per conversation as the unsent
// text), the file or quick form to send with it, the mode and the emoji panel flag.
class OmbrixChatRoomInputCubit : public Cubit<OmbrixChatRoomInputState> {
public:
    static constexpr int kDiscardMs = 100;

    OmbrixChatRoomInputCubit(OmbrixChatRoomCubit& room, OmbrixCreateMediaFile createMediaFile);
    ~OmbrixChatRoomInputCubit() override;

    QTextDocument& document() { return m_document; }
    QString text() const { return m_document.toPlainText(); }
    void setText(const QString& text) { m_document.setPlainText(text); }
    // The screen asks to be told when the input should take the focus, and of failed sends
    // (with the translation key of the toast).
    void setFocusRequest(std::function<void()> request) { m_focusRequest = std::move(request); }
    void setSendFailed(std::function<void(QString key)> report) { m_sendFailed = std::move(report); }

    Task<> load();
    Task<QString> restoreUnsentMessageText();
    Task<> saveUnsentMessageText(QString text);
    void toggleEmoji(std::optional<bool> value = std::nullopt);
    void resetQuickForm();
    void resetShareMediaFile();
    void setMode(OmbrixChatRoomInputMode mode);
    Task<> setShareFile(QString path);
    void setShareMediaFile(MediaFileEntity file);
    void setQuickForm(::orvo_protobuf::chat::QuickForm form);
    void addQuickMessage(const QString& text);
    // Hands the composed message to the room (which shows it at once) and clears the
    // composer; the send itself goes on without being waited for.
    void sendMessage();
    Task<> sendAudioRecord(QString path);

    UnscopedTask<> close() override;

private:
    void clearInputField();
    void report(std::exception_ptr error);
    UserStoreEntry unsentEntry() const;

    OmbrixChatRoomCubit& m_room;
    // The agent the unsent text belongs to, taken when the composer opens: the room may close
    // after the sign-out, when no user is signed in any more.
    std::optional<qint64> m_owner;
    OmbrixCreateMediaFile m_createMediaFile;
    QTextDocument m_document;
    QTimer m_discardTimer;
    QMetaObject::Connection m_discard;
    std::function<void()> m_focusRequest;
    std::function<void(QString)> m_sendFailed;
};

} // namespace orvo
