#pragma once

#include "features/ombrix/room/ombrix_chat_room_state.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>

#include <vector>

namespace orvo {

// The rows of a room, oldest at the top so the list grows toward the composer: a day header
// before each local calendar day, then its event lines and incoming and outgoing messages.
// Messages of kinds the room does not show are left out.
class OmbrixMessagesModel : public QAbstractListModel {
public:
    enum class Kind { dayHeader, incoming, outgoing, event };
    enum Role {
        TextRole = Qt::DisplayRole,
        KindRole = Qt::UserRole + 1,
        SenderRole,
        TimeRole,
        StatusRole,  // outgoing: "read", "delivered", "sent" (a status without a time) or ""
        SendingRole, // outgoing: id 0, not failed
        FailedRole,  // outgoing: the send failed
        LoadingRole, // the oldest row while an older page loads
        NotificationRole,
        MessageIdRole,
        LocalKeyRole,
        HasAttachmentRole, // an attachment the room cannot show yet
        TextLengthRole,
    };

    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // Rebuilds the rows from the room state; an unchanged result leaves the view alone.
    void setState(const OmbrixChatRoomState& state);
    // The row of a service message, or -1.
    int rowOfMessage(quint32 id) const;

private:
    struct Row {
        Kind kind;
        OmbrixRoomMessage entry;
        QString text;
        QString sender;
        QString time;
        bool loading = false;
        bool operator==(const Row& other) const {
            return kind == other.kind && entry == other.entry && text == other.text &&
                   sender == other.sender && time == other.time && loading == other.loading;
        }
    };
    std::vector<Row> m_rows;
};

// Paints the rows of a room: bubbles with initials avatars, event boxes, day headers and the
// loading mark; the bubbles are at most half the row wide.
class OmbrixMessageDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The bubble of a row in a row rectangle (empty for rows without one).
    static QRect bubbleRect(const QRect& row, const QModelIndex& index);
};

} // namespace orvo
