#pragma once

#include "database/entities/chat_message_entity.h"
#include "database/entities/chat_message_status_log_entity.h"
#include "database/entities/individual_entity.h"
#include "database/entities/media_file_entity.h"
#include "features/conversation/message_options.h"
#include "features/conversation/widgets/chat_message_payload.h"
#include "foundation/async/task.h"
#include "ui/theme/app_text_theme.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QScrollArea;
class QToolButton;

namespace orvo {

class AppLabeledAvatar;
class ChatMessageVoice;
class MessageBubbleView;
class Navigator;
class OrvoCloseButton;

// An option's label: a text style drawn at its own line height, centred, at most two
// lines, the second cut with an ellipsis.
class ChatMessageOptionLabel : public QWidget {
    Q_OBJECT
public:
    explicit ChatMessageOptionLabel(const QString& text, QWidget* parent = nullptr);
    void setTextStyle(const TextStyle& style);
    const TextStyle& textStyle() const { return m_style; }
    QString text() const { return m_text; }
    // The style's line height grown as its font grows with the desktop's text.
    double lineHeight() const { return m_lineHeight; }
    // The lines as drawn in the current width.
    QStringList shownLines() const { return linesFor(width()); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QStringList linesFor(int width) const;

    QString m_text;
    TextStyle m_style;
    double m_lineHeight = 0;
};

// One action of the grid: its icon over its label, delete in red, the others in the
// primary colour; compact on a small phone.
class ChatMessageOptionButton : public QWidget {
    Q_OBJECT
public:
    ChatMessageOptionButton(ChatMessageOption option, const QString& label, bool compact,
                            std::function<void()> action, QWidget* parent = nullptr);

    ChatMessageOption option() const { return m_option; }
    QString label() const;
    QColor colour() const;
    bool isCompact() const { return m_compact; }
    ChatMessageOptionLabel* labelView() const { return m_label; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void restyle();
    // The icon's box gives up its spare height before the label loses a line.
    void fitIcon();

    ChatMessageOption m_option;
    bool m_compact;
    std::function<void()> m_action;
    QLabel* m_icon;
    ChatMessageOptionLabel* m_label;
};

// Looks up the name of a user the log row concerns (the contact's name in the user's
// order), or none.
using StatusLogNameLookup = std::function<Task<std::optional<QString>>(std::int64_t orvoId)>;

// One row of the status log: icon, text (with the name once known) and time.
class ChatMessageStatusLogItem : public QWidget {
    Q_OBJECT
public:
    ChatMessageStatusLogItem(ChatMessageStatusLogEntity row, std::optional<QString> name, bool isSent,
                             StatusLogNameLookup lookup, QWidget* parent = nullptr);
    ~ChatMessageStatusLogItem() override;

    const ChatMessageStatusLogEntity& row() const { return m_row; }
    QString text() const;
    QString time() const;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void render();
    // Two lines at most, the second cut with an ellipsis.
    void fitText();

    ChatMessageStatusLogEntity m_row;
    std::optional<QString> m_name;
    bool m_isSent;
    StatusLogNameLookup m_lookup;
    bool m_asked = false;
    QString m_fullText;
    QLabel* m_icon;
    QLabel* m_text;
    QLabel* m_time;
};

// What the options menu of a message is given; fixed while it is open.
struct ChatMessageOptionsInputs {
    ChatMessageEntity message;
    // The file joined to the message, which the message's row shows as it does in the list.
    std::optional<MediaFileEntity> attachment;
    // The message's quote as the list shows it (a message that quotes another).
    std::optional<QuotePresentation> quote;
    // The list's view of a voice message, so the menu shows its length and where it plays.
    QPointer<ChatMessageVoice> voice;
    bool isSent = false;
    // A received message's sender, as the screen names it.
    QString senderName;
    // The avatar beside the message: the user's own for an own message (`avatarName` is then
    // the user's name), the sender's for a received one; none: the initials show.
    QString avatarName;
    std::optional<QString> avatarAddress;
    std::vector<IndividualEntity> contacts;
    // The rows as stored; the menu prepares them.
    std::vector<ChatMessageStatusLogEntity> statusLog;
    bool enableOptions = true;
    std::optional<QString> selectedText;
    ContactsNameOrder nameOrder = ContactsNameOrder::lastNameFirstName;
    bool smallPhone = false;
    // The user's conversation text-scale factor, which the message's text follows.
    double textScale = 1.0;
    // Without a printer hook the print option is not offered.
    bool canPrint = true;
    std::function<void()> copyMessageInfo;
    std::function<void(ChatMessageOption)> optionChosen;
    std::function<void(bool)> dialogShown;
    StatusLogNameLookup lookupName;
};

// The options menu of one message: the message, its id with a copy control, its status
// log newest first and, when options are enabled, the grid of what applies to it. The
// menu only offers; the screen carries the chosen option out after the menu closed.
class ChatMessageOptionsModal : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kRouteName = "ChatMessageOptionsModal";

    // Opens the menu and completes when it has closed (dialog-shown false is reported
    // then, whichever way it closed). The recall question is asked inside it.
    static Task<> show(Navigator& navigator, ChatMessageOptionsInputs inputs);

    ChatMessageOptionsModal(ChatMessageOptionsInputs inputs, Navigator& navigator, QWidget* parent = nullptr);

    const std::vector<ChatMessageOption>& options() const { return m_offered; }
    ChatMessageOptionButton* optionButton(ChatMessageOption option) const;
    QWidget* grid() const { return m_grid; }
    int gridColumns() const { return m_columns; }
    OrvoCloseButton* closeButton() const { return m_close; }
    // The message as the header draws it.
    MessageBubbleView* messageView() const { return m_message; }
    // The user's avatar beside an own message (null for a received one).
    AppLabeledAvatar* ownAvatar() const { return m_ownAvatar; }
    QWidget* idRow() const { return m_idRow; }
    QToolButton* copyIdButton() const { return m_copyId; }
    std::vector<ChatMessageStatusLogItem*> statusItems() const;
    // The area that scrolls the header and the log, and the header's shown height (its full
    // height, less what the log has scrolled under it down to the bar and the id row).
    QScrollArea* scrollArea() const { return m_scroll; }
    QWidget* header() const { return m_header; }
    int headerHeight() const;
    int fullHeaderHeight() const { return m_headerFull; }

    // Set by `show`: how the menu closes itself.
    void setCloser(std::function<void()> close) { m_closer = std::move(close); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    Task<> choose(ChatMessageOption option);
    void fitMessage();
    void placeHeader(int offset);
    int headerBelowMessage() const;

    ChatMessageOptionsInputs m_inputs;
    Navigator& m_navigator;
    std::vector<ChatMessageOption> m_offered;
    std::map<ChatMessageOption, ChatMessageOptionButton*> m_buttons;
    QWidget* m_grid = nullptr;
    int m_columns = 0;
    OrvoCloseButton* m_close;
    QWidget* m_idRow;
    QToolButton* m_copyId;
    QWidget* m_log;
    QScrollArea* m_scroll;
    QWidget* m_header;
    QWidget* m_headerSpace;
    QWidget* m_flexible;
    QWidget* m_bubbleRow;
    int m_headerFull = 0;
    int m_floating = 0;
    int m_lastOffset = 0;
    MessageBubbleView* m_message;
    AppLabeledAvatar* m_ownAvatar = nullptr;
    std::function<void()> m_closer;
    bool m_asking = false;
};

} // namespace orvo
