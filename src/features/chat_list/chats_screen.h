#pragma once

#include "database/entities/conversation_view.h"
#include "domain/settings/contacts_name_order.h"
#include "features/chat_list/chats_provider.h"
#include "foundation/async/subscription.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>
#include <vector>

class QListView;
class QStackedWidget;

namespace orvo {

class AdaptiveLayout;
class ChatsCubit;
struct ChatsState;

// The conversation list's rows: one per conversation view, newest first.
class ChatsListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { UuidRole = Qt::UserRole + 1, NameRole, LastMessageRole, TimeRole, UnreadRole };

    explicit ChatsListModel(QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // Moves, inserts, removes and changes rows so the model holds `views`.
    void setViews(std::vector<ConversationView> views);
    void setNameOrder(ContactsNameOrder order);
    const ConversationView& view(int row) const { return m_views.at(static_cast<std::size_t>(row)); }
    // The row of a conversation, -1 when it is not listed.
    int rowOf(const QString& uuid) const;

    // The row's time: the time of day today, else the date.
    static QString timeText(const QDateTime& at);

private:
    std::vector<ConversationView> m_views;
    ContactsNameOrder m_order = ContactsNameOrder::lastNameFirstName;
};

// A plain row: name and time on top, last message and the unread count below.
class ChatsListDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 72;
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setSelectedUuid(QString uuid) { m_selected = std::move(uuid); }

private:
    QString m_selected;
};

// The chat tab: the conversation list beside the opened conversation. A press on a row
// opens its conversation through the ChatsProvider; the pane beside the list follows
// whatever conversation the provider holds.
class ChatsScreen : public QWidget {
    Q_OBJECT
public:
    struct ConversationPane {
        // Builds the pane of a newly opened conversation.
        std::function<QWidget*(const OpenedConversation&)> build;
        // The same conversation opened again with new details.
        std::function<void(QWidget*, const OpenedConversation&)> update;
    };
    ChatsScreen(ChatsCubit& chats, ChatsProvider& provider, ConversationPane pane,
                std::function<ContactsNameOrder()> nameOrder, QWidget* parent = nullptr);
    ~ChatsScreen() override;

    QListView* list() const { return m_list; }
    ChatsListModel* model() const { return m_model; }
    AdaptiveLayout* adaptiveLayout() const { return m_layout; }
    // The opened conversation's pane, or null.
    QWidget* conversationPane() const { return m_pane; }

private:
    void render(const ChatsState& state);
    void showOpened(const std::optional<OpenedConversation>& opened);
    void onRowPressed(const QModelIndex& index);

    ChatsCubit& m_chats;
    ChatsProvider& m_provider;
    ConversationPane m_paneFactory;
    std::function<ContactsNameOrder()> m_nameOrder;
    QListView* m_list;
    ChatsListModel* m_model;
    ChatsListDelegate* m_delegate;
    QStackedWidget* m_detail;
    QWidget* m_empty;
    AdaptiveLayout* m_layout;
    QPointer<QWidget> m_pane;
    QString m_paneUuid;
    Subscription m_state;
    Subscription m_opened;
};

} // namespace orvo
