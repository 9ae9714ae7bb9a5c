#pragma once

#include "features/conversation/chat_room_input_state.h"
#include "features/conversation/chat_room_state.h"
#include "features/conversation/voice_message_file.h"
#include "foundation/async/subscription.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QLabel;
class QPropertyAnimation;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace orvo {

class ChatRoomCubit;
class ClampedLabel;
class ConversationBarButton;
class ChatRoomInputCubit;
class ConversationPriorityBar;
class ConversationShareMediaFile;
class ConversationTextMessageBar;
class HunspellSpellCheckHost;
class OrvoSpellCheckService;
class UserSettingsCubit;

// The emoji picker under the composer: 14 columns of one category at a time, opening on the
// smileys, with a first tab of the emoji chosen lately (at most 28, newest first, kept for the
// session); a choice goes in place of the field's selection, its backspace removes one character
// and closes the panel.
class ConversationEmojiPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 280;
    static constexpr int kColumns = 14;
    static constexpr int kMaxRecents = 28;
    static constexpr int kIndicatorMs = 300;
    struct Category {
        char16_t icon;
        QStringList emoji;
    };
    explicit ConversationEmojiPanel(std::function<void(const QString&)> chosen,
                                    std::function<void()> backspace, QWidget* parent = nullptr);
    // The categories after the recent tab, smileys first.
    static const std::vector<Category>& categories();
    static const QStringList& smileys();
    // The emoji chosen lately, newest first; shared by every conversation's panel.
    static QStringList recents();
    static void resetRecentsForTesting();
    // The tab shown: 0 for the recent emoji, then one per category.
    int currentTab() const { return m_tab; }
    QList<QToolButton*> tabButtons() const { return m_tabButtons; }
    QLabel* noRecentsLabel() const { return m_noRecents; }
    QWidget* page(int tab) const;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QRect indicatorTarget() const;
    void select(int tab);
    void choose(const QString& emoji);
    void fillRecents();
    QWidget* grid(const QStringList& emoji, QWidget* parent);
    // A category's grid is built when its tab is first shown: hundreds of buttons each,
    // and every conversation builds a panel.
    void ensurePage(int tab);
    // The panel's colours from the theme in force: its background, the tab indicator and tabs.
    void restyle();
    void restyleTabs();

    std::function<void(const QString&)> m_chosen;
    QList<QToolButton*> m_tabButtons;
    QStackedWidget* m_pages = nullptr;
    QWidget* m_recentsPage = nullptr;
    QWidget* m_recentsGrid = nullptr;
    QLabel* m_noRecents = nullptr;
    QWidget* m_indicator = nullptr;
    QPropertyAnimation* m_slide = nullptr;
    std::vector<bool> m_pageBuilt;
    int m_tab = 1;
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
        // A file dropped on the composer: the first local file's path.
        std::function<void(const QString& path)> fileDropped;
        // The quoted voice message's file, so its row shows its length.
        FetchVoiceFile voiceFiles;
    };
    ConversationBottomBar(ChatRoomCubit& room, ChatRoomInputCubit& input, UserSettingsCubit& settings,
                          Actions actions, QWidget* parent = nullptr);
    ~ConversationBottomBar() override;

    ConversationTextMessageBar* textBar() const { return m_textBar; }

    QLabel* respondText() const { return m_respondText; }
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
    ClampedLabel* quoteText() const { return m_quoteText; }
    // The attached file's row.
    ConversationShareMediaFile* shareFileStrip() const { return m_file; }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void renderRoom(const ChatRoomState& state);
    void renderInput(const ChatRoomInputState& state);
    void renderRespondText();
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
    QString m_respondName;
    QWidget* m_quote;
    QLabel* m_quoteIcon;
    QLabel* m_quoteHeader;
    QLabel* m_quoteTime;
    ClampedLabel* m_quoteText;
    QVBoxLayout* m_quoteBody;
    // The quoted message's file or place, rebuilt when another message is quoted.
    QWidget* m_quoteExtra = nullptr;
    // The conversation's text-scale factor, for the frame of a quoted quote.
    double m_textScale = 1.0;
    std::optional<QString> m_quoteExtraFor;
    ConversationShareMediaFile* m_file;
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
    // Misspelt words of the text are marked as the user types, with suggestions on a tap.
    std::unique_ptr<HunspellSpellCheckHost> m_spellHost;
    std::unique_ptr<OrvoSpellCheckService> m_spellCheck;
};

} // namespace orvo
