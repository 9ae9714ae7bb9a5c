/*
 * Shows conversations as a scrollable list with loading and empty pages, and turns mouse input on
 * a row into a press or a side pane of actions. setRows gives the views to the model, which
 * compares them with the old ones; the delegate then takes each row's content from the model's
 * cache and passes it to the painter. The view filters its viewport's mouse events, keeps the
 * current press in a few members and tells the model whose pane is open. A change to what a cached
 * row contains has to drop that cache before the row is announced as changed.
 */
#include "features/chat_list/widgets/chats_list_view.h"

#include "foundation/i18n/translations.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/avatar_picture_source.h"
#include "ui/widgets/count_popups.h"
#include "ui/widgets/placeholders.h"

#include <QDateTime>
#include <QLabel>
#include <QListView>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace orvo {

namespace {

// Falls back to the key itself while no translations are installed, so the widget can be built
// without them.
QString chatsListViewTranslated(const QString& key) {
    return Translations::hasInstance() ? Translations::instance()->tr(key) : key;
}

constexpr int kLongPressMs = 500;
constexpr int kDragToOpen = 24;
// Free space under the last row, so it can be scrolled clear of the floating scroll-to-top button.
constexpr int kSpaceBelowLastRow = 80;

// A list whose contents end the given space below its last row, so a list taller than its
// view less that space scrolls its last row clear of what floats over the list's foot.
// The space is part of the contents' extent that the scroll range is taken from, so the
// range is the same on every pass: a range set after the list's own would flip the scroll
// bar on and off and re-lay the rows at each flip.
class SpacedListView : public QListView {
public:
    explicit SpacedListView(int spaceBelow)
        : m_spaceBelow(spaceBelow) {}

protected:
    // The contents' height is set before the base class runs, because the base takes the scroll
    // range from it. An empty model is left to the base alone.
    void updateGeometries() override {
        const int rows = model() != nullptr ? model()->rowCount(rootIndex()) : 0;
        if (rows > 0) {
            // From the last row's place, which a layout never includes the space in.
            const QRect last = rectForIndex(model()->index(rows - 1, modelColumn(), rootIndex()));
            // bottom() is the last pixel inside the row, hence the + 1: a last row ending at pixel
            // 719 gives 719 + 1 + 80 = 800. An invalid rectangle gives 0, which leaves the
            // contents' size alone.
            const int extent = last.isValid() ? last.bottom() + 1 + m_spaceBelow : 0;
            if (extent > 0 && contentsSize().height() != extent) {
                resizeContents(contentsSize().width(), extent);
            }
        }
        QListView::updateGeometries();
    }

private:
    int m_spaceBelow;
};

} // namespace

ChatsListModel::ChatsListModel(QObject* parent)
    : QAbstractListModel(parent) {
    // Colours and the theme's texts are part of a row's content.
    connect(&AppTheme::instance(), &AppTheme::changed, this, [this] { forget(); });
}

// The loading row is counted after the conversations, so its index is always m_views.size() and
// conversation rows map straight onto m_views.
int ChatsListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_views.size()) + (m_loadingRow ? 1 : 0);
}

// Local time decides what counts as today: a moment of the current local date gives the time of
// day, any other date, past or future, gives the date.
QString ChatsListModel::timeText(const QDateTime& at) {
    const QDateTime local = at.toLocalTime();
    if (local.date() == QDate::currentDate()) {
        return QLocale().toString(local.time(), QLocale::ShortFormat);
    }
    return QLocale().toString(local.date(), QLocale::ShortFormat);
}

