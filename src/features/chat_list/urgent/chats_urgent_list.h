/*
 * Declares the model, delegate and widget that present the urgent messages. The widget fills the
 * model from the cubit's states, and the delegate reads message, view and name order back from the
 * model through the index, so it holds no data of its own.
 */
#pragma once

#include "domain/settings/contacts_name_order.h"
#include "features/chat_list/urgent/chats_urgent_list_cubit.h"
#include "foundation/async/task.h"
#include "ui/navigation/navigator.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>

class QLabel;
class QListView;

namespace orvo {

class Navigator;

// The urgent messages with the cached views of their conversations.
class UrgentMessagesModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    void setState(const ChatsUrgentListState& state, ContactsNameOrder order);
    // Throws std::out_of_range for a row outside the list, so callers check the index first.
    const ChatMessageEntity& message(int row) const { return m_messages.at(static_cast<std::size_t>(row)); }
    std::optional<ConversationView> view(int row) const;
    ContactsNameOrder order() const { return m_order; }

private:
    std::vector<ChatMessageEntity> m_messages;
    // Keyed by conversation uuid, so several messages of one conversation share an entry. An entry
    // may be empty.
    QMap<QString, std::optional<ConversationView>> m_views;
    ContactsNameOrder m_order = ContactsNameOrder::lastNameFirstName;
};

class UrgentMessageDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// The urgent messages dialog's content; a press on a row opens its conversation at
// the message (the dialog closes first).
class ChatsUrgentList : public QWidget {
    Q_OBJECT
public:
    static constexpr RouteName kRoute{"ChatsUrgentList"};
    using OpenAt = std::function<void(const ConversationView&, const ChatMessageEntity&)>;
    // The cubit is not owned and no reference to it is stored; only the subscription is kept.
    ChatsUrgentList(ChatsUrgentListCubit& cubit, std::function<ContactsNameOrder()> nameOrder, OpenAt openAt,
                    QWidget* parent = nullptr);

    // Opens the dialog ("ChatsUrgentList"); completes when it closes.
    static Task<> show(Navigator& navigator, ChatsUrgentListCubit& cubit,
                       std::function<ContactsNameOrder()> nameOrder, OpenAt openAt);
    static QString title(int count);

    QListView* list() const { return m_list; }
    UrgentMessagesModel* model() const { return m_model; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void render(const ChatsUrgentListState& state);

    std::function<ContactsNameOrder()> m_nameOrder;
    OpenAt m_openAt;
    QListView* m_list;
    UrgentMessagesModel* m_model;
    // The count the title was last made for. No list has -1 messages, so the first state always
    // counts as a change.
    int m_shownCount = -1;
    // Declared last and so destroyed first, while the members that render() uses still exist.
    Subscription m_state;
};

} // namespace orvo
