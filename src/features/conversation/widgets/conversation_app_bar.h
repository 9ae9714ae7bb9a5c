#pragma once

#include "features/conversation/chat_room_input_state.h"
#include "features/conversation/chat_room_state.h"
#include "foundation/async/subscription.h"

#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QSpacerItem;
class QToolButton;

namespace orvo {

class AppConfigCubit;
class AppLabeledAvatar;
class ChatRoomCubit;
class ChatRoomInputCubit;
class OrvoCloseButton;
class VideoCallCubit;

// Which of the mode-dependent controls the bar shows: "cta.cancel" while messages are
// selected; otherwise the call buttons, only for an individual who is not a direct
// contact in a conversation that takes messages (not archived, deleted or self).
struct ConversationAppBarControls {
    bool cancel = false;
    bool calls = false;
    bool operator==(const ConversationAppBarControls&) const = default;
};
ConversationAppBarControls conversationAppBarControls(const ChatRoomState& state, ChatRoomInputMode mode);

// The bar's layout: the avatar and up to three lines of text (a tap on either runs the
// title action), then the actions at the right end, over a divider line.
class ConversationAppBar : public QWidget {
    Q_OBJECT
public:
    explicit ConversationAppBar(QWidget* parent = nullptr);

    AppLabeledAvatar* avatar() const { return m_avatar; }
    QLabel* title() const { return m_title; }
    QLabel* subjectLine() const { return m_subject; }
    QLabel* subtitle() const { return m_subtitle; }
    QHBoxLayout* actions() const { return m_actions; }
    void setOnTitlePressed(std::function<void()> action) { m_onTitlePressed = std::move(action); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    AppLabeledAvatar* m_avatar;
    QWidget* m_titleArea;
    QLabel* m_title;
    QLabel* m_subject;
    QLabel* m_subtitle;
    QHBoxLayout* m_actions;
    std::function<void()> m_onTitlePressed;
};

// What the bar's controls run; the screen owns them.
struct ConversationAppBarActions {
    std::function<void()> cancelSelection;
    std::function<void()> close;
    std::function<void()> print;
    std::function<void()> titlePressed;
    // The phone button of a one-to-one conversation (the voice-call options).
    std::function<void(const IndividualEntity&)> phone;
    // The video button, once the feature check allows it: an offline contact gets the alert.
    std::function<void(const IndividualEntity&)> videoCallOffline;
    // Opens the outgoing call to the contact.
    std::function<void(const IndividualEntity&)> videoCall;
};

// The bar of an open conversation, decided from its counterpart: name in the room's
// display order, the subject line, the profession or the member count; the call buttons
// of a one-to-one conversation that takes messages, or "cta.cancel" while messages are
// selected; print and close.
class ConversationAppBarByContact : public ConversationAppBar {
    Q_OBJECT
public:
    // `appConfig` may be null: the video-call button then never shows.
    ConversationAppBarByContact(ChatRoomCubit& room, ChatRoomInputCubit& input, VideoCallCubit* videoCall,
                                AppConfigCubit* appConfig, ConversationAppBarActions handlers,
                                QWidget* parent = nullptr);

    QPushButton* cancelButton() const { return m_cancel; }
    QWidget* callButtons() const { return m_calls; }
    QToolButton* phoneButton() const { return m_phone; }
    QToolButton* videoButton() const { return m_video; }
    QToolButton* printButton() const { return m_print; }
    OrvoCloseButton* closeButton() const { return m_close; }

private:
    void renderRoom(const ChatRoomState& state);
    void renderMode();
    void restyle();
    std::optional<IndividualEntity> individual() const;

    ChatRoomCubit& m_room;
    ChatRoomInputCubit& m_input;
    VideoCallCubit* m_videoCall;
    ConversationAppBarActions m_handlers;
    QPushButton* m_cancel;
    QSpacerItem* m_cancelGap;
    QWidget* m_calls;
    QToolButton* m_video = nullptr;
    QToolButton* m_phone;
    QToolButton* m_print;
    OrvoCloseButton* m_close;
    // What the texts were last built from: each rebuilds only when its own input changes.
    std::optional<ContactEntity> m_shownContact;
    std::optional<ContactsNameOrder> m_shownOrder;
    std::int64_t m_shownMembers = -1;
    std::optional<std::optional<QString>> m_shownSubject;
    Subscription m_roomSubscription;
    Subscription m_inputSubscription;
    Subscription m_videoSubscription;
};

} // namespace orvo
