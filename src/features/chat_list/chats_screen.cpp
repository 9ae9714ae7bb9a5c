#include "features/chat_list/chats_screen.h"

#include "features/chat_list/chats_cubit.h"
#include "features/shell/adaptive_layout.h"
#include "foundation/i18n/translations.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/placeholders.h"

#include <QDateTime>
#include <QListView>
#include <QLocale>
#include <QPainter>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace orvo {

namespace {

QString translated(const QString& key) {
    return Translations::hasInstance() ? Translations::instance()->tr(key) : key;
}

QString oneLine(QString text) {
    return text.replace(QLatin1Char('\n'), QLatin1Char(' ')).trimmed();
}

} // namespace

ChatsListModel::ChatsListModel(QObject* parent)
    : QAbstractListModel(parent) {}

int ChatsListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_views.size());
}

QString ChatsListModel::timeText(const QDateTime& at) {
    const QDateTime local = at.toLocalTime();
    if (local.date() == QDate::currentDate()) {
        return QLocale().toString(local.time(), QLocale::ShortFormat);
    }
    return QLocale().toString(local.date(), QLocale::ShortFormat);
}

QVariant ChatsListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const ConversationView& view = m_views[static_cast<std::size_t>(index.row())];
    switch (role) {
    case UuidRole:
        return view.uuid;
    case Qt::DisplayRole:
    case NameRole:
        return view.formatName(m_order);
    case LastMessageRole:
        return oneLine(view.lastMessage.text);
    case TimeRole:
        return timeText(view.lastUpdatedAt);
    case UnreadRole:
        return static_cast<qlonglong>(view.unreadAmount);
    default:
        return {};
    }
}

void ChatsListModel::setViews(std::vector<ConversationView> views) {
    bool sameRows = views.size() == m_views.size();
    for (std::size_t i = 0; sameRows && i < views.size(); ++i) {
        sameRows = views[i].uuid == m_views[i].uuid;
    }
    if (!sameRows) {
        beginResetModel();
        m_views = std::move(views);
        endResetModel();
        return;
    }
    for (std::size_t i = 0; i < views.size(); ++i) {
        if (!(views[i] == m_views[i])) {
            m_views[i] = std::move(views[i]);
            const QModelIndex changed = index(static_cast<int>(i));
            Q_EMIT dataChanged(changed, changed);
        }
    }
}

void ChatsListModel::setNameOrder(ContactsNameOrder order) {
    if (order != m_order && !m_views.empty()) {
        m_order = order;
        Q_EMIT dataChanged(index(0), index(rowCount() - 1));
    }
    m_order = order;
}

int ChatsListModel::rowOf(const QString& uuid) const {
    for (std::size_t i = 0; i < m_views.size(); ++i) {
        if (m_views[i].uuid == uuid) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

QSize ChatsListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return {option.rect.width(), kRowHeight};
}

void ChatsListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    const AppThemeData& theme = currentTheme();
    const AppTextTheme& text = theme.textTheme;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect row = option.rect;
    const bool selected = index.data(ChatsListModel::UuidRole).toString() == m_selected;
    if (selected) {
        QColor fill = theme.primaryColor;
        fill.setAlpha(36);
        painter->fillRect(row, fill);
    } else if (option.state & QStyle::State_MouseOver) {
        QColor fill = theme.primaryColor;
        fill.setAlpha(16);
        painter->fillRect(row, fill);
    }
    const QRect inner = row.adjusted(16, 12, -16, -12);
    const qlonglong unread = index.data(ChatsListModel::UnreadRole).toLongLong();
    const QString time = index.data(ChatsListModel::TimeRole).toString();

    QFont timeFont = text.footnote.font();
    painter->setFont(timeFont);
    const int timeWidth = painter->fontMetrics().horizontalAdvance(time);
    painter->setPen(text.footnote.color);
    const QRect top(inner.left(), inner.top(), inner.width(), inner.height() / 2);
    painter->drawText(top, Qt::AlignRight | Qt::AlignVCenter, time);

    QFont nameFont = text.listTitle.font();
    if (unread > 0) {
        nameFont.setWeight(QFont::DemiBold);
    }
    painter->setFont(nameFont);
    painter->setPen(text.listTitle.color);
    const QRect nameRect = top.adjusted(0, 0, -(timeWidth + 8), 0);
    painter->drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter,
                      painter->fontMetrics().elidedText(index.data(ChatsListModel::NameRole).toString(),
                                                        Qt::ElideRight, nameRect.width()));

    const QRect bottom(inner.left(), inner.top() + inner.height() / 2, inner.width(), inner.height() / 2);
    int badgeWidth = 0;
    if (unread > 0) {
        const QString count = unread > 999 ? QStringLiteral("999+") : QString::number(unread);
        QFont badgeFont = text.footnote.font();
        badgeFont.setWeight(QFont::DemiBold);
        painter->setFont(badgeFont);
        badgeWidth = std::max(20, painter->fontMetrics().horizontalAdvance(count) + 10);
        const QRect badge(bottom.right() - badgeWidth + 1, bottom.center().y() - 10, badgeWidth, 20);
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor::fromRgba(0xFFED4B44));
        painter->drawRoundedRect(badge, 10, 10);
        painter->setPen(Qt::white);
        painter->drawText(badge, Qt::AlignCenter, count);
    }
    QFont messageFont = text.listSubtitle.font();
    painter->setFont(messageFont);
    painter->setPen(text.listSubtitle.color);
    const QRect messageRect = bottom.adjusted(0, 0, -(badgeWidth > 0 ? badgeWidth + 8 : 0), 0);
    painter->drawText(
        messageRect, Qt::AlignLeft | Qt::AlignVCenter,
        painter->fontMetrics().elidedText(index.data(ChatsListModel::LastMessageRole).toString(),
                                          Qt::ElideRight, messageRect.width()));
    painter->setPen(theme.divider);
    painter->drawLine(row.left() + 16, row.bottom(), row.right(), row.bottom());
    painter->restore();
}

