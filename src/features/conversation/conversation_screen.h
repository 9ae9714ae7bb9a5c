#pragma once

#include "database/app/app_user_entity.h"
#include "database/entities/chat_message_with_attachment.h"
#include "database/entities/conversation_view.h"
#include "domain/chat/respond_to_contact.h"
#include "domain/settings/contacts_name_order.h"
#include "features/audio/audio_capture.h"
#include "features/audio/audio_recorder_view_state.h"
#include "features/chat_list/chats_provider.h"
#include "features/chat_list/new_chat_cubit.h"
#include "features/conversation/attachment_preview_cubit.h"
#include "features/conversation/chat_room_cubit.h"
#include "features/conversation/chat_room_input_state.h"
#include "features/conversation/chat_room_selection_cubit.h"
#include "features/conversation/chat_room_state.h"
#include "features/conversation/message_options.h"
#include "features/conversation/voice_message_file.h"
#include "foundation/async/subscription.h"
#include "foundation/async/task.h"
#include "ui/navigation/navigator.h"
#include "ui/sheets/choice_sheets.h"

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

class QLabel;

namespace orvo {

class SlideSwitcher;

class AppConfigCubit;
class BroadcastBanner;
class ChatRoomCubit;
class ChatRoomInputCubit;
class ChatsCubit;
class ConversationAppBarByContact;
class ConversationAttachmentStateMixin;
class ConversationBottomBar;
class ConversationContent;
class ConversationUnreadBanner;
class ConversationSelectionBar;
class ConversationVoiceMessageBar;
class FailedMessagesPopup;
struct MessageOptionsRequest;
class InAppLockoutCubit;
class Navigator;
class NewChatCubit;
class SettingsSoundCubit;
class UserSettingsCubit;
class VideoCallCubit;
class WindowFocusService;

// The bar and the content a conversation without recipients shows instead of its own.
struct NewChatViews {
    QWidget* appBar = nullptr;
    QWidget* content = nullptr;
};

// What a printout of the conversation is made from: the conversation and its name as the
// user reads it, the messages in the order to print, and whose names in which order.
struct ConversationPrintRequest {
    ConversationEntity conversation;
    QString name;
    std::vector<ChatMessageItem> messages;
    ContactsNameOrder nameOrder = ContactsNameOrder::firstNameLastName;
    std::int64_t userId = 0;
};

// What an open conversation is built from; all of it outlives the conversation.
struct ConversationDependencies {
    ChatsProvider& chats;
    SettingsSoundCubit& sounds;
    UserSettingsCubit& userSettings;
    WindowFocusService& focus;
    InAppLockoutCubit& lockout;
    // Where the screen's dialogs open.
    Navigator& navigator;
    // Closes the conversation when it is shown on a route of its own; absent, it is the
    // chat tab's opened conversation and closing clears that.
    std::function<void()> close = {};
    // The feature checks (the video-call button); without them it never shows.
    AppConfigCubit* appConfig = nullptr;
    // The application's video call and the opening of an outgoing one; without them the
    // video-call button never shows.
    VideoCallCubit* videoCall = nullptr;
    std::function<void(const IndividualEntity&)> startVideoCall = {};
    // What the call options need from the security settings and the calls.
    VoiceCallOptionsHooks voiceCalls = {};
    // Lays out and shows a printout of the given messages; absent, printing is not offered.
    std::function<Task<>(ConversationPrintRequest)> printMessages = {};
    // Opens the forward screen for the selection and completes when it has closed.
    std::function<Task<>(Navigator&, ChatRoomSelectionCubit&, std::vector<IndividualEntity> contacts,
                         std::vector<ChatMessageEntity> messages)>
        forwardScreen = {};
    // The system's file-open dialog of the attachment menu.
    std::function<Task<std::optional<QString>>(Navigator&)> pickLocalFile = {};
    // Builds the recipient choice of a conversation not started yet (the member picker
    // lives above this layer); `close` closes the conversation.
    std::function<NewChatViews(NewChatCubit&, ChatRoomInputCubit&, std::function<void()> close)>
        newChatViews = {};
    // Opens the details of the conversation over the screen and completes with what the
    // user chose there.
    std::function<Task<std::optional<ConversationDetailsResult>>(Navigator&, ChatRoomCubit&)> openDetails =
        {};
    // Makes a document of the conversation's capture (PNG bytes, the page colour as ARGB)
    // and uploads it to the EMR (a choice of the details); completes when that has ended.
    std::function<Task<>(Navigator&, QList<QByteArray> pngs, quint32 background)> uploadToEmr = {};
    // A new microphone input for each voice recording; without it the record mode only
    // logs that it cannot record and goes back to the text composer.
    std::function<std::unique_ptr<AudioCapture>()> audioCapture = {};
    // The recorded time of a voice recording runs this many times as fast (tests).
    double recordingClockRate = 1.0;
    // The conversation list's holder: the lookups of a new conversation's counterpart.
    ChatsCubit* chatList = nullptr;

