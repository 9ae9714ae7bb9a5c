#pragma once

#include "features/ombrix/room/agents_search_cubit.h"
#include "ui/navigation/navigator.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QListView;
class QToolButton;

namespace orvo {

class LabeledSwitcher;

class SearchToolbar;

// The agents and bots found, one row each with a "select" button at its end.
class ChatUsersModel : public QAbstractListModel {
public:
    enum Role { NameRole = Qt::DisplayRole, IdRole = Qt::UserRole + 1, BotRole };
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    void setUsers(const std::vector<VcChatUser>& users);

private:
    std::vector<VcChatUser> m_users;
};

class ChatUserDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // Where a row's select button is drawn.
    static QRect selectButtonRect(const QRect& row);
};

// The assignee picker: a search over the chat widget's agents and bots with the two kind
// switches; it closes with the chosen chat user's id.
class SelectAssigneeBottomSheet : public QWidget {
public:
    SelectAssigneeBottomSheet(OmbrixAuthCubit& auth, quint32 chatWidgetId, QWidget* parent = nullptr);
    ~SelectAssigneeBottomSheet() override;

    // Nothing when closed without a choice. Throws without a signed-in client.
    static Task<std::optional<quint32>> show(Navigator& navigator, OmbrixAuthCubit& auth,
                                             quint32 chatWidgetId);

    AgentsSearchCubit& search() { return *m_search; }
    SearchToolbar* searchField() const { return m_field; }
    LabeledSwitcher* agentsSwitch() const { return m_agents; }
    LabeledSwitcher* botsSwitch() const { return m_bots; }
    QListView* list() const { return m_list; }
    QToolButton* closeButton() const { return m_close; }
    QLabel* statusLabel() const { return m_status; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void render(const AgentsSearchState& state);
    void choose(quint32 id);

    std::unique_ptr<AgentsSearchCubit> m_search;
    SearchToolbar* m_field = nullptr;
    LabeledSwitcher* m_agents = nullptr;
    LabeledSwitcher* m_bots = nullptr;
    QListView* m_list = nullptr;
    ChatUsersModel* m_model = nullptr;
    QLabel* m_status = nullptr;
    QToolButton* m_close = nullptr;
    Subscription m_subscription;
};

} // namespace orvo
