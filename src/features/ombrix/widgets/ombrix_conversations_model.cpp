#include "features/ombrix/widgets/ombrix_conversations_model.h"

#include "features/ombrix/ombrix_message_text.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/interaction.h"

#include <QDateTime>
#include <QPainter>

namespace orvo {

int OmbrixConversationsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

QString OmbrixConversationsModel::patientName(const VcConversation& conversation) {
    const QString name = (QString::fromStdString(conversation.patient().first_name()) + QLatin1Char(' ') +
                          QString::fromStdString(conversation.patient().last_name()))
                             .trimmed();
    return name.isEmpty() ? uiText(QStringLiteral("label.unknown_name")) : name;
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
        return ombrixMessageText(entry.last_message());
    case TimeRole: {
        const QDateTime time = QDateTime::fromString(
            QString::fromStdString(entry.last_message().created_at()), Qt::ISODateWithMs);
        return time.isValid() ? time.toLocalTime().toString(QStringLiteral("HH:mm")) : QString();
    }
    case IdRole:
        return entry.id();
    default:
        return {};
    }
}

namespace {
// Whether a row would paint the same: the id and the fields the delegate draws. Comparing
// only these keeps a push at a few string compares a row instead of serializing every record.
bool samePaintedRow(const VcConversation& a, const VcConversation& b) {
    return a.id() == b.id() && a.patient().first_name() == b.patient().first_name() &&
           a.patient().last_name() == b.patient().last_name() &&
           a.last_message().text() == b.last_message().text() &&
           a.last_message().created_at() == b.last_message().created_at();
}
} // namespace

void OmbrixConversationsModel::setConversations(const VcConversationList& conversations) {
    if (conversations.isSharedWith(m_rows)) {
        return;
    }
    // The rows are always taken (a shared copy, no record is copied), so a record's unpainted
    // fields are current too; what the view is told is only the part that paints otherwise.
    const VcConversationList& old = std::as_const(m_rows);
    const qsizetype oldCount = m_rows.size();
    const qsizetype newCount = conversations.size();
    qsizetype prefix = 0;
    while (prefix < oldCount && prefix < newCount && samePaintedRow(old[prefix], conversations[prefix])) {
        ++prefix;
    }
    qsizetype suffix = 0;
    while (suffix < oldCount - prefix && suffix < newCount - prefix &&
           samePaintedRow(old[oldCount - 1 - suffix], conversations[newCount - 1 - suffix])) {
        ++suffix;
    }
    const qsizetype oldMiddle = oldCount - prefix - suffix;
    const qsizetype newMiddle = newCount - prefix - suffix;
    if (oldMiddle == 0 && newMiddle == 0) {
        m_rows = conversations;
        return;
    }
    if (oldMiddle == 0) {
        // A page appended or a conversation added: the rows already shown stay laid out.
        beginInsertRows({}, int(prefix), int(prefix + newMiddle - 1));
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
        bool up = conversations[prefix].id() == old[last].id();
        for (qsizetype k = prefix; up && k < last; ++k) {
            up = samePaintedRow(conversations[k + 1], old[k]);
        }
        bool down = !up && conversations[last].id() == old[prefix].id();
        for (qsizetype k = prefix; down && k < last; ++k) {
            down = samePaintedRow(conversations[k], old[k + 1]);
        }
        if (up || down) {
            const qsizetype from = up ? last : prefix;
            const qsizetype to = up ? prefix : last;
            const bool repaint = !samePaintedRow(conversations[to], old[from]);
            beginMoveRows({}, int(from), int(from), {}, int(up ? to : to + 1));
            m_rows = conversations;
            endMoveRows();
            if (repaint) {
                Q_EMIT dataChanged(index(int(to)), index(int(to)));
            }
            return;
        }
    }
    if (oldMiddle == newMiddle) {
        m_rows = conversations;
        Q_EMIT dataChanged(index(int(prefix)), index(int(prefix + oldMiddle - 1)));
        return;
    }
    beginResetModel();
    m_rows = conversations;
    endResetModel();
}

int OmbrixConversationsModel::rowOf(quint32 conversationId) const {
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].id() == conversationId) {
            return int(i);
        }
    }
    return -1;
}

void OmbrixConversationDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                       const QModelIndex& index) const {
    const auto& theme = AppTheme::instance().current();
    painter->save();
    const QRect area = option.rect.adjusted(16, 8, -16, -8);
    if (option.state & QStyle::State_Selected) {
        painter->fillRect(option.rect, theme.scheme.primaryContainer);
    }
    QFont bold = option.font;
    bold.setBold(true);
    painter->setFont(bold);
    painter->setPen(theme.scheme.onSurface);
    const QString time = index.data(OmbrixConversationsModel::TimeRole).toString();
    const int timeWidth = QFontMetrics(option.font).horizontalAdvance(time) + 8;
    const QRect top(area.left(), area.top(), area.width() - timeWidth, area.height() / 2);
    painter->drawText(top, Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(bold).elidedText(index.data().toString(), Qt::ElideRight, top.width()));
    painter->setFont(option.font);
    painter->setPen(theme.scheme.onSurfaceVariant);
    painter->drawText(QRect(area.right() - timeWidth, area.top(), timeWidth, area.height() / 2),
                      Qt::AlignRight | Qt::AlignVCenter, time);
    const QRect bottom(area.left(), area.top() + area.height() / 2, area.width(), area.height() / 2);
    painter->drawText(bottom, Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(option.font)
                          .elidedText(index.data(OmbrixConversationsModel::PreviewRole).toString(),
                                      Qt::ElideRight, bottom.width()));
    painter->setPen(theme.scheme.outline);
    painter->drawLine(option.rect.bottomLeft() + QPoint(16, 0), option.rect.bottomRight());
    painter->restore();
}

QSize OmbrixConversationDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return QSize(option.rect.width(), 64);
}

} // namespace orvo
