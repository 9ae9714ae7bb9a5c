#pragma once

#include "features/conversation/chat_room_input_state.h"
#include "features/conversation/chat_room_state.h"
#include "foundation/async/subscription.h"

#include <QWidget>

#include <functional>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace orvo {

class ChatRoomCubit;
class ConversationBarButton;
class ChatRoomInputCubit;
class ConversationPriorityBar;
class ConversationTextMessageBar;
class UserSettingsCubit;

// The emoji picker under the composer: 14 columns of smileys; a choice goes in place of
// the field's selection, its backspace removes one character and closes the panel.
class ConversationEmojiPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 280;
    static constexpr int kColumns = 14;
    explicit ConversationEmojiPanel(std::function<void(const QString&)> chosen,
                                    std::function<void()> backspace, QWidget* parent = nullptr);
    static const QStringList& smileys();
};

// The composer in its text mode: the strips of what the next message carries (the
// person answered, the quote, the attached file), the text bar, the priority bar and
// the emoji panel. While the conversation cannot take messages it shows why instead.
class ConversationBottomBar : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> attach;
        std::function<void()> voice;
        std::function<void()> quickMessages;
        std::function<void()> send;
        std::function<void(const QString& path)> imagePasted;
        std::function<void()> unarchive;
    };
    ConversationBottomBar(ChatRoomCubit& room, ChatRoomInputCubit& input, UserSettingsCubit& settings,
                          Actions actions, QWidget* parent = nullptr);

    ConversationTextMessageBar* textBar() const { return m_textBar; }
    ConversationPriorityBar* priorityBar() const { return m_priorityBar; }
    ConversationEmojiPanel* emojiPanel() const { return m_emoji; }
    ConversationBarButton* emojiButton() const { return m_emojiButton; }
    ConversationBarButton* clearButton() const { return m_clear; }
    ConversationBarButton* quickMessagesButton() const { return m_quick; }
    QWidget* composer() const { return m_composer; }
    QWidget* placeholder() const { return m_placeholder; }
    // The quoted message's sender, its time and its text.
    QLabel* quoteHeader() const { return m_quoteHeader; }
    QLabel* quoteTime() const { return m_quoteTime; }
    QLabel* quoteText() const { return m_quoteText; }

private:
    void renderRoom(const ChatRoomState& state);
    void renderInput(const ChatRoomInputState& state);
    void buildQuoteStrip();
    void restyleQuote();
    void renderQuoteExtra(const std::optional<ChatMessageEntity>& quoted);
    void insertEmoji(const QString& emoji);
    void backspace();
    void restyleIcons();

    ChatRoomCubit& m_room;
    ChatRoomInputCubit& m_input;
    Actions m_actions;
    QWidget* m_composer;
    QWidget* m_placeholder;
    QLabel* m_placeholderText;
    QWidget* m_respond;
    QLabel* m_respondText;
    QWidget* m_quote;
    QLabel* m_quoteIcon;
    QLabel* m_quoteHeader;
    QLabel* m_quoteTime;
    QLabel* m_quoteText;
    QVBoxLayout* m_quoteBody;
    // The quoted message's file or place, rebuilt when another message is quoted.
    QWidget* m_quoteExtra = nullptr;
    std::optional<QString> m_quoteExtraFor;
    QWidget* m_file;
    QLabel* m_fileTile = nullptr;
    std::optional<MediaFileEntity> m_fileShown;
    QLabel* m_fileText;
    ConversationTextMessageBar* m_textBar;
    ConversationPriorityBar* m_priorityBar;
    ConversationEmojiPanel* m_emoji;
    ConversationBarButton* m_emojiButton;
    ConversationBarButton* m_clear;
    ConversationBarButton* m_quick;
    Subscription m_roomSubscription;
    Subscription m_inputSubscription;
    Subscription m_settingsSubscription;
    Subscription m_focus;
};

} // namespace orvo
