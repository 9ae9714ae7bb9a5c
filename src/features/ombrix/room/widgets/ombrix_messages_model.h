#pragma once

#include "features/ombrix/room/ombrix_chat_room_state.h"
#include "features/ombrix/room/ombrix_room_content_cubit.h"

#include <QAbstractListModel>
#include <QDate>
#include <QFont>
#include <QStyledItemDelegate>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace orvo {

// The rows of a room, oldest at the top so the list grows toward the composer: a day header
// before each local calendar day, then its event lines and incoming and outgoing messages.
// Messages of kinds the room does not show, and messages of another conversation, are left
// out. A message is outgoing only when the signed-in agent sent it: the patient's, a bot's
// and another agent's all come in.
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
        HasAttachmentRole, // attachments or an FAQ: the block above the text
        TextLengthRole,
    };

    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // The user id of the signed-in agent, whose messages are the outgoing ones.
    void setOwnUserId(const QString& userId);
    // Rebuilds the rows from the room state; an unchanged result leaves the view alone.
    void setState(const OmbrixChatRoomState& state);
    // The row of a service message, or -1.
    int rowOfMessage(quint32 id) const;
    // The FAQs and thumbnails the bubbles draw; a change lays the rows out again.
    void setContent(const OmbrixRoomContentState& content);
    const OmbrixRoomContentState& content() const { return m_content; }
    quint32 conversationId() const { return m_conversationId; }
    // The entry of a message row (null for day headers and rows out of range).
    const OmbrixRoomMessage* entryAt(int row) const;

    // The wrapped bounds of a row's text in `font` at `maxWidth`, kept with the row: the view
    // asks for every row's size whenever the list changes.
    QRect textBounds(int row, const QFont& font, int maxWidth) const;
    // The size the delegate last gave a message row at `width` in `font`, kept with the row
    // while its entry and the room's content stay the same: a layout asks for every row's.
    std::optional<QSize> keptSize(int row, const QFont& font, int width) const;
    void keepSize(int row, const QFont& font, int width, QSize size) const;

private:
    // What a message row shows, built once per revision of its entry and shared between the
    // states that hold it unchanged.
    struct Line {
        Kind kind;
        OmbrixRoomMessage entry;
        QString text;
        QString sender;
        QString time;
        QDate day; // local; invalid without a time
        std::string revision;
        // The entry in the room's shared page it was built from: a line from a page the next
        // state still shares is reused without a look at the message.
        mutable const OmbrixRoomMessage* source = nullptr;
        mutable QFont boundsFont;
        mutable int boundsWidth = -1;
        mutable QRect bounds;
        mutable QFont sizeFont;
        mutable int sizeWidth = -1;
        mutable quint64 sizeContent = 0;
        mutable QSize size;
    };
    struct Row {
        Kind kind;
        std::shared_ptr<const Line> line; // null for day headers
        QString header;
        bool loading = false;
        bool operator==(const Row& other) const {
            return kind == other.kind && line == other.line && header == other.header &&
                   loading == other.loading;
        }
    };
    std::vector<Row> m_rows;
    // The lines of the rows shown, by message id (pending entries by local key), and what
    // their texts depend on beyond the entry itself.
    std::unordered_map<quint64, std::shared_ptr<const Line>> m_lines;
    std::string m_linesContext;
    // The pages the lines were built from, held so their entries' places stay theirs.
    OmbrixRoomMessages m_messages;
    OmbrixRoomContentState m_content;
    quint64 m_contentRevision = 1; // a kept size is for one revision of the content
    quint32 m_conversationId = 0;
    QString m_ownUserId;
};

class ChatMessageVoice;

// One part of a bubble's block above its text, where it is drawn and what a press on it does.
struct OmbrixBubblePart {
    enum class Kind { quickForm, picture, voice, file, scheduler, unsupported, faq };
    Kind kind;
    QRect rect;
    ::orvo_protobuf::chat::Attachment attachment; // the attachment drawn (not for faq, unsupported)
};

// Paints the rows of a room: bubbles with initials avatars, event boxes, day headers and the
// loading mark; the bubbles are at most half the row wide.
class OmbrixMessageDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Told when a part is first drawn: an FAQ (message id, faq uuid) becoming visible, a
    // picture needing its thumbnail (attachment id, thumbnail address).
    std::function<void(quint32, const QString&)> onFaqShown;
    std::function<void(quint32, const QString&)> onThumbnailNeeded;
    // The inline voice player of an attachment (player id, url), made on first use; null: none.
    std::function<ChatMessageVoice*(const QString&, const QString&)> voiceFor;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The bubble of a row in a row rectangle (empty for rows without one).
    static QRect bubbleRect(const QRect& row, const QModelIndex& index);
    // The parts of the block above a bubble's text, in a row rectangle, top to bottom.
    static std::vector<OmbrixBubblePart> partsOf(const QRect& row, const QModelIndex& index);

private:
    void paintPart(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index,
                   const OmbrixBubblePart& part) const;
};

} // namespace orvo