    // What reaches the signed-in user's media store and the chat engine, filled by the
    // composition (connectConversationStores): the composer's holder over the room, the
    // selection's holder, the voice bubbles' files, the attachment preview's holder, and the
    // store that keeps the voice recordings (the screen adds the capture, the focus and the
    // interruptions). The provider throws StateError without the two holders.
    std::function<std::unique_ptr<ChatRoomInputCubit>(ChatRoomCubit&)> makeComposer = {};
    std::function<std::unique_ptr<ChatRoomSelectionCubit>()> makeSelection = {};
    FetchVoiceFile voiceFiles = {};
    MakeAttachmentPreview attachmentPreview = {};
    std::function<AudioRecorderViewHooks()> recorderHooks = {};
};

// One open conversation: the app bar, the message list and the composer over the
// conversation's holders, and the screen's actions on them.
class ConversationScreen : public QWidget {
    Q_OBJECT
public:
    ConversationScreen(ChatRoomCubit& room, ChatRoomInputCubit& input, ChatRoomSelectionCubit& selection,
                       const ConversationDependencies& deps, QWidget* parent = nullptr);
    ~ConversationScreen() override;

    ConversationContent* content() const { return m_content; }
    ConversationBottomBar* bottomBar() const { return m_bottomBar; }
    ConversationAppBarByContact* appBar() const { return m_appBar; }
    ConversationSelectionBar* selectionBar() const { return m_selectionBar; }
    FailedMessagesPopup* failedMessages() const { return m_failed; }
    BroadcastBanner* broadcastBanner() const { return m_broadcast; }
    ConversationUnreadBanner* unreadBanner() const { return m_unread; }

    // The options of a message: its status log read, then the menu; the chosen option is
    // carried out once the menu closed.
    Task<> showMessageOptions(MessageOptionsRequest request);
    void handleMessageOption(const ChatMessageEntity& message, ChatMessageOption option,
                             const std::optional<QString>& selectedText);
    // The selection bar's press: delete after a question, or the forward screen; the
    // selection ends either way.
    Task<> handleSelectionAction();
    Task<> handleReloadFailedMessages();
    // The quick-message list; the chosen text goes into the composer.
    Task<> openQuickMessages();
    QLabel* title() const;
    ConversationAttachmentStateMixin& attachments() const { return *m_attachments; }
    // The recipient choice of a conversation not started yet; the first send creates the
    // conversation from it.
    void setNewChat(NewChatCubit& newChat);
    QWidget* newChatBar() const { return m_newChatBar; }
    QWidget* newChatContent() const { return m_newChatContent; }
    // The details over the screen, then what was chosen there.
    Task<> openDetails();
    // The printout of every stored message, behind the progress modal; of some messages.
    Task<> printConversation();
    Task<> printMessages(std::vector<ChatMessageEntity> messages);
    // The capture of the listed messages as a document for the EMR.
    Task<> uploadConversationToEmr();
    // The conversation's name in the display order: its view row's, else the counterpart's.
    static Task<QString> printedName(ChatRoomCubit& room);

    // The send road: the large-group question, the creation of a conversation not yet
    // stored, then the composer's hand-off; the list then shows the newest message.
    Task<> sendMessage(ChatRoomPayload payload = {},
                       std::optional<ChatMessageAttachmentParams> attachmentParams = std::nullopt);
    Task<> sendSayHi();
    // The voice bar's two ends: back to the text composer, and the recording sent as a
    // voice message with the composer's text and quote. Answers whether it was stored;
    // when not, the bar keeps the recording.
    void switchInputToNormalMode();
    Task<bool> sendAudioRecord(const QString& path, std::chrono::microseconds duration);
    // The voice bar while the composer records, else null.
    ConversationVoiceMessageBar* voiceBar() const;
    // The location choice: the share-location sheet, then the chosen place as a message.
    Task<> shareLocation();
    void closeConversation();

private:
    void render(const ChatRoomState& state);
    void renderMode(const ChatRoomInputState& state);
    bool showVoiceBar();
    void dropVoiceBar();
    enum class SendOutcome { sent, notSent, tooLarge };
    Task<SendOutcome> sendRoad(ChatRoomPayload payload,
                               std::optional<ChatMessageAttachmentParams> attachmentParams);
    Task<bool> askLargeGroup();
    Task<bool> createConversation();
    Task<ContactEntity> newChatCounterpart();
    void creationFailed();
    void handleQuoteMessage(const ChatMessageEntity& message);
    void handleRespondContact(const RespondToContact& contact);
    void handleAcknowledgePressed(const ChatMessageEntity& message);
    Task<> handleMessageRecalled(ChatMessageEntity message);
    void unarchiveConversation();
    void handleCancelSelection();
    void startSelection(MessageSelectionAction action, const ChatMessageEntity& message);
    bool handleSelectionPress(const ChatMessageEntity& message);
    void renderSelection(const ChatRoomSelectionState& state);
    // The list's check boxes follow the composer's mode and the selection.
    void renderSelectionMarks();
    static bool isSelectable(MessageSelectionAction action, const ChatMessageEntity& message);
    void copyMessageInfo(const ChatMessageEntity& message);
    void showCopiedToast();
    void showCallOptions(const IndividualEntity& contact);

