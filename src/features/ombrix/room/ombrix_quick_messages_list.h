#pragma once

#include "features/ombrix/room/ombrix_quick_messages_cubit.h"
#include "ui/navigation/navigator.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QWidget>

#include <optional>

class QLabel;
class QListView;
class QPushButton;
class QToolButton;

namespace orvo {

class SearchToolbar;

class OmbrixQuickMessagesModel : public QAbstractListModel {
public:
    enum Role { TextRole = Qt::DisplayRole, IdRole = Qt::UserRole + 1 };
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    void setMessages(const std::vector<VcQuickMessage>& messages);

private:
    std::vector<VcQuickMessage> m_messages;
};

// A quick message as an outgoing bubble, at most half the row wide.
class OmbrixQuickMessageDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// The agent's quick messages with a search; a tap answers the text for the composer, a
// secondary click offers removal.
class OmbrixQuickMessagesList : public QWidget {
public:
    static inline const QString kRouteName = QStringLiteral("ChatsQuickMessagesList");

    OmbrixQuickMessagesList(OmbrixQuickMessagesCubit& quickMessages, QWidget* parent = nullptr);
    ~OmbrixQuickMessagesList() override;

    // The chosen text, or nothing when closed with the back button.
    static Task<std::optional<QString>> show(Navigator& navigator, OmbrixQuickMessagesCubit& quickMessages);

    SearchToolbar* searchField() const { return m_field; }
    QListView* list() const { return m_list; }
    QLabel* emptyLabel() const { return m_empty; }
    QToolButton* backButton() const { return m_back; }
    QToolButton* addButton() const { return m_add; }
    QPushButton* createButton() const { return m_create; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void render(const OmbrixQuickMessagesState& state);
    void closeWith(const QVariant& value);
    Task<> offerRemoval(quint32 id);

    OmbrixQuickMessagesCubit& m_quickMessages;
    SearchToolbar* m_field = nullptr;
    QListView* m_list = nullptr;
    OmbrixQuickMessagesModel* m_model = nullptr;
    QLabel* m_empty = nullptr;
    QToolButton* m_back = nullptr;
    QToolButton* m_add = nullptr;
    QPushButton* m_create = nullptr;
    // A hold on an entry offers its removal, as a secondary click does.
    QTimer m_hold;
    std::optional<quint32> m_heldId;
    bool m_holdFired = false;
    Subscription m_subscription;
};

} // namespace orvo
