#pragma once

#include "features/app_services/gallery_picker_mixin.h"
#include "features/audio/audio_recorder_view_state.h"
#include "features/conversation/attachment_preview_cubit.h"
#include "features/conversation/voice_message_file.h"
#include "features/ombrix/room/ombrix_booking_cubit.h"
#include "features/ombrix/room/ombrix_call_actions.h"
#include "features/ombrix/room/ombrix_chat_room_cubit.h"
#include "features/ombrix/room/ombrix_chat_room_input_cubit.h"
#include "features/ombrix/room/ombrix_faq_sheet.h"
#include "features/ombrix/room/ombrix_quick_messages_cubit.h"
#include "features/ombrix/room/ombrix_room_content_cubit.h"
#include "features/ombrix/room/widgets/ombrix_messages_model.h"
#include "features/ombrix/virtual_conversations_bloc.h"
#include "ui/navigation/navigator.h"
#include "ui/sheets/choice_sheets.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <set>

class QLabel;
class QListView;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace orvo {

class ClampedLabel;
class DropdownLikeButton;

class ChatMessageVoice;
class ConversationEmojiPanel;
class ConversationShareMediaFile;
class ConversationShareQuickForm;
class ConversationVoiceMessageBar;
class HunspellSpellCheckHost;
class OrvoSpellCheckService;
class OrvoTextField;

// What a room screen is built with: its two holders, the session, the inbox (for the
// selected chat widget), the quick messages, the route stack and the room's close.
struct OmbrixChatRoomContext {
    OmbrixChatRoomCubit* room = nullptr;
    OmbrixChatRoomInputCubit* input = nullptr;
    OmbrixAuthCubit* auth = nullptr;
    VirtualConversationsBloc* inbox = nullptr;
    OmbrixQuickMessagesCubit* quickMessages = nullptr;
    Navigator* navigator = nullptr;
    // Null: the room offers no calls.
    OmbrixCallActions* calls = nullptr;
    std::function<void()> closeConversation;
    // The system's file dialog for one file (a path, or nothing when cancelled).
    std::function<Task<std::optional<QString>>()> pickFile;
    // The pictures of the composer's photos choice and the security policy's block of them.
    GalleryPickerMixin::Seams gallery;
    // The user's stored files as a picker (the chosen file as stored now, or nothing).
    std::function<Task<std::optional<MediaFileEntity>>(Navigator&)> pickStoredFile;
    // The FAQs and thumbnails of the bubbles, and the user's media store (inline voice
    // attachments, previews of files known by their address).
    OmbrixRoomContentCubit* content = nullptr;
    FetchVoiceFile voiceFiles;
    MakeAttachmentPreview attachmentPreview;
    // The appointment behind a booked button, asked for each time its dialog opens.
    OmbrixBookingCubit::FetchBooking fetchBooking;
    // What each voice recording of the composer records with (a new input each time).
    std::function<AudioRecorderViewHooks()> recorderHooks;
    // What inline voice attachments play on.
    VoicePlayer* voicePlayer = &VoicePlayer::shared();
    // The conversation's capture (PNG, page colour as ARGB) stored and sent to the EMR's
    // patient search; and whether the EMR integration and a cloud store are on.
    std::function<Task<>(Navigator&, QList<QByteArray> pngs, quint32 background)> uploadToEmr;
    std::function<Task<bool>()> emrUploadAvailable;
};

// The screen of one open conversation: the patient's name with the call and close actions,
// the take-over banner, the status and assignment row, the messages and the composer, or
// the text saying why the agent cannot reply. It renders the holders and hands every
// choice to them.
class OmbrixChatRoom : public QWidget {
public:
    // Throws StateError without a service session (the room needs the agent's user id).
    explicit OmbrixChatRoom(OmbrixChatRoomContext context, QWidget* parent = nullptr);
    ~OmbrixChatRoom() override;