    ChatRoomCubit& m_room;
    ChatRoomInputCubit& m_input;
    ChatRoomSelectionCubit& m_selection;
    ChatsProvider& m_chats;
    UserSettingsCubit& m_userSettings;
    decltype(ConversationDependencies::printMessages) m_printMessages;
    decltype(ConversationDependencies::forwardScreen) m_forwardScreen;
    Navigator& m_navigator;
    std::function<void()> m_close;
    decltype(ConversationDependencies::newChatViews) m_newChatViews;
    decltype(ConversationDependencies::openDetails) m_openDetails;
    decltype(ConversationDependencies::uploadToEmr) m_uploadToEmr;
    NewChatCubit* m_newChat = nullptr;
    ChatsCubit* m_chatList = nullptr;
    QWidget* m_newChatBar = nullptr;
    QWidget* m_newChatContent = nullptr;
    bool m_detailsOpen = false;
    // Set while a send creates the conversation it goes to.
    bool m_creatingConversation = false;
    RoutePtr m_detailsRoute;
    VoiceCallOptionsHooks m_voiceCalls;
    std::unique_ptr<ConversationAttachmentStateMixin> m_attachments;
    ConversationAppBarByContact* m_appBar;
    ConversationContent* m_content;
    // Holds the bars' switcher under its top line.
    QWidget* m_bottomFrame;
    SlideSwitcher* m_bottom;
    ConversationBottomBar* m_bottomBar;
    ConversationSelectionBar* m_selectionBar;
    // Made each time the composer enters the record mode, gone when it leaves.
    QPointer<ConversationVoiceMessageBar> m_voiceBar;
    // The voice bar stays, hidden, while the text composer is shown to shorten what goes
    // with its recording; the voice button brings it back.
    bool m_keepVoiceBar = false;
    std::function<std::unique_ptr<AudioCapture>()> m_audioCapture;
    WindowFocusService& m_focus;
    InAppLockoutCubit& m_lockout;
    VideoCallCubit* m_videoCall;
    std::function<AudioRecorderViewHooks()> m_recorderHooks;
    MakeAttachmentPreview m_attachmentPreview;
    double m_recordingClockRate;
    FailedMessagesPopup* m_failed;
    BroadcastBanner* m_broadcast;
    ConversationUnreadBanner* m_unread;
    Subscription m_selectionSubscription;
    Subscription m_roomSubscription;
    Subscription m_inputSubscription;
};

// The holders of one open conversation (its room and composer) and its screen. Opening
// another conversation replaces the whole provider; the holders' close (the composer saves
// its unsent text) runs on after the provider is gone, tracked by the ChatsProvider.
class ConversationProvider : public QWidget {
    Q_OBJECT
public:
    // Throws StateError without a signed-in user.
    ConversationProvider(OpenedConversation opened, AppUserEntity user, const ConversationDependencies& deps,
                         QWidget* parent = nullptr);
    ~ConversationProvider() override;

    const QString& uuid() const { return m_opened.conversation.uuid; }
    // The same conversation opened again: a new scroll target reloads from it, a new
    // file goes to the composer.
    void update(const OpenedConversation& opened);

    ChatRoomCubit& room() const { return *m_room; }
    ChatRoomInputCubit& input() const { return *m_input; }
    ChatRoomSelectionCubit& selection() const { return *m_selection; }
    NewChatCubit& newChat() const { return *m_newChat; }
    ConversationScreen* screen() const { return m_screen; }

private:
    void dropHandedOverFile();

    OpenedConversation m_opened;
    ChatsProvider& m_chats;
    std::unique_ptr<ChatRoomCubit> m_room;
    std::unique_ptr<ChatRoomInputCubit> m_input;
    std::unique_ptr<ChatRoomSelectionCubit> m_selection;
    std::unique_ptr<NewChatCubit> m_newChat;
    QPointer<ConversationScreen> m_screen;
};

} // namespace orvo
