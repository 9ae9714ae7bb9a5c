#pragma once

#include "database/entities/chat_message_entity.h"
#include "database/entities/chat_message_with_attachment.h"
#include "database/entities/conversation_entity.h"
#include "database/entities/individual_entity.h"
#include "domain/settings/contacts_name_order.h"
#include "features/chat_list/starred/starred_chat_messages_cubit.h"
#include "foundation/async/subscription.h"
#include "foundation/async/task.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

class QListView;
class QStackedWidget;

namespace orvo {

class StarredMessagesModel : public QAbstractListModel {
    Q_OBJECT
public:
    struct Row {
        ChatMessageEntity message;
        bool outgoing = false;
        QString sender; // the sender's name, or the placeholder of a contact no longer listed
        QString respondingTo;
        ChatMessageItem item; // the message with its attached file
    };
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    void setState(const StarredChatMessagesState& state, ContactsNameOrder order);
    const Row& row(int index) const { return m_rows.at(static_cast<std::size_t>(index)); }

private:
    std::vector<Row> m_rows;
};

// One starred message drawn as its conversation draws it, laid out at one width.
class StarredBubble {
public:
    virtual ~StarredBubble() = default;
    virtual int height() const = 0;
    virtual void paint(QPainter& painter, const QPointF& origin) const = 0;
};

// Lays a row out as the conversation's outgoing or incoming bubble, without its handlers
// and respond button. The conversation's bubbles sit above this list, so the composition
// root supplies it.
using StarredBubbleLayout =
    std::function<std::shared_ptr<const StarredBubble>(const StarredMessagesModel::Row& row, int width)>;

// Draws each starred message as its bubble, 16 px apart.
class StarredMessageDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    StarredMessageDelegate(QListView* view, StarredBubbleLayout layout);
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The bubble of a row at the list's current width.
    std::shared_ptr<const StarredBubble> bubbleAt(int row) const;
    // Drops the laid-out bubbles (the rows, the theme or the text size changed).
    void forget() { m_cache.clear(); }

private:
    struct Cached {
        int width = -1;
        std::shared_ptr<const StarredBubble> bubble;
    };
    QListView* m_view;
    StarredBubbleLayout m_layout;
    mutable std::unordered_map<QString, Cached> m_cache;
};

// The starred messages screen; a press opens the message's conversation at it.
class ChatsStarredMessagesList : public QWidget {
    Q_OBJECT
public:
    // Shows the starred messages of `cubit`, which it owns and retires with itself.
    ChatsStarredMessagesList(std::unique_ptr<StarredChatMessagesCubit> cubit,
                             std::function<ContactsNameOrder()> nameOrder,
                             std::function<void(const ConversationEntity&, const ChatMessageEntity&)> openAt,
                             StarredBubbleLayout bubbles, QWidget* parent = nullptr);
    ~ChatsStarredMessagesList() override;
    StarredChatMessagesCubit& cubit() { return *m_cubit; }
    QListView* list() const { return m_list; }
    StarredMessagesModel* model() const { return m_model; }
    StarredMessageDelegate* delegate() const { return m_delegate; }
    bool showsEmpty() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void render(const StarredChatMessagesState& state);
    Task<> open(ChatMessageEntity message);

    std::unique_ptr<StarredChatMessagesCubit> m_cubit;
    std::function<ContactsNameOrder()> m_nameOrder;
    std::function<void(const ConversationEntity&, const ChatMessageEntity&)> m_openAt;
    QStackedWidget* m_stack;
    QWidget* m_empty;
    QListView* m_list;
    StarredMessagesModel* m_model;
    StarredMessageDelegate* m_delegate;
    Subscription m_state;
};

} // namespace orvo
