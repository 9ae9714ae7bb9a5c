/*
 * Builds the rows of the starred messages screen and draws them as conversation bubbles. Each
 * state of the cubit goes to render(), which drops the cached bubbles, rebuilds the model's rows
 * with names taken from the contacts, and picks the list or the empty placeholder. The delegate
 * takes a row's height and its picture from the same bubble, laid out for the list's width and
 * cached by message uuid. A mouse release on a row looks up the conversation asynchronously and
 * passes it with the message to the open callback.
 */
#include "features/chat_list/starred/chats_starred_messages.h"
#include "features/chat_list/starred/chats_starred.h"

#include "domain/ui/en_messages.h"
#include "features/chat_list/widgets/chat_list_item.h"
#include "foundation/async/detached.h"
#include "foundation/errors/argument_error.h"
#include "foundation/i18n/translations.h"
#include "foundation/log/app_log.h"
#include "foundation/state/retire.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/map_tiles.h"
#include "ui/widgets/outside_text.h"
#include "ui/widgets/placeholders.h"

#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace orvo {

namespace {

QString chatsStarredMessagesTranslated(const QString& key) {
    return Translations::hasInstance() ? Translations::instance()->tr(key) : key;
}

// The space between two messages.
constexpr int kRowGap = 16;

} // namespace

int StarredMessagesModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant StarredMessagesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    return role == Qt::DisplayRole ? QVariant(row(index.row()).message.text) : QVariant();
}

// Rows can be fewer than state.chatMessages, so a row number is valid for m_rows only. With userId
// 7, a message from 7 whose responseToOrvoId is 12 is outgoing, with respondingTo set and sender
// empty. One from 12 is incoming with only sender set, and is left out while contacts is empty.
void StarredMessagesModel::setState(const StarredChatMessagesState& state, ContactsNameOrder order) {
    const auto nameOf = [&](std::int64_t id) -> std::optional<QString> {
        for (const IndividualEntity& contact : state.contacts) {
            if (contact.orvoId == id) {
                return contact.formatName(order);
            }
        }
        return std::nullopt;
    };
    const QString placeholder =
        chatsStarredMessagesTranslated(QStringLiteral("label.placeholder.orvo_contact"));
    std::vector<Row> rows;
    for (const ChatMessageItem& item : state.chatMessages) {
        const ChatMessageEntity& message = messageOf(item);
        Row row;
        row.message = message;
        row.outgoing = message.senderOrvoId == state.userId;
        if (!row.outgoing) {
            // An incoming message waits for the contacts, which name its sender.
            if (state.contacts.empty()) {
                continue;
            }
            // A sender no longer listed still gets a row.
            row.sender = nameOf(message.senderOrvoId).value_or(placeholder);
        } else if (message.responseToOrvoId) {
            // Outgoing messages do not wait for the contacts: the placeholder stands in until a
            // later state brings the name and rebuilds the rows.
            row.respondingTo = nameOf(*message.responseToOrvoId).value_or(placeholder);
        }
        row.item = item;
        rows.push_back(std::move(row));
    }
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

StarredMessageDelegate::StarredMessageDelegate(QListView* view, StarredBubbleLayout layout)
    : QStyledItemDelegate(view)
    , m_view(view)
    , m_layout(std::move(layout)) {
    // Tests the member, since the parameter has been moved from. An empty layout is refused here
    // rather than at the first sizeHint() or paint().
    if (!m_layout) {
        throw StateError(QStringLiteral("The starred messages need the conversation's bubbles."));
    }
}

std::shared_ptr<const StarredBubble> StarredMessageDelegate::bubbleAt(int index) const {
    const auto* model = qobject_cast<const StarredMessagesModel*>(m_view->model());
    if (model == nullptr || index < 0 || index >= model->rowCount()) {
        return nullptr;
    }
    const StarredMessagesModel::Row& row = model->row(index);
    const int width = std::max(200, m_view->viewport()->width());
    // An entry is matched by uuid and width alone, so a change of text, names or theme shows only
    // after forget(). A null result of the layout is not kept as final: the next call tries again.
    // Callers hold a shared pointer, so their bubble outlives a cleared cache.
    Cached& cached = m_cache[row.message.uuid];
    if (!cached.bubble || cached.width != width) {
        cached.bubble = m_layout(row, width);
        cached.width = width;
    }
    return cached.bubble;
}

// The width has the same floor of 200 as in bubbleAt(), so the hint fits the layout. A bubble 40
// high gives a row of 56; paint() starts it 8 below the row's top, which leaves 8 beneath it and
// 16 between neighbours.
QSize StarredMessageDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    const auto bubble = bubbleAt(index.row());
    return {std::max(200, m_view->viewport()->width()), (bubble ? bubble->height() : 0) + kRowGap};
}

void StarredMessageDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
    const auto bubble = bubbleAt(index.row());
    if (!bubble) {
        return;
    }
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    bubble->paint(*painter, QPointF(option.rect.topLeft()) + QPointF(0, kRowGap / 2.0));
    painter->restore();
}

ChatsStarredMessagesList::ChatsStarredMessagesList(
    std::unique_ptr<StarredChatMessagesCubit> cubit, std::function<ContactsNameOrder()> nameOrder,
    std::function<void(const ConversationEntity&, const ChatMessageEntity&)> openAt,
    StarredBubbleLayout bubbles, QWidget* parent)
    : QWidget(parent)
    , m_cubit(std::move(cubit))
    , m_nameOrder(std::move(nameOrder))
    , m_openAt(std::move(openAt)) {
    setObjectName(QStringLiteral("ChatsStarredMessagesList"));
    ChatRowStyle::followThemeBackground(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(starredPageTitle(
        chatsStarredMessagesTranslated(QStringLiteral("label.head.starred_messages")), this));
    m_stack = new QStackedWidget;
    m_empty = new EmptyPlaceholder(EmptyPlaceholder::Options{
        .title = chatsStarredMessagesTranslated(QStringLiteral("label.empty_starred_messages_title"))});
    m_list = new QListView;
    m_list->setObjectName(QStringLiteral("starredMessages"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Bubbles wrap at the list's width.
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setUniformItemSizes(false);
    m_list->setResizeMode(QListView::Adjust);
    m_model = new StarredMessagesModel(m_list);
    m_delegate = new StarredMessageDelegate(m_list, std::move(bubbles));
    m_list->setItemDelegate(m_delegate);
    // Bubbles follow the theme and the conversation's text size, as in the conversation.
    connect(&AppTheme::instance(), &AppTheme::changed, this, [this] { render(m_cubit->state()); });
    // A shared place's map arrives after the bubble is drawn.
    connect(&MapTiles::instance(), &MapTiles::tileLoaded, m_list->viewport(), qOverload<>(&QWidget::update));
    m_list->setModel(m_model);
    m_list->viewport()->installEventFilter(this);
    m_stack->addWidget(m_empty);
    m_stack->addWidget(m_list);
    column->addWidget(m_stack, 1);
    // The model, delegate and stack must exist by now, as render() uses all three. Listening
    // starts before load() so that no state emitted by the load is missed, and the explicit
    // render() shows the current state even if nothing has been emitted yet.
    m_state = m_cubit->listen([this](const StarredChatMessagesState& state) { render(state); });
    m_cubit->load();
    render(m_cubit->state());
}

ChatsStarredMessagesList::~ChatsStarredMessagesList() {
    // Cancelled before the cubit is handed over, so that a state it emits later, such as the empty
    // one from close(), cannot reach render() on a widget being destroyed.
    m_state.cancel();
    retire(std::move(m_cubit));
}

bool ChatsStarredMessagesList::showsEmpty() const {
    return m_stack->currentWidget() == m_empty;
}

void ChatsStarredMessagesList::render(const StarredChatMessagesState& state) {
    // Comes before the model reset, so that the new rows are not measured or painted with bubbles
    // of the old state.
    m_delegate->forget();
    m_model->setState(state, m_nameOrder ? m_nameOrder() : ContactsNameOrder::lastNameFirstName);
    // Goes by the state's messages, not the model's rows: while incoming messages wait for the
    // contacts, the list is shown without them instead of the placeholder.
    m_stack->setCurrentWidget(state.chatMessages.empty() ? m_empty : static_cast<QWidget*>(m_list));
}

bool ChatsStarredMessagesList::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_list->viewport() && event->type() == QEvent::MouseButtonRelease) {
        const QModelIndex index = m_list->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint());
        if (index.isValid()) {
            runDetached(open(m_model->row(index.row()).message),
                        QStringLiteral("Opening a starred message failed"));
        }
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Takes the message by value, because the model may replace its rows during the wait. The widget
// may be destroyed in that time too, so guard is tested before m_openAt is read.
Task<> ChatsStarredMessagesList::open(ChatMessageEntity message) {
    QPointer<ChatsStarredMessagesList> guard(this);
    const auto conversation = co_await m_cubit->conversationOf(message);
    if (guard && conversation && m_openAt) {
        m_openAt(*conversation, message);
    }
}

} // namespace orvo