    // The controls, for the screen's tests.
    QLabel* titleLabel() const { return m_title; }
    QToolButton* videoButton() const { return m_video; }
    QToolButton* voiceButton() const { return m_voice; }
    QToolButton* closeButton() const { return m_close; }
    QToolButton* emrButton() const { return m_emr; }
    QWidget* banner() const { return m_banner; }
    QPushButton* takeoverButton() const { return m_takeover; }
    DropdownLikeButton* statusButton() const { return m_statusButton; }
    QLabel* statusLabel() const { return m_statusLabel; }
    DropdownLikeButton* assigneeButton() const { return m_assigneeButton; }
    ClampedLabel* assigneeLabel() const { return m_assigneeLabel; }
    QListView* messageList() const { return m_list; }
    OmbrixMessagesModel* messagesModel() const { return m_model; }
    QLabel* placeholder() const { return m_placeholder; }
    QWidget* composer() const { return m_composer; }
    OrvoTextField* input() const { return m_input; }
    ConversationEmojiPanel* emojiPanel() const { return m_emojiPanel; }
    QToolButton* sendButton() const { return m_send; }
    QToolButton* quickMessagesButton() const { return m_qm; }
    QToolButton* emojiButton() const { return m_emoji; }
    QToolButton* attachButton() const { return m_attach; }
    QToolButton* recordButton() const { return m_record; }
    // The voice bar while the composer records, else null.
    ConversationVoiceMessageBar* voiceBar() const;
    // The inline player of a voice attachment once it was drawn or pressed, else null.
    ChatMessageVoice* inlineVoice(const QString& playerId) const;
    // The strips of the file and of the quick form the next message carries.
    ConversationShareMediaFile* shareFileStrip() const { return m_shareFile; }
    ConversationShareQuickForm* shareFormStrip() const { return m_shareForm; }
    QLabel* bodyStatus() const { return m_bodyStatus; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void render(const OmbrixChatRoomState& state);
    // The call buttons: they follow the inbox's selected widget and the calls too, which change
    // far more often than the room and must not rebuild its rows.
    void renderCallButtons(const OmbrixChatRoomState& state);
    void renderComposer(const OmbrixChatRoomInputState& state);
    // The composer, the voice bar or the placeholder, by the room's and the composer's state.
    void renderBottom();
    void dropVoiceBar();
    void sendVoiceRecord(const QString& path);
    void layoutBanner();
    void reportVisible();
    void handleSend();
    void handleStatusPressed();
    void handleAssigneePressed();
    void handleFailedPressed(quint64 localKey);
    // A press on a part of a bubble's block: true when a part took it.
    bool handlePartPressed(const QModelIndex& index, QPoint position);
    Task<> openFileAttachment(::orvo_protobuf::chat::Attachment attachment);
    Task<> showUnsupportedAttachment();
    ChatMessageVoice* voiceFor(const QString& playerId, const QString& url);
    Task<> statusFlow();
    Task<> assigneeFlow();
    Task<> quickMessagesFlow();
    Task<> attachFlow();
    // What the chosen source gives goes to the composer; false when the focus stays away.
    Task<bool> attachFrom(AddAttachmentSheetOption option);
    Task<> previewQuickForm();
    Task<> failedFlow(quint64 localKey);
    Task<> takeover();
    Task<> uploadConversationToEmr();
    // Every row of the list, top to bottom, as PNG parts (renderListRows).
    QList<QByteArray> renderAllRows(const QColor& background) const;
    // Runs a room request; a failure becomes an error toast.
    Task<> handled(std::function<Task<>()> request);
    const ::orvo_protobuf::chat::Participant* patient() const;

    OmbrixChatRoomContext m_context;
    QString m_currentUserId;
    QLabel* m_title = nullptr;
    QLabel* m_avatar = nullptr;
    QToolButton* m_video = nullptr;
    QToolButton* m_voice = nullptr;
    QColor m_voiceColor; // the colour the voice icon was last drawn in
    QToolButton* m_emr = nullptr;
    QToolButton* m_close = nullptr;
    QWidget* m_banner = nullptr;
    QPushButton* m_takeover = nullptr;
    QStackedWidget* m_body = nullptr;
    QLabel* m_bodyStatus = nullptr;
    DropdownLikeButton* m_statusButton = nullptr;
    QLabel* m_statusLabel = nullptr;
    DropdownLikeButton* m_assigneeButton = nullptr;
    ClampedLabel* m_assigneeLabel = nullptr;
    QWidget* m_bannerSpace = nullptr;
    QListView* m_list = nullptr;
    OmbrixMessagesModel* m_model = nullptr;
    QStackedWidget* m_bottom = nullptr;
    QLabel* m_placeholder = nullptr;
    QWidget* m_composer = nullptr;
    ConversationShareMediaFile* m_shareFile = nullptr;
    ConversationShareQuickForm* m_shareForm = nullptr;
    std::unique_ptr<GalleryPickerMixin> m_gallery;
    OrvoTextField* m_input = nullptr;
    ConversationEmojiPanel* m_emojiPanel = nullptr;
    std::unique_ptr<HunspellSpellCheckHost> m_spellHost;
    std::unique_ptr<OrvoSpellCheckService> m_spellCheck;
    QToolButton* m_emoji = nullptr;
    QToolButton* m_qm = nullptr;
    QToolButton* m_attach = nullptr;
    QToolButton* m_send = nullptr;
    QToolButton* m_record = nullptr;
    QPointer<ConversationVoiceMessageBar> m_voiceBar;
    QLabel* m_busy = nullptr;
    std::set<quint32> m_reportedRead;
    bool m_stickToNewest = true;
    bool m_reportQueued = false;
    Subscription m_roomSubscription;
    Subscription m_inputSubscription;
    Subscription m_inboxSubscription;
    Subscription m_contentSubscription;
    Subscription m_callsSubscription;
    std::map<QString, std::unique_ptr<ChatMessageVoice>> m_voices;
};

} // namespace orvo
