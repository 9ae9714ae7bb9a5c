/*
 * Feeds a Qt list view with inbox conversations and paints each one as a row of fixed height. A
 * new list is compared with the held rows by painted content alone: the equal head and tail are
 * cut off, and the middle that remains is told to the view as an insert, removal, move, repaint or
 * reset. Role values are worked out from the record when asked for, and the delegate reads these
 * roles instead of the records. A field that becomes part of the painted row therefore has to join
 * the row comparison too, or its change would not reach the view.
 */
#include "features/ombrix/widgets/ombrix_conversations_model.h"

#include "domain/ui/en_messages.h"
#include "features/ombrix/ombrix_message_text.h"
#include "features/ombrix/room/ombrix_chat_room_state.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/outside_text.h"

#include <QDateTime>
#include <QPainter>

namespace orvo {

int OmbrixConversationsModel::rowCount(const QModelIndex& parent) const {
    // Rows hang only from the invalid root index. Giving a count for a valid parent would make
    // each row look like a branch with children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

namespace {

constexpr char16_t kOmbrixConversationsModelFormIcon = 0xe85d; // assignment
constexpr char16_t kImageIcon = 0xe3f4;                        // image
constexpr char16_t kInfoIcon = 0xe88e;                         // info

QString participantName(const ::orvo_protobuf::chat::Participant& participant) {
    return ombrixParticipantName(participant, uiText(QStringLiteral("label.unknown_name")));
}

char16_t lastMessageIcon(const ::orvo_protobuf::chat::Message& message) {
    // Attachments outrank the payload, and one form among them decides: an image followed by a
    // quick form gives the form icon. Without a form, an attachment of whatever type gives the
    // image icon.
    if (message.attachments_size() > 0) {
        for (const auto& attachment : message.attachments()) {
            const QString type = QString::fromStdString(attachment.content_type());
            if (type.contains(QLatin1String("quick_form")) ||
                type.contains(QLatin1String("form_submission"))) {
                return kOmbrixConversationsModelFormIcon;
            }
        }
        return kImageIcon;
    }
    // Protobuf getters return a default instance for an unset submessage, so the chain needs no
    // checks in between. 0 stands for no icon.
    return message.payload().bot_payload().has_faq() ? kInfoIcon : 0;
}

QString secondLine(const VcConversation& entry) {
    // The invitation test comes first, so an invited conversation shows the e-mail even when it
    // has a last message.
    if (entry.status() == ::orvo_protobuf::chat::INVITED) {
        return entry.participants_size() > 0 ? QString::fromStdString(entry.participants(0).email())
                                             : QString();
    }
    if (!entry.has_last_message()) {
        return uiText(QStringLiteral("label.empty_chats_title"));
    }
    ::orvo_protobuf::chat::Message shown = entry.last_message();
    // The resolved text is written into a copy, since prepareOmbrixMessage takes a whole message
    // and the stored record must stay as received.
    shown.set_text(ombrixMessageText(shown).toStdString());
    return prepareOmbrixMessage(shown, entry);
}

} // namespace

QString OmbrixConversationsModel::patientName(const VcConversation& conversation) {
    return conversation.participants_size() > 0 ? participantName(conversation.participants(0))
                                                : uiText(QStringLiteral("label.unknown_name"));
}

QVariant OmbrixConversationsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const VcConversation& entry = m_rows[std::size_t(index.row())];
    switch (role) {
    case NameRole:
        return patientName(entry);
    case PreviewRole:
        return secondLine(entry);
    case TimeRole: {
        // A conversation without a last message yields an empty string here, which parses to an
        // invalid time and so to an empty text.
        const QDateTime time = QDateTime::fromString(
            QString::fromStdString(entry.last_message().created_at()), Qt::ISODateWithMs);
        if (!time.isValid()) {
            return QString();
        }
        // Both times are local before they are compared. Line breaks become spaces because the
        // delegate draws the time on a single line.
        QString words = formatRelativeTime(time.toLocalTime(), QDateTime::currentDateTime());
        return words.replace(QLatin1Char('\n'), QLatin1Char(' '));
    }
    case IdRole:
        return entry.id();
    case IconRole:
        // The second line of an invitation is an e-mail address, so no message icon goes before
        // it.
        return entry.status() == ::orvo_protobuf::chat::INVITED ? 0
                                                                : int(lastMessageIcon(entry.last_message()));
    case AssigneeRole:
        // The null value is what tells the delegate to leave out the chip.
        return entry.has_assignee() ? QVariant(participantName(entry.assignee())) : QVariant();
    default:
        return {};
    }
}

namespace {
// Whether a row would paint the same: the id and the fields the delegate draws. Comparing
// only these keeps a push at a few string compares a row instead of serializing every record.
bool sameName(const ::orvo_protobuf::chat::Participant& a, const ::orvo_protobuf::chat::Participant& b) {
    return a.first_name() == b.first_name() && a.last_name() == b.last_name();
}

bool ombrixConversationsModelSamePaintedRow(const VcConversation& a, const VcConversation& b) {
    // Of the status only whether it is an invitation paints (the second line's e-mail).
    const bool aInvited = a.status() == ::orvo_protobuf::chat::INVITED;
    const bool bInvited = b.status() == ::orvo_protobuf::chat::INVITED;
    // The presence flag is compared besides the names: an unset assignee reads as one with empty
    // names, yet only a set one gets a chip.
    if (a.id() != b.id() || aInvited != bInvited || a.participants_size() != b.participants_size() ||
        a.has_assignee() != b.has_assignee() || !sameName(a.assignee(), b.assignee())) {
        return false;
    }
    // The counts are equal by now, so the index fits both records. Participants after the first
    // matter as well, since secondLine hands the whole entry to prepareOmbrixMessage.
    for (int i = 0; i < a.participants_size(); ++i) {
        if (!sameName(a.participants(i), b.participants(i)) ||
            a.participants(i).chat_user_id() != b.participants(i).chat_user_id()) {
            return false;
        }
    }
    // Compared whatever the status, although only invitations show the e-mail; at worst a row is
    // repainted once too often.
    if (a.participants_size() > 0 && a.participants(0).email() != b.participants(0).email()) {
        return false;
    }
    const auto& am = a.last_message();
    const auto& bm = b.last_message();
    // Presence counts apart from the text, because a missing message shows the empty-chat title
    // while an empty one does not. Attachments and payload enter only through the icon they lead
    // to.
    return a.has_last_message() == b.has_last_message() && am.text() == bm.text() &&
           am.created_at() == bm.created_at() && lastMessageIcon(am) == lastMessageIcon(bm);
}
} // namespace

void OmbrixConversationsModel::setConversations(const VcConversationList& conversations) {
    // A constant-time test for the same underlying storage. Equal lists in separate storage go
    // through the comparison below.
    if (conversations.isSharedWith(m_rows)) {
        return;
    }
    // The rows are always taken (a shared copy, no record is copied), so a record's unpainted
    // fields are current too; what the view is told is only the part that paints otherwise.
    const VcConversationList& old = std::as_const(m_rows);
    // Indexing goes through the const reference because the non-const operator would detach a
    // shared list and copy its records. The reference names m_rows itself, so whatever needs the
    // old rows must be read before m_rows is assigned.
    const qsizetype oldCount = m_rows.size();
    const qsizetype newCount = conversations.size();
    qsizetype prefix = 0;
    while (prefix < oldCount && prefix < newCount &&
           ombrixConversationsModelSamePaintedRow(old[prefix], conversations[prefix])) {
        ++prefix;
    }
    // The bounds keep the tail from counting rows already in the head. From A B to A B B the head
    // is 2 and the tail must stay 0, giving one inserted row; counting B again would make the old
    // middle -1.
    qsizetype suffix = 0;
    while (suffix < oldCount - prefix && suffix < newCount - prefix &&
           ombrixConversationsModelSamePaintedRow(old[oldCount - 1 - suffix],
                                                  conversations[newCount - 1 - suffix])) {
        ++suffix;
    }
    const qsizetype oldMiddle = oldCount - prefix - suffix;
    const qsizetype newMiddle = newCount - prefix - suffix;
    // Nothing visible differs, yet the records may, so they are taken without a signal.
    if (oldMiddle == 0 && newMiddle == 0) {
        m_rows = conversations;
        return;
    }
    // The ranges told to Qt include their last row: 20 rows growing to 30 with an equal head of 20
    // announce rows 20 to 29. An empty model being filled takes this path too.
    if (oldMiddle == 0) {
        // A page appended or a conversation added: the rows already shown stay laid out.
        beginInsertRows({}, int(prefix), int(prefix + newMiddle - 1));
        // The rows must change between the begin and end calls, as views and persistent indexes
        // rely on the old count before and the new one after.
        m_rows = conversations;
        endInsertRows();
        return;
    }
    if (newMiddle == 0) {
        beginRemoveRows({}, int(prefix), int(prefix + oldMiddle - 1));
        m_rows = conversations;
        endRemoveRows();
        return;
    }
    if (oldMiddle == newMiddle && oldMiddle > 1) {
        // One row moved up (a new message) or down, the rows between shifted by one.
        const qsizetype last = prefix + oldMiddle - 1;
        // The moved row is known by its id, since a new message usually changes how it paints; the
        // others must paint the same one place further on. From A B C to C A B, the new rows 1 and
        // 2 match the old rows 0 and 1.
        bool up = conversations[prefix].id() == old[last].id();
        for (qsizetype k = prefix; up && k < last; ++k) {
            up = ombrixConversationsModelSamePaintedRow(conversations[k + 1], old[k]);
        }
        // Tried only when the upward reading fails. A plain swap of A B is told as B moving up; if
        // A has also changed, only the reading of A moving down fits.
        bool down = !up && conversations[last].id() == old[prefix].id();
        for (qsizetype k = prefix; down && k < last; ++k) {
            down = ombrixConversationsModelSamePaintedRow(conversations[k], old[k + 1]);
        }
        if (up || down) {
            const qsizetype from = up ? last : prefix;
            const qsizetype to = up ? prefix : last;
            // Worked out before the assignment, while old still shows the previous rows.
            const bool repaint = !ombrixConversationsModelSamePaintedRow(conversations[to], old[from]);
            // Qt counts the destination in the list before the move and inserts in front of it.
            // Moving row 1 down to row 3 passes 4, while moving row 3 up to row 1 passes 1.
            beginMoveRows({}, int(from), int(from), {}, int(up ? to : to + 1));
            m_rows = conversations;
            endMoveRows();
            if (repaint) {
                Q_EMIT dataChanged(index(int(to)), index(int(to)));
            }
            return;
        }
    }
    // Same count but no single move: the rows changed in place. The signal spans the first to the
    // last difference, so equal rows in between are repainted as well.
    if (oldMiddle == newMiddle) {
        m_rows = conversations;
        Q_EMIT dataChanged(index(int(prefix)), index(int(prefix + oldMiddle - 1)));
        return;
    }
    // Different counts on both sides, such as A B C D becoming A X D with a middle of 2 against 1.
    // A reset makes the view drop its selection and layout, so it is the last resort.
    beginResetModel();
    m_rows = conversations;
    endResetModel();
}

// A linear search, with -1 for an id not in the list. The result holds only until the next
// setConversations.
int OmbrixConversationsModel::rowOf(quint32 conversationId) const {
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].id() == conversationId) {
            return int(i);
        }
    }
    return -1;
}

