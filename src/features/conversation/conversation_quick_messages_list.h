#pragma once

#include "database/entities/quick_message_entity.h"
#include "features/app_services/searchable_list_state.h"
#include "features/conversation/quick_messages_cubit.h"
#include "foundation/async/subscription.h"
#include "ui/navigation/navigator.h"

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QStackedLayout;
class QToolButton;

namespace orvo {

class SearchToolbar;

// The rows of the quick-message list, in the holder's order.
class QuickMessagesModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    void setRows(std::vector<QuickMessageEntity> rows);
    const QuickMessageEntity& rowAt(int row) const { return m_rows[static_cast<std::size_t>(row)]; }

private:
    std::vector<QuickMessageEntity> m_rows;
};

// Each quick message as an outgoing bubble at the right edge, at most half the width.
class QuickMessageBubbleDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The bubble's rectangle inside a row of `row` at the text's size.
    static QRect bubbleRect(const QRect& row, const QString& text, const QFont& font);
    // The bubbles' 18-pixel type.
    static QFont bubbleFont();
};

// The list of the user's quick messages with its search: opened unfiltered and left
// unfiltered; a click chooses a text (the route's result), a long press or right click
// offers edit and remove, and add opens the editor.
class ConversationQuickMessagesList : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kRouteName = "ChatsQuickMessagesList";
    // How long a press is held to offer the actions, as on the conversation's bubbles.
    static constexpr int kLongPressMs = 500;

    ConversationQuickMessagesList(QuickMessagesCubit& cubit, Navigator& navigator, QWidget* parent = nullptr);
    ~ConversationQuickMessagesList() override;

    QListView* list() const { return m_list; }
    QuickMessagesModel* model() const { return m_model; }
    SearchToolbar* search() const { return m_search; }
    QToolButton* addButton() const { return m_add; }
    QToolButton* backButton() const { return m_back; }
    bool showsPlaceholder() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void render(const QuickMessagesState& state);
    void choose(const QuickMessageEntity& message);
    Task<> offerActions(QuickMessageEntity message);
    void openAdd();
    const Route* ownRoute() const;

    QuickMessagesCubit& m_cubit;
    Navigator& m_navigator;
    SearchToolbar* m_search;
    QToolButton* m_back;
    QToolButton* m_add;
    QStackedLayout* m_body;
    QWidget* m_placeholder;
    QListView* m_list;
    QuickMessagesModel* m_model;
    std::unique_ptr<SearchableStateMixin> m_searchable;
    QTimer m_longPress;
    // The bubble a left press holds until it is released or held long enough.
    std::optional<QuickMessageEntity> m_held;
    Subscription m_subscription;
};

} // namespace orvo
