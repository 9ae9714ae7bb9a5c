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

void OmbrixConversationsModel::setConversations(const std::vector<VcConversation>& conversations) {
    const std::size_t count = conversations.size();
    if (count == m_rows.size() && count > 0) {
        // A push changes one row or moves one to the top: only that part is told to the view,
        // so it keeps its layout and repaints the rows concerned.
        const auto same = [](const VcConversation& a, const VcConversation& b) {
            return a.id() == b.id() && a.SerializeAsString() == b.SerializeAsString();
        };
        std::size_t first = 0;
        while (first < count && same(conversations[first], m_rows[first])) {
            ++first;
        }
        if (first == count) {
            return;
        }
        std::size_t last = count;
        while (last > first && same(conversations[last - 1], m_rows[last - 1])) {
            --last;
        }
        bool moved = last - first > 1 && conversations[first].id() == m_rows[last - 1].id();
        for (std::size_t k = first; moved && k + 1 < last; ++k) {
            moved = conversations[k + 1].id() == m_rows[k].id();
        }
        if (moved) {
            beginMoveRows({}, int(last - 1), int(last - 1), {}, int(first));
            m_rows = conversations;
            endMoveRows();
        } else {
            m_rows = conversations;
        }
        Q_EMIT dataChanged(index(int(first)), index(int(last - 1)));
        return;
    }
    if (sameRecords(conversations, m_rows)) {
        return;
    }
    beginResetModel();
    m_rows = conversations;
    endResetModel();
}

int OmbrixConversationsModel::rowOf(quint32 conversationId) const {
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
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