// Gives the sentence for a last message that is an event, or nullopt when it is no event, has no
// text, or its sentence is not made yet. Being const, it is reached while a row is being painted;
// a later answer makes that row paint again.
std::optional<QString> ChatsListModel::eventText(const ConversationView& view) const {
    const ConversationViewLastMessage& last = view.lastMessage;
    if (last.type != ChatMessageType::event || last.text.isEmpty()) {
        return std::nullopt;
    }
    const auto it = m_eventTexts.constFind(last.uuid);
    if (it != m_eventTexts.constEnd()) {
        return *it;
    }
    // The empty entry goes in before the maker is asked. It stops a second request for the same
    // uuid while the first is pending, and a maker that answers at once overwrites it instead of
    // being overwritten.
    m_eventTexts.insert(last.uuid, std::nullopt);
    if (m_eventMaker) {
        QPointer<const ChatsListModel> guard(this);
        const QString uuid = last.uuid;
        // The answer may come after the model is gone, so it holds a guarded pointer and does
        // nothing then. The cast drops const because storing the answer ends in a signal from the
        // model.
        m_eventMaker(uuid, last.text, [guard, uuid](QString text) {
            if (!guard) {
                return;
            }
            auto* self = const_cast<ChatsListModel*>(guard.data());
            self->m_eventTexts.insert(uuid, text);
            // Rows are looked up by message uuid when the answer arrives, since they may have
            // moved or changed since the request. If none has that last message any more, the
            // sentence just stays stored.
            for (std::size_t i = 0; i < self->m_views.size(); ++i) {
                if (self->m_views[i].lastMessage.uuid == uuid) {
                    self->forget(static_cast<int>(i));
                    const QModelIndex changed = self->index(static_cast<int>(i));
                    Q_EMIT self->dataChanged(changed, changed);
                }
            }
        });
    }
    // Read from the hash again, because a maker that called back at once has already filled the
    // entry.
    return m_eventTexts.value(last.uuid);
}

// Only drops the cache; the content is built again at the next kept(). A row past the end of
// m_kept has nothing cached yet and is ignored. Callers that need a repaint emit dataChanged
// themselves.
void ChatsListModel::forget(int row) {
    if (row < 0) {
        m_kept.clear();
    } else if (static_cast<std::size_t>(row) < m_kept.size()) {
        m_kept[static_cast<std::size_t>(row)] = KeptRow{};
    }
}

// Returns the cached entry of a conversation row, building what is out of date. The row must be
// below conversationCount(): the loading row has no entry and at() would throw. The reference
// holds until m_kept is cleared or resized.
ChatsListModel::KeptRow& ChatsListModel::kept(int row) const {
    std::shared_ptr<const Translations> language =
        Translations::hasInstance() ? Translations::instance() : nullptr;
    // The cached texts are in one language, so a different Translations object drops them all.
    // Holding the shared pointer keeps the old object alive, so a new one can't reuse its address
    // and pass for it.
    if (language != m_keptLanguage) {
        m_kept.clear();
        m_keptLanguage = std::move(language);
    }
    if (m_kept.size() != m_views.size()) {
        m_kept.resize(m_views.size());
    }
    KeptRow& kept = m_kept.at(static_cast<std::size_t>(row));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const qint64 second = now.toSecsSinceEpoch();
    const ConversationView& v = view(row);
    // Everything passed to build() is fixed in the cached content. A setter that changes one of
    // these inputs therefore has to call forget(), while the selection and the open pane, which go
    // to the painter directly, need no such call.
    if (!kept.content) {
        kept.content = ChatListItemContent::build(v, v.uuid == m_highlighted, m_order, now, eventText(v),
                                                  currentTheme().isDark());
        kept.timeSecond = second;
        // Checked at most once per second for each row. The painted texts are dropped only if the
        // wording differs, so a label that reads the same a second later costs no new text layout.
        kept.texts = {};
    } else if (kept.timeSecond != second) {
        // The relative time moves on by itself; the rest stays until the view changes.
        kept.timeSecond = second;
        QString time = ChatListItemContent::timeText(v.lastUpdatedAt, now);
        if (time != kept.content->time) {
            kept.content->time = std::move(time);
            kept.texts = {};
        }
    }
    return kept;
}

const ChatListItemContent& ChatsListModel::content(int row) const {
    return *kept(row).content;
}

// Handed out writable from a const model, as painting fills it in. It sits in the same entry as
// the content, so both are dropped together.
ChatListItemTexts& ChatsListModel::paintedTexts(int row) const {
    return kept(row).texts;
}

