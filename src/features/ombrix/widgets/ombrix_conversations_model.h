#pragma once

#include "features/ombrix/virtual_conversations_state.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>

#include <vector>

namespace orvo {

// The rows of one inbox list: a conversation each, newest activity first as the holder keeps them.
class OmbrixConversationsModel : public QAbstractListModel {
public:
    // NameRole: the first participant's name; PreviewRole: the second line (an invited
    // conversation's e-mail, else the last message); TimeRole: how long ago the last message
    // came, in words; IconRole: the second line's Material icon (0 for none); AssigneeRole:
    // the assignee's name, null without an assignee.
    enum Role {
        NameRole = Qt::DisplayRole,
        PreviewRole = Qt::UserRole + 1,
        TimeRole,
        IdRole,
        IconRole,
        AssigneeRole
    };

    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // Replaces the rows; the view is told only of the rows that paint otherwise (inserted,
    // removed, moved or changed), so a push keeps the list's layout and scroll position.
    void setConversations(const VcConversationList& conversations);
    const VcConversation& conversation(int row) const { return m_rows[row]; }
    int rowOf(quint32 conversationId) const;

    // The name of the conversation's first participant; "label.unknown_name" without one.
    static QString patientName(const VcConversation& conversation);

private:
    VcConversationList m_rows;
};

// One inbox row: the person avatar; the patient's name and the time since the last message;
// the second line with its icon; the assignee's chip. A selected row is tinted blue with a
// blue bar at its start.
class OmbrixConversationDelegate : public QStyledItemDelegate {
public:
    static constexpr int kRowHeight = 88;
    using QStyledItemDelegate::QStyledItemDelegate;
    // The assignee chip's rectangle in a row, for a row that has one.
    static QRect chipRect(const QRect& row, const QString& assignee);
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

} // namespace orvo
