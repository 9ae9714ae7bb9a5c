#pragma once

#include "features/ombrix/room/ombrix_call_actions.h"
#include "features/ombrix/room/ombrix_chat_room_cubit.h"
#include "features/ombrix/room/ombrix_chat_room_input_cubit.h"
#include "features/ombrix/room/ombrix_quick_messages_cubit.h"
#include "features/ombrix/room/widgets/ombrix_messages_model.h"
#include "features/ombrix/virtual_conversations_bloc.h"
#include "ui/navigation/navigator.h"

#include <QWidget>

#include <functional>
#include <set>

class QLabel;
class QListView;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace orvo {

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
    std::function<QCoro::Task<std::optional<QString>>()> pickFile;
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
    QWidget* banner() const { return m_banner; }
    QPushButton* takeoverButton() const { return m_takeover; }
    QPushButton* statusButton() const { return m_statusButton; }
    QPushButton* assigneeButton() const { return m_assigneeButton; }
    QListView* messageList() const { return m_list; }
    OmbrixMessagesModel* messagesModel() const { return m_model; }
    QLabel* placeholder() const { return m_placeholder; }
    QWidget* composer() const { return m_composer; }
    QPlainTextEdit* input() const { return m_input; }
    QToolButton* sendButton() const { return m_send; }
    QToolButton* quickMessagesButton() const { return m_qm; }
    QToolButton* emojiButton() const { return m_emoji; }
    QToolButton* attachButton() const { return m_attach; }
    QLabel* shareStrip() const { return m_share; }
    QLabel* bodyStatus() const { return m_bodyStatus; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void render(const OmbrixChatRoomState& state);
    void renderComposer(const OmbrixChatRoomInputState& state);
    void layoutBanner();
    void reportVisible();
    void handleSend();
    void handleStatusPressed();
    void handleAssigneePressed();
    void handleFailedPressed(quint64 localKey);
    QCoro::Task<> statusFlow();
    QCoro::Task<> assigneeFlow();
    QCoro::Task<> quickMessagesFlow();
    QCoro::Task<> attachFlow();
    QCoro::Task<> failedFlow(quint64 localKey);
    QCoro::Task<> takeover();
    // Runs a room request; a failure becomes an error toast.
    QCoro::Task<> handled(std::function<QCoro::Task<>()> request);
    const ::orvo_protobuf::chat::Participant* patient() const;

    OmbrixChatRoomContext m_context;
    QString m_currentUserId;
    QLabel* m_title = nullptr;
    QLabel* m_avatar = nullptr;
    QToolButton* m_video = nullptr;
    QToolButton* m_voice = nullptr;
    QToolButton* m_emr = nullptr;
    QToolButton* m_close = nullptr;
    QWidget* m_banner = nullptr;
    QPushButton* m_takeover = nullptr;
    QStackedWidget* m_body = nullptr;
    QLabel* m_bodyStatus = nullptr;
    QPushButton* m_statusButton = nullptr;
    QPushButton* m_assigneeButton = nullptr;
    QWidget* m_bannerSpace = nullptr;
    QListView* m_list = nullptr;
    OmbrixMessagesModel* m_model = nullptr;
    QStackedWidget* m_bottom = nullptr;
    QLabel* m_placeholder = nullptr;
    QWidget* m_composer = nullptr;
    QLabel* m_share = nullptr;
    QToolButton* m_shareRemove = nullptr;
    QPlainTextEdit* m_input = nullptr;
    QToolButton* m_emoji = nullptr;
    QToolButton* m_qm = nullptr;
    QToolButton* m_attach = nullptr;
    QToolButton* m_send = nullptr;
    QLabel* m_busy = nullptr;
    std::set<quint32> m_reportedRead;
    bool m_stickToNewest = true;
    bool m_reportQueued = false;
    Subscription m_roomSubscription;
    Subscription m_inputSubscription;
    Subscription m_inboxSubscription;
    Subscription m_callSubscription;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace orvo