QVariant ChatsListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    // The row after the conversations is the loading row: it answers LoadingRowRole with true and
    // every other role with an empty value, and must not reach m_views below.
    if (index.row() >= conversationCount()) {
        return role == LoadingRowRole ? QVariant(true) : QVariant();
    }
    const ConversationView& v = m_views[static_cast<std::size_t>(index.row())];
    switch (role) {
    case UuidRole:
        return v.uuid;
    case Qt::DisplayRole:
    case NameRole:
        return v.formatName(m_order);
    case LastMessageRole:
        return content(index.row()).message.text;
    // The date or clock time, unlike the relative time in the row's cached content.
    case TimeRole:
        return timeText(v.lastUpdatedAt);
    case UnreadRole:
        return static_cast<qlonglong>(v.unreadAmount);
    case LoadingRowRole:
        return false;
    default:
        return {};
    }
}

// Compares uuids over the length both lists share. If they agree, only the tail is removed or
// inserted and changed rows are announced singly; if one differs, the whole model is reset. From
// A, B, C to A, B, C, D, E inserts rows 3 to 4, to A alone removes rows 1 to 2, and to B, A, C
// resets.
void ChatsListModel::setViews(std::vector<ConversationView> views) {
    const std::size_t shared = std::min(views.size(), m_views.size());
    bool samePrefix = true;
    for (std::size_t i = 0; samePrefix && i < shared; ++i) {
        samePrefix = views[i].uuid == m_views[i].uuid;
    }
    if (!samePrefix) {
        beginResetModel();
        m_views = std::move(views);
        m_kept.clear();
        endResetModel();
        return;
    }
    // A page more or less keeps the rows above it (and the list's scroll position).
    if (views.size() < m_views.size()) {
        beginRemoveRows({}, static_cast<int>(views.size()), static_cast<int>(m_views.size()) - 1);
        m_views.resize(views.size());
        // Only ever shrinks the cache, which may be shorter than the rows until kept() next sizes
        // it.
        m_kept.resize(std::min(m_kept.size(), views.size()));
        endRemoveRows();
    } else if (views.size() > m_views.size()) {
        beginInsertRows({}, static_cast<int>(m_views.size()), static_cast<int>(views.size()) - 1);
        // The tail is copied, not moved, because the loop below still compares all of views with
        // m_views. The copied rows are equal there and emit nothing. New rows go in front of a
        // loading row, which follows the last conversation.
        m_views.insert(m_views.end(), views.begin() + static_cast<std::ptrdiff_t>(m_views.size()),
                       views.end());
        endInsertRows();
    }
    for (std::size_t i = 0; i < views.size(); ++i) {
        if (!(views[i] == m_views[i])) {
            m_views[i] = std::move(views[i]);
            forget(static_cast<int>(i));
            const QModelIndex changed = index(static_cast<int>(i));
            Q_EMIT dataChanged(changed, changed);
        }
    }
}

void ChatsListModel::changedAll() {
    if (rowCount() > 0) {
        Q_EMIT dataChanged(index(0), index(rowCount() - 1));
    }
}

void ChatsListModel::setNameOrder(ContactsNameOrder order) {
    if (order != m_order) {
        m_order = order;
        forget();
        changedAll();
    }
}

void ChatsListModel::setHighlighted(const QString& uuid) {
    if (uuid != m_highlighted) {
        const int before = rowOf(m_highlighted);
        m_highlighted = uuid;
        // Both the row losing the highlight and the one gaining it are rebuilt, as the highlight
        // is part of the cached content. The old row has to be looked up before m_highlighted
        // changes; -1 stands for none.
        for (int row : {before, rowOf(uuid)}) {
            if (row >= 0) {
                forget(row);
                Q_EMIT dataChanged(index(row), index(row));
            }
        }
    }
}

// Repaints the rows on each call, since two std::function values can't be compared to find out
// whether anything changed.
void ChatsListModel::setSelection(bool selectionMode, std::function<bool(const QString&)> isSelected) {
    m_selectionMode = selectionMode;
    m_isSelected = std::move(isSelected);
    changedAll();
}

void ChatsListModel::setLoadingRow(bool on) {
    if (on == m_loadingRow) {
        return;
    }
    // The same index serves both ways: the place just after the conversations, where the row
    // appears or from where it goes.
    const int row = conversationCount();
    if (on) {
        beginInsertRows({}, row, row);
        m_loadingRow = true;
        endInsertRows();
    } else {
        beginRemoveRows({}, row, row);
        m_loadingRow = false;
        endRemoveRows();
    }
}

