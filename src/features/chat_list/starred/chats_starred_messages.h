#pragma once

#include "database/entities/chat_message_entity.h"
#include "database/entities/conversation_entity.h"
#include "database/entities/individual_entity.h"
#include "domain/settings/contacts_name_order.h"
#include "foundation/async/subscription.h"
#include "foundation/async/task.h"
#include "foundation/state/cubit.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QListView;
class QStackedWidget;

namespace orvo {

struct StarredChatMessagesState {
    std::int64_t userId = 0;
    std::vector<ChatMessageEntity> chatMessages;
    std::vector<IndividualEntity> contacts;
    bool operator==(const StarredChatMessagesState&) const = default;
};

// The starred messages (not deleted), newest first, with the active individuals that
// name their senders; lives as long as its screen.
class StarredChatMessagesCubit : public Cubit<StarredChatMessagesState> {
public:
    explicit StarredChatMessagesCubit(std::int64_t userId);
    ~StarredChatMessagesCubit() override;
    void load();
    // The message's conversation, whatever its status; none (logged) when it is gone.
    Task<std::optional<ConversationEntity>> conversationOf(ChatMessageEntity message);
    UnscopedTask<> close() override;

private:
    Subscription m_messages;
    Subscription m_contacts;
};

class StarredMessagesModel : public QAbstractListModel {
    Q_OBJECT
public:
    struct Row {
        ChatMessageEntity message;
        bool outgoing = false;
        QString sender; // the sender's name, or the placeholder of a contact no longer listed
        QString respondingTo;
    };
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    void setState(const StarredChatMessagesState& state, ContactsNameOrder order);
    const Row& row(int index) const { return m_rows.at(static_cast<std::size_t>(index)); }

private:
    std::vector<Row> m_rows;
};

class StarredMessageDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// The starred messages screen; a press opens the message's conversation at it.
class ChatsStarredMessagesList : public QWidget {
    Q_OBJECT
public:
    ChatsStarredMessagesList(std::int64_t userId, std::function<ContactsNameOrder()> nameOrder,
                             std::function<void(const ConversationEntity&, const ChatMessageEntity&)> openAt,
                             QWidget* parent = nullptr);
    ~ChatsStarredMessagesList() override;
    StarredChatMessagesCubit& cubit() { return *m_cubit; }
    QListView* list() const { return m_list; }
    StarredMessagesModel* model() const { return m_model; }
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
    Subscription m_state;
};

} // namespace orvo
