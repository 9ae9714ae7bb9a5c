#pragma once

#include "database/entities/chat_message_entity.h"
#include "database/entities/contact_entity.h"
#include "database/entities/conversation_view.h"
#include "domain/chat/conversation_type.h"
#include "domain/contacts/contact_activity_status.h"
#include "domain/contacts/contact_load_reason.h"
#include "domain/settings/contacts_name_order.h"
#include "foundation/async/subscription.h"
#include "foundation/async/task.h"
#include "ui/navigation/navigator.h"
#include "ui/theme/app_text_theme.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QMargins>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace orvo {

class ContactsCubit;
class Navigator;
class ProgressRing;
class RecentConversationsCubit;

// A tappable column: the icon (32) above its centred label (14, at any desktop text size), both
// in the given colour or the theme's primary colour. The label is also the button's text.
class HeaderIconButton : public QAbstractButton {
    Q_OBJECT
public:
    HeaderIconButton(char16_t icon, const QString& label, std::optional<QColor> color = std::nullopt,
                     std::function<void()> onTap = {}, QWidget* parent = nullptr);
    QLabel* iconLabel() const { return m_icon; }
    QLabel* label() const { return m_label; }
    QColor shownColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void restyle();

    QLabel* m_icon;
    QLabel* m_label;
    std::optional<QColor> m_color;
};

// The loading skeleton of the details panes: a block three quarters of the width holding an
// indeterminate bar, and below it a thinner bar three quarters as wide.
class ContactsProcessingPlaceholder : public QWidget {
    Q_OBJECT
public:
    explicit ContactsProcessingPlaceholder(QWidget* parent = nullptr);
    QProgressBar* bar() const { return m_bar; }
    QProgressBar* thinBar() const { return m_thinBar; }

private:
    QProgressBar* m_bar;
    QProgressBar* m_thinBar;
};

// A titled section: a title row (bold title, trailing element) only when either is given,
// the content within its spacing, and a bottom divider when asked.
class SectionContainer : public QWidget {
    Q_OBJECT
public:
    struct Options {
        std::optional<QString> title;
        QWidget* content = nullptr;
        QWidget* trailing = nullptr;
        bool divider = false;
        QMargins titleSpacing{16, 8, 16, 4};
        QMargins contentSpacing{16, 0, 16, 8};
    };
    explicit SectionContainer(Options options, QWidget* parent = nullptr);
    // The title row, or null when there is neither title nor trailing element.
    QWidget* titleRow() const { return m_titleRow; }
    QLabel* title() const { return m_title; }
    QWidget* divider() const { return m_divider; }

private:
    QWidget* m_titleRow = nullptr;
    QLabel* m_title = nullptr;
    QWidget* m_divider = nullptr;
};

// A row aligned to the top: the time centred in a fixed-width column, then the content.
class TimeRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTimeWidth = 64;
    // The time grows by `textDamping` of the desktop's larger text.
    TimeRow(const QString& time, QWidget* content, QWidget* parent = nullptr,
            std::optional<double> textDamping = kAppTextScaleDamping);
    QLabel* time() const { return m_time; }

private:
    QLabel* m_time;
};

// The full-width heading of a day: "cta.today", "cta.yesterday" or "dd MMMM yyyy".
class CallInfoDate : public QWidget {
    Q_OBJECT
public:
    explicit CallInfoDate(const QDateTime& date, QWidget* parent = nullptr,
                          std::optional<double> textDamping = kAppTextScaleDamping);
    QLabel* label() const { return m_label; }
    static QString text(const QDateTime& date);

private:
    QLabel* m_label;
};

// The conversation-list form of a stored message.
ConversationViewLastMessage lastMessageOf(const ChatMessageEntity& message);

// One conversation of a contact's details: its last message's time, the subject, and the
// sender's name before the last-message line. Without a sender that is a known individual,
// nothing shows. The sender is named first name first in any name order; the order is the
// last-message line's, whose text names no one here.
class ConversationInfo : public QWidget {
    Q_OBJECT
public:
    ConversationInfo(ConversationType type, ChatMessageEntity message, std::optional<IndividualEntity> sender,
                     ContactsNameOrder nameOrder, std::optional<QString> subject, QWidget* parent = nullptr);
    ~ConversationInfo() override;