// At most one pane is open, as a single uuid is kept; an empty one means none. The early return
// makes repeated calls cheap, and the cached content stays because the pane state is given to the
// painter at each paint.
void ChatsListModel::setOpenPane(const QString& uuid) {
    if (uuid == m_openPane) {
        return;
    }
    const int before = rowOf(m_openPane);
    m_openPane = uuid;
    for (int row : {before, rowOf(uuid)}) {
        if (row >= 0) {
            Q_EMIT dataChanged(index(row), index(row));
        }
    }
}

// To be set before rows are first read: an event looked up without a maker is recorded as asked,
// and its uuid is not asked again.
void ChatsListModel::setEventTextMaker(
    std::function<void(const QString&, const QString&, std::function<void(QString)>)> maker) {
    m_eventMaker = std::move(maker);
}

// An empty uuid is never found, so callers can pass an unset highlight or pane and get -1.
int ChatsListModel::rowOf(const QString& uuid) const {
    if (uuid.isEmpty()) {
        return -1;
    }
    for (std::size_t i = 0; i < m_views.size(); ++i) {
        if (m_views[i].uuid == uuid) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The height is the same for each row, the loading row included, which the list's uniform item
// sizes depend on.
QSize ChatsListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return {option.rect.width(), ChatListItemPainter::kRowHeight};
}

void ChatsListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    const auto* model = qobject_cast<const ChatsListModel*>(index.model());
    if (model == nullptr) {
        return;
    }
    if (index.row() >= model->conversationCount()) {
        // The loading row: a ring drawn as an arc.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        QPen pen(currentTheme().primaryColor, 3);
        painter->setPen(pen);
        const QRect ring(option.rect.center().x() - 12, option.rect.center().y() - 12, 24, 24);
        // Qt counts arcs in sixteenths of a degree, with positive angles counter-clockwise. This
        // starts at the top and runs 270 degrees clockwise, ending at the left: three quarters of
        // a ring.
        painter->drawArc(ring, 90 * 16, -270 * 16);
        painter->restore();
        return;
    }
    const QString& uuid = model->view(index.row()).uuid;
    const bool selected = model->isSelected(uuid);
    double markShown = 1.0;
    if (!model->selectionMode()) {
        // Outside selection mode markShown keeps its 1.0 and the fades are emptied, so none
        // carries over into the next time selection starts.
        m_marks.clear();
    } else if (const auto* view = qobject_cast<const QAbstractItemView*>(option.widget)) {
        markShown = m_marks.shown(uuid, selected, view->viewport());
    }
    ChatListItemPainter::paint(*painter, option.rect, model->content(index.row()), model->selectionMode(),
                               selected, false, model->openPane() == uuid, &model->paintedTexts(index.row()),
                               markShown);
}

// Builds the three pages and wires the list. The list is added to the stack first, so it is the
// current page until setRows picks one. The model and the delegate are children of the list and go
// with it.
ChatsListView::ChatsListView(Options options, QWidget* parent)
    : QWidget(parent)
    , m_options(std::move(options)) {
    setObjectName(QStringLiteral("ChatsListView"));
    m_stack = new QStackedWidget;
    auto* loadingBox = new QWidget;
    auto* loadingColumn = new QVBoxLayout(loadingBox);
    loadingColumn->addStretch(1);
    loadingColumn->addWidget(new ProgressRing(44), 0, Qt::AlignCenter);
    loadingColumn->addStretch(1);
    m_loading = loadingBox;
    m_loading->setObjectName(QStringLiteral("chatsListLoading"));

    EmptyPlaceholder::Options empty;
    empty.title =
        m_options.emptyTitle.value_or(chatsListViewTranslated(QStringLiteral("label.empty_chats_title")));
    if (m_options.showEmptySubtitle) {
        empty.message = chatsListViewTranslated(QStringLiteral("label.empty_chats_subtitle"));
    }
    if (m_options.showStartAction) {
        empty.actionLabel = chatsListViewTranslated(QStringLiteral("cta.start_conversation"));
        // The handler is looked up when the button is used, so a shown button without a
        // startAction does nothing.
        empty.onAction = [this] {
            if (m_options.startAction) {
                m_options.startAction();
            }
        };
    }
    m_emptyView = new EmptyPlaceholder(empty);
    m_emptyView->setObjectName(QStringLiteral("chatsListEmpty"));

    m_list = new SpacedListView(kSpaceBelowLastRow);
    m_list->setObjectName(QStringLiteral("chatsList"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setUniformItemSizes(true);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_model = new ChatsListModel(m_list);
    m_list->setItemDelegate(new ChatsListDelegate(m_list));
    m_list->setModel(m_model);
    if (m_options.makeEventText) {
        // The option takes only the JSON and the callback, so the uuid is left out here; the model
        // keeps it for storing the answer.
        m_model->setEventTextMaker([make = m_options.makeEventText](const QString&, const QString& json,
                                                                    std::function<void(QString)> done) {
            make(json, std::move(done));
        });
    }
    // Item views get their mouse events on the viewport, so the filter has to sit there and not on
    // the list.
    m_list->viewport()->installEventFilter(this);
    connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { closePane(); });
    AvatarPictureSource::repaintOnReady(m_list->viewport());

    m_stack->addWidget(m_list);
    m_stack->addWidget(m_loading);
    m_stack->addWidget(m_emptyView);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_stack);
}

