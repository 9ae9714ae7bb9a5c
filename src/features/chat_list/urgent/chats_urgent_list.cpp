/*
 * Shows urgent messages as rows that look like conversation list rows, inside a modal dialog. A
 * state of the cubit goes through render() into the model, and the delegate joins each message
 * with its conversation's cached view to paint it. A message whose view is absent keeps its place
 * in the model but has no height, is not painted and cannot be opened. render() also keeps the
 * dialog's title in step with the number of messages.
 */
#include "features/chat_list/urgent/chats_urgent_list.h"

#include "domain/ui/en_messages.h"
#include "features/chat_list/widgets/chat_list_item.h"
#include "foundation/i18n/translations.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/navigation/navigator.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/avatar_picture_source.h"

#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace orvo {

int UrgentMessagesModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_messages.size());
}

QVariant UrgentMessagesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    if (role == Qt::DisplayRole) {
        return message(index.row()).uuid;
    }
    return {};
}

void UrgentMessagesModel::setState(const ChatsUrgentListState& state, ContactsNameOrder order) {
    beginResetModel();
    m_messages = state.messages;
    m_views = state.cachedConversationViews;
    m_order = order;
    endResetModel();
}

std::optional<ConversationView> UrgentMessagesModel::view(int row) const {
    // A uuid that is not in the map and one stored with an empty view both give nullopt, so
    // callers have one case to test.
    return m_views.value(message(row).conversationUuid, std::nullopt);
}

QSize UrgentMessageDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* model = qobject_cast<const UrgentMessagesModel*>(index.model());
    // A message without its conversation's view takes no room.
    if (model == nullptr || !model->view(index.row())) {
        return {option.rect.width(), 0};
    }
    return {option.rect.width(), ChatListItemPainter::kRowHeight};
}

void UrgentMessageDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    const auto* model = qobject_cast<const UrgentMessagesModel*>(index.model());
    const std::optional<ConversationView> view = model != nullptr ? model->view(index.row()) : std::nullopt;
    if (!view) {
        return;
    }
    const ChatMessageEntity& message = model->message(index.row());
    // The row painter draws conversations, so a copy of the view is altered to carry this message:
    // it becomes the last message, brings its own star and shows no unread amount. The cached view
    // itself stays as it was.
    ConversationView shown = *view;
    shown.lastMessage = message.toConversationLastMessage();
    shown.unreadAmount = 0;
    shown.isStarred = message.isStarred;
    ChatListItemContent content = ChatListItemContent::build(
        shown, false, model->order(), QDateTime::currentDateTimeUtc(), std::nullopt, currentTheme().isDark());
    QString time =
        formatRelativeTime(message.serverReceivedAt.value_or(message.deviceReceivedAt).toLocalTime(),
                           QDateTime::currentDateTime());
    // The formatted time may hold a line break, which is turned into a space to keep it on one
    // line.
    content.time = time.replace(QLatin1Char('\n'), QLatin1Char(' '));
    content.bold = true;
    content.background.reset();
    content.leftBar = false;
    ChatListItemPainter::paint(*painter, option.rect, content, false, false, false, false);
}

ChatsUrgentList::ChatsUrgentList(ChatsUrgentListCubit& cubit, std::function<ContactsNameOrder()> nameOrder,
                                 OpenAt openAt, QWidget* parent)
    : QWidget(parent)
    , m_nameOrder(std::move(nameOrder))
    , m_openAt(std::move(openAt)) {
    setObjectName(QStringLiteral("ChatsUrgentList"));
    setMinimumSize(480, 420);
    m_list = new QListView;
    m_list->setObjectName(QStringLiteral("urgentList"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_model = new UrgentMessagesModel(m_list);
    m_list->setItemDelegate(new UrgentMessageDelegate(m_list));
    m_list->setModel(m_model);
    m_list->viewport()->installEventFilter(this);
    AvatarPictureSource::repaintOnReady(m_list->viewport());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_list);
    // The model and list must be ready before this, as render() fills them. The render() below
    // shows the state the cubit already holds.
    m_state = cubit.listen([this](const ChatsUrgentListState& state) { render(state); });
    render(cubit.state());
}

QString ChatsUrgentList::title(int count) {
    return Translations::hasInstance()
               ? Translations::instance()->plural(QStringLiteral("label.title.urgent_messages"), count)
               : QString::number(count);
}

void ChatsUrgentList::render(const ChatsUrgentListState& state) {
    m_model->setState(state, m_nameOrder ? m_nameOrder() : ContactsNameOrder::lastNameFirstName);
    const int count = static_cast<int>(state.messages.size());
    if (count != m_shownCount && parentWidget() != nullptr) {
        // The dialog's title follows the number of messages.
        const QString before = title(m_shownCount);
        for (QLabel* label : parentWidget()->findChildren<QLabel*>()) {
            if (label->text() == before) {
                label->setText(title(count));
                break;
            }
        }
    }
    // Updated last, because the search above needs the old count. It is also recorded while there
    // is no parent, as during construction from show().
    m_shownCount = count;
}

bool ChatsUrgentList::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_list->viewport() && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QModelIndex index = m_list->indexAt(mouse->position().toPoint());
        if (index.isValid()) {
            const auto view = m_model->view(index.row());
            if (view && m_openAt) {
                m_openAt(*view, m_model->message(index.row()));
            }
        }
        // Releases beside the rows are consumed as well, so the list view does not handle them
        // itself.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

Task<> ChatsUrgentList::show(Navigator& navigator, ChatsUrgentListCubit& cubit,
                             std::function<ContactsNameOrder()> nameOrder, OpenAt openAt) {
    // The references point at this coroutine's parameters, which live until the dialog has closed.
    // The callbacks are moved into the list, so the builder is meant for a single call.
    const ViewBuilder content = [&] {
        auto* list = new ChatsUrgentList(cubit, std::move(nameOrder), std::move(openAt));
        // Matches the count used for the dialog's title below, which lets render() find that label
        // later.
        list->m_shownCount = cubit.count();
        return list;
    };
    ModalDialog::Options options;
    options.barrierDismissible = true;
    // Never full-screen: the sheet form.
    options.fullscreenDialog = false;
    options.settings = kRoute.settings();
    (void)co_await ModalDialog::show(navigator, content, title(cubit.count()), options);
}

} // namespace orvo