    bool isShowingRow() const { return m_row != nullptr; }
    TimeRow* row() const { return m_row; }
    QLabel* subjectLabel() const { return m_subjectLabel; }
    QLabel* messageLabel() const { return m_messageLabel; }
    QLabel* broadcastIcon() const { return m_broadcast; }
    // The time the row shows: the server's receive time, else the device's.
    static QDateTime shownTime(const ChatMessageEntity& message);

private:
    void build(const IndividualEntity& sender);

    ConversationType m_type;
    ChatMessageEntity m_message;
    std::optional<QString> m_subject;
    TimeRow* m_row = nullptr;
    QLabel* m_subjectLabel = nullptr;
    QLabel* m_messageLabel = nullptr;
    QLabel* m_broadcast = nullptr;
};

// The "label.recent_conversations" section of a contact or group: its active, not hidden
// conversations, newest first, read once by a holder of its own; three rows until
// expanded, a day heading above the first conversation of each day. Shows nothing while
// empty.
class ContactRecentConversations : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCollapsedRows = 3;

    ContactRecentConversations(std::int64_t orvoId, std::function<ContactsNameOrder()> nameOrder,
                               std::function<void(const ConversationView&)> onOpen,
                               QWidget* parent = nullptr);
    ~ContactRecentConversations() override;

    bool loaded() const;
    const std::vector<ConversationView>& conversations() const;
    // The conversation rows built now (all, shown or not) and the day headings.
    std::vector<QWidget*> rows() const { return m_rows; }
    std::vector<CallInfoDate*> headings() const { return m_headings; }
    QPushButton* viewAll() const { return m_viewAll; }
    // Builds the section anew, in the name order of the moment (the user's settings changed).
    void rebuild();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Adds the conversation line of each row whose newest message is read by now.
    void fillLines();

    std::unique_ptr<RecentConversationsCubit> m_cubit;
    Subscription m_states;
    std::function<ContactsNameOrder()> m_nameOrder;
    std::function<void(const ConversationView&)> m_onOpen;
    bool m_built = false;
    bool m_expanded = false;
    QVBoxLayout* m_column;
    QWidget* m_section = nullptr;
    std::vector<QWidget*> m_rows;
    // Where each row's conversation line goes; emptied once the line is in.
    std::vector<QPointer<QWidget>> m_lineHosts;
    std::vector<CallInfoDate*> m_headings;
    QPushButton* m_viewAll = nullptr;
};

// The row of a group in the contacts list, with the join or leave action of an open
// organisation group.
class GroupListItem : public QWidget {
    Q_OBJECT
public:
    static constexpr RouteName kMembershipPromptRoute{"GroupMembershipPrompt"};
    struct Options {
        QWidget* avatar = nullptr;
        QString name;
        ContactType kind = ContactType::organization_group;
        std::int64_t membersCount = 0;
        bool starred = false;
        bool openMembership = false;
        bool isMember = false;
        bool selected = false;
        std::optional<std::int64_t> groupId;
        ContactActivityStatus activityStatus = ContactActivityStatus::active;
        std::int64_t id = 0;
        std::function<void()> onTap;
        // Where the prompt and the answer's alert show, and who changes the membership.
        Navigator* navigator = nullptr;
        ContactsCubit* contacts = nullptr;
        // Told when a membership change starts, at each turn of its busy ring and when it ends,
        // so a list that draws the row can redraw it.
        std::function<void()> onChangingChanged;
    };
    explicit GroupListItem(Options options, QWidget* parent = nullptr);
    ~GroupListItem() override;

    static bool showsMembershipButton(const Options& options);
    static QString subtitleText(const Options& options);

    QLabel* nameLabel() const { return m_name; }
    QLabel* subtitle() const { return m_subtitle; }
    QLabel* deletedLabel() const { return m_deleted; }
    QLabel* star() const { return m_star; }
    // The join or leave button; null when the row offers none.
    QPushButton* membershipButton() const { return m_button; }
    // The busy ring shown in the button's place while a change runs; null without a button.
    ProgressRing* membershipBusy() const { return m_busy; }
    bool isChanging() const { return m_changing; }
    // Asks whether to join or leave, as a press on the membership button does.
    void promptMembership();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void renderButton();
    Task<> groupPrompt();
    Task<> changeGroupMembership();

    Options m_options;
    QLabel* m_name;
    QLabel* m_subtitle;
    QLabel* m_star = nullptr;
    QLabel* m_deleted = nullptr;
    QPushButton* m_button = nullptr;
    ProgressRing* m_busy = nullptr;
    bool m_changing = false;
};

} // namespace orvo