void ChatsListView::setRows(std::vector<ConversationView> rows, bool loading, bool loadingRow) {
    // Taken before the rows are moved into the model, after which the vector can't be relied on.
    const bool empty = rows.empty();
    m_model->setViews(std::move(rows));
    m_model->setLoadingRow(!empty && loadingRow);
    // Loading wins over empty, so a first load shows the ring and not the empty text. The model
    // has the new rows in either case.
    if (loading) {
        m_stack->setCurrentWidget(m_loading);
    } else if (empty) {
        m_stack->setCurrentWidget(m_emptyView);
    } else {
        m_stack->setCurrentWidget(m_list);
    }
    // A pane whose conversation has left the list is closed, so its uuid doesn't linger and open
    // the pane again if the conversation returns.
    if (m_model->rowOf(m_model->openPane()) < 0) {
        m_model->setOpenPane({});
    }
}

bool ChatsListView::showsEmpty() const {
    return m_stack->currentWidget() == m_emptyView;
}

bool ChatsListView::showsLoading() const {
    return m_stack->currentWidget() == m_loading;
}

void ChatsListView::setEmptyTitle(const QString& title) {
    if (m_emptyView->titleLabel() != nullptr) {
        m_emptyView->titleLabel()->setText(title);
    }
}

void ChatsListView::openPaneOf(const QString& uuid) {
    m_model->setOpenPane(uuid);
}

void ChatsListView::closePane() {
    m_model->setOpenPane({});
}

// Divides the pane at the row's right edge evenly among its actions. A row 400 wide from x 0 with
// an extent of 0.5 and two actions gives a pane of 200, so the actions start at 200 and 300, each
// 100 wide. An action the row doesn't have gives a null rectangle.
QRect ChatsListView::actionRect(int row, ChatRowAction action) const {
    const QRect rect = m_list->visualRect(m_model->index(row));
    const ChatListItemContent content = m_model->content(row);
    const int paneWidth = static_cast<int>(rect.width() * content.actionExtent());
    const int each = content.actions.isEmpty() ? 0 : paneWidth / static_cast<int>(content.actions.size());
    int x = rect.right() + 1 - paneWidth;
    for (const ChatRowActionContent& a : content.actions) {
        if (a.action == action) {
            return QRect(x, rect.top(), each, rect.height());
        }
        x += each;
    }
    return {};
}

void ChatsListView::runAction(const ConversationView& view, ChatRowAction action) {
    closePane();
    std::function<void(const ConversationView&)> handler;
    switch (action) {
    case ChatRowAction::mute:
        handler = m_options.mute;
        break;
    case ChatRowAction::star:
        handler = m_options.star;
        break;
    case ChatRowAction::archive:
        handler = m_options.archive;
        break;
    case ChatRowAction::remove:
        handler = m_options.remove;
        break;
    }
    // An action without a handler is shown and does nothing.
    if (handler) {
        handler(view);
    }
}