namespace {

constexpr int kOmbrixConversationsModelPadding = 16;
constexpr int kAvatar = 40;
// 16 + 40 + 12 = 68, the left edge shared by the name, the second line and the chip.
constexpr int kTextLeft = kOmbrixConversationsModelPadding + kAvatar + 12;
constexpr int kChipHeight = 20;

QFont pixelFont(const QFont& base, int pixels, int weight = QFont::Normal) {
    QFont font = base;
    font.setPixelSize(pixels);
    font.setWeight(QFont::Weight(weight));
    return font;
}

} // namespace

QRect OmbrixConversationDelegate::chipRect(const QRect& row, const QString& assignee) {
    const QFontMetrics metrics(pixelFont(QFont(), 12));
    // The 16 is 8 pixels of room on each side of the name. The cap ends the chip at the right
    // padding: a row 300 wide allows 300 - 68 - 16 = 216. A row too narrow for that gives 0, not a
    // negative width.
    const int width = std::min(metrics.horizontalAdvance(assignee) + 16,
                               row.width() - kTextLeft - kOmbrixConversationsModelPadding);
    return QRect(row.left() + kTextLeft, row.top() + 58, std::max(0, width), kChipHeight);
}

void OmbrixConversationDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                       const QModelIndex& index) const {
    const auto& theme = AppTheme::instance().current();
    const QRect row = option.rect;
    // The view uses one painter for all rows, so the changes to font, pen and hints must be undone
    // at the end.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (option.state & QStyle::State_Selected) {
        QColor tint = theme.primaryColor;
        tint.setAlphaF(0.12f);
        painter->fillRect(row, tint);
        painter->fillRect(QRect(row.left(), row.top(), 2, row.height()), theme.primaryColor);
    }
    paintGlyphAvatar(*painter,
                     QRectF(row.left() + kOmbrixConversationsModelPadding, row.top() + 10, kAvatar, kAvatar),
                     MaterialIcon::person);
    const QColor grey = theme.scheme.onSurfaceVariant;
    const int right = row.right() - kOmbrixConversationsModelPadding;

    const QString time = index.data(OmbrixConversationsModel::TimeRole).toString();
    const QFont timeFont = pixelFont(option.font, 12);
    // The width includes a gap of 8 before the time. In a row 400 wide at x 0, right is 383; a
    // text of 60 makes timeWidth 68, so the name gets 247 and ends at 315, where the time's box
    // starts. Without a time the name takes all the room.
    const int timeWidth = time.isEmpty() ? 0 : QFontMetrics(timeFont).horizontalAdvance(time) + 8;
    const QRect first(row.left() + kTextLeft, row.top() + 6, right - row.left() - kTextLeft - timeWidth, 28);
    const QFont nameFont = pixelFont(option.font, 22, QFont::Medium);
    painter->setFont(nameFont);
    painter->setPen(theme.primaryColor);
    // Data asked for without a role is Qt::DisplayRole, the same value as NameRole.
    painter->drawText(first, Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(nameFont).elidedText(isolatedText(index.data().toString()), Qt::ElideRight,
                                                        first.width()));
    if (!time.isEmpty()) {
        painter->setFont(timeFont);
        painter->setPen(grey);
        painter->drawText(QRect(right - timeWidth, first.top(), timeWidth, first.height()),
                          Qt::AlignRight | Qt::AlignVCenter, time);
    }

    QRect second(row.left() + kTextLeft, row.top() + 34, right - row.left() - kTextLeft, 22);
    if (const int icon = index.data(OmbrixConversationsModel::IconRole).toInt(); icon != 0) {
        const QPixmap glyph =
            AppIcons::pixmap(char16_t(icon), 16, grey, painter->device()->devicePixelRatioF());
        painter->drawPixmap(QRect(second.left(), second.center().y() - 8, 16, 16), glyph);
        // 16 for the glyph and 4 for the gap. Moving the left edge also narrows the rectangle, so
        // the preview below is elided to what is left.
        second.setLeft(second.left() + 20);
    }
    // Set before the text is measured, because the metrics are taken from the painter's current
    // font.
    painter->setFont(pixelFont(option.font, 14));
    painter->setPen(grey);
    painter->drawText(second, Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(painter->font())
                          .elidedText(index.data(OmbrixConversationsModel::PreviewRole).toString(),
                                      Qt::ElideRight, second.width()));

    if (const QVariant assignee = index.data(OmbrixConversationsModel::AssigneeRole); !assignee.isNull()) {
        const QString name = assignee.toString();
        const QRect chip = chipRect(row, name);
        painter->setPen(Qt::NoPen);
        painter->setBrush(theme.isDark() ? QColor(0x1e, 0x1e, 0x1e) : QColor(0xe0, 0xe0, 0xe0));
        painter->drawRoundedRect(chip, 10, 10);
        const QFont chipFont = pixelFont(option.font, 12);
        painter->setFont(chipFont);
        painter->setPen(theme.scheme.onSurface);
        // The inset of 8 on each side matches the 16 that chipRect adds to the text's width.
        painter->drawText(
            chip.adjusted(8, 0, -8, 0), Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetrics(chipFont).elidedText(isolatedText(name), Qt::ElideRight, chip.width() - 16));
    }
    painter->restore();
}

QSize OmbrixConversationDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return QSize(option.rect.width(), kRowHeight);
}

} // namespace orvo