ChatsScreen::ChatsScreen(ChatsCubit& chats, ChatsProvider& provider, ConversationPane pane,
                         std::function<ContactsNameOrder()> nameOrder, QWidget* parent)
    : QWidget(parent)
    , m_chats(chats)
    , m_provider(provider)
    , m_paneFactory(std::move(pane))
    , m_nameOrder(std::move(nameOrder)) {
    setObjectName(QStringLiteral("ChatsScreen"));
    m_list = new QListView;
    m_list->setObjectName(QStringLiteral("chatsList"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setMouseTracking(true);
    m_list->setUniformItemSizes(true);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_model = new ChatsListModel(m_list);
    m_delegate = new ChatsListDelegate(m_list);
    m_list->setItemDelegate(m_delegate);
    m_list->setModel(m_model);
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex& index) { onRowPressed(index); });
    connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        // The next page loads as the end of the list comes into view.
        if (value >= m_list->verticalScrollBar()->maximum() - ChatsListDelegate::kRowHeight) {
            m_chats.loadNextPage();
        }
    });

    m_detail = new QStackedWidget;
    m_detail->setObjectName(QStringLiteral("conversationPane"));
    m_empty = new EmptyPlaceholder(EmptyPlaceholder::Options{
        .message = translated(QStringLiteral("message.conversation.no_conversation_selected"))});
    m_detail->addWidget(m_empty);
    m_layout = new AdaptiveLayout(m_list, m_detail, std::nullopt, {}, this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_layout);

    m_state = chats.listen([this](const ChatsState& state) { render(state); });
    m_opened =
        provider.listen([this](const std::optional<OpenedConversation>& opened) { showOpened(opened); });
    render(chats.state());
    showOpened(provider.opened());
}

ChatsScreen::~ChatsScreen() = default;

void ChatsScreen::render(const ChatsState& state) {
    m_model->setNameOrder(m_nameOrder ? m_nameOrder() : ContactsNameOrder::lastNameFirstName);
    m_model->setViews(state.conversationViews);
}

void ChatsScreen::onRowPressed(const QModelIndex& index) {
    if (!index.isValid()) {
        return;
    }
    const ConversationEntity conversation = m_model->view(index.row());
    m_provider.openConversation(conversation);
}

void ChatsScreen::showOpened(const std::optional<OpenedConversation>& opened) {
    const QString uuid = opened ? opened->conversation.uuid : QString();
    m_delegate->setSelectedUuid(uuid);
    m_list->viewport()->update();
    if (m_pane && uuid == m_paneUuid) {
        if (opened && m_paneFactory.update) {
            m_paneFactory.update(m_pane, *opened);
        }
        return;
    }
    if (m_pane) {
        m_detail->removeWidget(m_pane);
        delete m_pane.data();
    }
    m_paneUuid.clear();
    if (!opened || !m_paneFactory.build) {
        m_detail->setCurrentWidget(m_empty);
        return;
    }
    QWidget* pane = m_paneFactory.build(*opened);
    m_pane = pane;
    m_paneUuid = uuid;
    m_detail->addWidget(pane);
    m_detail->setCurrentWidget(pane);
}

} // namespace orvo