void ChatsListView::rowPressed(int row) {
    // A copy, so it stays valid if the handler replaces the model's rows.
    const ConversationView view = m_model->view(row);
    // Unknown contacts go to their own handler only; without one the press does nothing and
    // doesn't fall back to pressed.
    if (view.contactType == OrvoContactType::unknown) {
        if (m_options.unknownPressed) {
            m_options.unknownPressed(view);
        }
    } else if (m_options.pressed) {
        m_options.pressed(view);
    }
}

// Handles presses and releases itself and keeps them from the list, so the list's own click
// handling doesn't run. m_pressRow is the row held down, -1 for none, and m_pressConsumed says
// that the press has already done something, so its release must not press the row too.
bool ChatsListView::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_list->viewport()) {
        return QWidget::eventFilter(watched, event);
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint at = mouse->position().toPoint();
        const QModelIndex index = m_list->indexAt(at);
        // The loading row counts as no row, like the space below the last one.
        const int row = index.isValid() && index.row() < m_model->conversationCount() ? index.row() : -1;
        m_pressRow = row;
        m_pressAt = at;
        m_pressConsumed = false;
        const QString open = m_model->openPane();
        if (!open.isEmpty()) {
            // A tap on an open pane runs its action; anywhere else it closes the pane.
            const int openRow = m_model->rowOf(open);
            if (row == openRow && mouse->button() == Qt::LeftButton) {
                const auto action =
                    ChatListItemPainter::actionAt(m_list->visualRect(index), m_model->content(row), at.x());
                if (action) {
                    runAction(m_model->view(row), *action);
                    m_pressConsumed = true;
                    return true;
                }
            }
            closePane();
            // The tap that closes a pane is used up by that, so releasing it over a row doesn't
            // open the conversation.
            m_pressConsumed = true;
            return true;
        }
        if (row < 0) {
            return true;
        }
        if (mouse->button() == Qt::RightButton) {
            if (!m_model->selectionMode()) {
                m_model->setOpenPane(m_model->view(row).uuid);
            }
            m_pressConsumed = true;
            return true;
        }
        if (mouse->button() == Qt::LeftButton) {
            m_longPress.start(kLongPressMs, this);
        }
        return true;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Only leftward movement counts, and it must exceed the distance: a press at x 300 opens
        // the pane at 275 but not at 276. The long press is stopped as the drag has taken over.
        if (m_pressRow >= 0 && !m_pressConsumed && (mouse->buttons() & Qt::LeftButton) &&
            m_pressAt.x() - mouse->position().toPoint().x() > kDragToOpen && !m_model->selectionMode()) {
            m_longPress.stop();
            m_model->setOpenPane(m_model->view(m_pressRow).uuid);
            m_pressConsumed = true;
        }
        // Moves still reach the list, unlike presses and releases.
        return false;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        m_longPress.stop();
        // A release presses the row only if it ends on the row it began on and no pane or drag
        // used the press. Off the rows indexAt gives -1, which can't match a held row.
        if (mouse->button() == Qt::LeftButton && !m_pressConsumed && m_pressRow >= 0 &&
            m_list->indexAt(mouse->position().toPoint()).row() == m_pressRow) {
            const int row = m_pressRow;
            // Cleared before the handler runs, so events handled inside it find no press pending.
            m_pressRow = -1;
            rowPressed(row);
        }
        m_pressRow = -1;
        return true;
    }
    // Qt sends the second press of a double click as this event, so m_pressRow stays -1 and the
    // second release does nothing: a double click presses the row once.
    case QEvent::MouseButtonDblClick:
        return true;
    default:
        return QWidget::eventFilter(watched, event);
    }
}

void ChatsListView::timerEvent(QTimerEvent* event) {
    if (event->timerId() == m_longPress.timerId()) {
        // A QBasicTimer repeats until stopped, so this makes it fire once per press.
        m_longPress.stop();
        // A long press opens the pane, also in selection mode.
        if (m_pressRow >= 0 && m_pressRow < m_model->conversationCount()) {
            m_model->setOpenPane(m_model->view(m_pressRow).uuid);
            m_pressConsumed = true;
        }
        return;
    }
    QWidget::timerEvent(event);
}

} // namespace orvo
