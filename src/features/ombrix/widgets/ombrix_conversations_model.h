#pragma once

#include "features/ombrix/virtual_conversations_state.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>

#include <vector>

namespace orvo {

// The rows of one inbox list: a conversation each, newest activity first as the holder keeps them.
class OmbrixConversationsModel : public QAbstractListModel {
public:
    enum Role { NameRole = Qt::DisplayRole, PreviewRole = Qt::UserRole + 1, TimeRole, IdRole };

    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // Replaces the rows; the view is told only of the rows that paint otherwise (inserted,
    // removed, moved or changed), so a push keeps the list's layout and scroll position.
    void setConversations(const VcConversationList& conversations);
    const VcConversation& conversation(int row) const { return m_rows[row]; }
    int rowOf(quint32 conversationId) const;

    static QString patientName(const VcConversation& conversation);

private:
    VcConversationList m_rows;
};

// One inbox row: the patient's name and the time on the first line, the last message below.
class OmbrixConversationDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

} // namespace orvo
