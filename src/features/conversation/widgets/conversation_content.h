#pragma once

#include "database/entities/chat_message_with_attachment.h"
#include "domain/chat/respond_to_contact.h"
#include "features/conversation/chat_room_state.h"
#include "features/conversation/voice_message_file.h"
#include "foundation/async/completion.h"
#include "foundation/async/subscription.h"
#include "foundation/async/task.h"
#include "foundation/lifecycle/desktop_event.h"

#include <QHash>
#include <QMargins>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QStackedLayout;

class QVariantAnimation;

namespace orvo {

class ChatRoomCubit;
class ConversationListView;
class ConversationMessageModel;
class InAppLockoutCubit;
class VoicePlayer;
class Navigator;
class UserSettingsCubit;
class WindowFocusService;

// What the options of a message are asked for with: a long press, or a secondary tap
// carrying the text selected in the bubble.
struct MessageOptionsRequest {
    ChatMessageEntity message;
    bool isSent = false;
    std::optional<QString> selectedText;
};

// The screen's actions the body runs. An absent action is not offered.
struct ConversationContentActions {
    std::function<void()> sayHi;
    std::function<void(const ChatMessageEntity&)> quote;
    std::function<void(const ChatMessageEntity&)> recall;
    // Absent: the room acknowledges the message itself.
    std::function<void(const ChatMessageEntity&)> acknowledge;
    std::function<void(const RespondToContact&)> respondContact;
    std::function<void(const std::vector<ChatMessageEntity>&)> printMessages;
    // The options of a message (filled by the message options).
    std::function<void(const MessageOptionsRequest&)> showOptions;
    // A press on a row while messages are being selected: true when the selection took it.
    std::function<bool(const ChatMessageEntity&)> selectionPress;
    // A phone number in a text was pressed (the assisted call).
    std::function<void(const QString& number)> phoneNumberPressed;
    // Opens a link the bubble allowed (http, https, mailto). Absent: the desktop opens it.
    std::function<void(const QUrl&)> openLink;
    // Files dropped onto the list: the first one's path, as given (the composer attaches it).
    std::function<void(const QString& path)> fileDropped;
    // A bubble's file row was pressed.
    std::function<void(const MediaFileEntity&)> openAttachment;
    // Opens the system's map at a shared place. Absent: the desktop opens the address.
    std::function<void(const QUrl&)> openMap;
    // The failure placeholder's way back to the conversation list.
    std::function<void()> backToChats;
};

struct ConversationContentOptions {
    QMargins insets;
    // The on-call name the empty conversation greets; absent, an on-call group counterpart's
    // formatted name.
    std::optional<QString> onCallName;
    ConversationContentActions actions;
    // Where the failed-message sheet and its confirmation open; without one a failed
    // message's status press goes to `showOptions`.
    Navigator* navigator = nullptr;
    // Where voice messages fetch their files (the signed-in user's media store).
    FetchVoiceFile voiceFiles;
    // The player voice messages play on; none: the process-wide one.
    VoicePlayer* voicePlayer = nullptr;
};

// Whether a received row counts as seen: more than 30 % of it visible, or more than 1 %
// of a text longer than 2,000 characters.
bool isMessageSeen(double visibleFraction, qsizetype textLength);

// The body of the conversation screen between the app bar and the composer: the
// loading indicator, the placeholders or the message list; read receipts for received
// messages as they become visible (never while the window is unfocused, the in-app lock
// holds, a programmatic scroll runs, or for own messages); opening at the scroll target
// or the oldest unread message; scrolling to a message; the options hook.
class ConversationContent : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kOpenScrollDelay{300};
    static constexpr std::chrono::milliseconds kScrollDuration{300};
    // The rows an empty list shows first.
    static constexpr int kFirstRows = 20;

    ConversationContent(ChatRoomCubit& room, UserSettingsCubit& userSettings, WindowFocusService& focus,
                        InAppLockoutCubit& lockout, ConversationContentOptions options = {},
                        QWidget* parent = nullptr);
    ~ConversationContent() override;

    // Scrolls the list so the message stands at the top of the view (loading the list
    // back to it when needed), blocking read receipts meanwhile; optionally highlights it.
    Task<> scrollToMessage(QString uuid, std::chrono::milliseconds duration = kScrollDuration,
                           bool highlight = true);
    Task<> scrollToUnreadMessage();
    // Brings the newest message into view (after every send). The message just sent
    // arrives after the call, so the scroll runs to the newest end as it is at each step.
    void scrollToBegin();
    bool scrollingToBegin() const { return !m_beginScroll.isNull(); }

    ConversationListView* listView() const { return m_list; }
    // Read receipts sent and not yet stored and answered.
    int readsInFlight() const { return *m_readsInFlight; }
    ConversationMessageModel* model() const { return m_model; }

    // Whether one of the body's dialogs (the message options) is open: when the application
    // turns inactive meanwhile, the dialog on top goes.
    void setDialogShown(bool shown) { m_dialogShown = shown; }
    bool dialogShown() const { return m_dialogShown; }

    // Which view the body shows.
    enum class Body { progress, failure, sayHi, onCallSayHi, list };
    Body body() const { return m_body; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void render(const ChatRoomState& state);
    void showBody(Body body, const ChatRoomState& state);
    std::optional<QString> onCallNameOf(const ChatRoomState& state) const;
    void onMessagesApplied();
    void onFocusChanged(bool active);
    void onLockoutStatus(int status);
    void onLifecycle(AppLifecycleState state);
    void checkVisibleRows();
    void maybeLoadNextPage();
    Task<> openAtTarget(bool hasMessages);
    void endOpening();
    Task<> waitForRows();
    void computeEventTexts(const QStringList& uuids);
    void loadQuotes(const QStringList& uuids);
    void applyStyle();
    void checkAway(const ChatRoomState& state);
    void handleOptions(const ChatMessageEntity& message, std::optional<QString> selectedText);
    Task<> handleFailedStatus(ChatMessageEntity message);
    void acknowledge(const ChatMessageEntity& message);
    Task<> scrollToIndex(int index, std::chrono::milliseconds duration, bool highlight);

    ChatRoomCubit& m_room;
    UserSettingsCubit& m_userSettings;
    WindowFocusService& m_focus;
    InAppLockoutCubit& m_lockout;
    ConversationContentOptions m_options;

    QStackedLayout* m_stack = nullptr;
    QWidget* m_progress = nullptr;
    QWidget* m_failure = nullptr;
    QWidget* m_sayHi = nullptr;
    ConversationListView* m_list = nullptr;
    ConversationMessageModel* m_model = nullptr;
    Body m_body = Body::progress;

    Subscription m_roomSubscription;
    Subscription m_settingsSubscription;
    Subscription m_lockoutSubscription;
    Subscription m_lifecycleSubscription;
    bool m_dialogShown = false;
    std::optional<ChatRoomState> m_rendered;
    std::optional<ChatMessageEntity> m_initialTarget;
    bool m_opened = false;
    bool m_awayChecked = false;
    QPointer<QVariantAnimation> m_beginScroll;
    std::optional<QString> m_lastScrollTarget;
    std::optional<Completion<>> m_unfocused;
    std::optional<QString> m_unfocusedAnchor;
    std::optional<Completion<>> m_lockoutBlock;
    // Held from creation until the opening scroll has placed the list.
    std::optional<Completion<>> m_openingBlock;
    // Asked once per message: the row's read time arrives later.
    QSet<QString> m_readRequested;
    QSet<QString> m_eventTextsAsked;
    // Quoting rows by uuid and the payload text their quote was asked for.
    QHash<QString, QString> m_quotesAsked;
    std::shared_ptr<int> m_readsInFlight = std::make_shared<int>(0);
};

} // namespace orvo
