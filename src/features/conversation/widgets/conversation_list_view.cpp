/*
 * Shows a conversation as custom-painted message bubbles and turns presses, drags and drops on
 * them into callbacks. The delegate caches one layout per message uuid, and painting, row heights,
 * hit tests and the text selection editor all read that layout. A press is remembered in
 * `m_pressed` and acted on at release, or by the long press timer, after the row has been looked
 * up again by uuid. `beforeApply` and `afterApply` bracket a model change to hold the scroll
 * position, while `updateGeometries` sets a scroll range that can go below 0. A capture renders
 * the rows from model and delegate while an overlay covers the list.
 */
#include "features/conversation/widgets/conversation_list_view.h"

#include "features/conversation/conversation_capture.h"

#include "features/conversation/message_status_presentation.h"
#include "features/conversation/widgets/chat_message_voice_view.h"
#include "features/conversation/widgets/chat_message_voices.h"
#include "features/conversation/widgets/conversation_export_overlay.h"
#include "features/conversation/widgets/conversation_message_model.h"
#include "foundation/log/app_log.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/avatar_picture_source.h"
#include "ui/widgets/map_tiles.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHelpEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextEdit>
#include <QToolTip>
#include <QVariantAnimation>

#include <QCoro/QCoroTimer>

#include <algorithm>
#include <cmath>

namespace orvo {

namespace {

// A press on the status of an own message calls `onFailedStatus` in these three states and does
// nothing in the others.
bool isFailed(ChatMessageStatus status) {
    return status == ChatMessageStatus::temporaryError ||
           status == ChatMessageStatus::failedToSendAttachment || status == ChatMessageStatus::permanentError;
}

} // namespace

MessageBubbleDelegate::MessageBubbleDelegate(QListView* view, ConversationMessageModel* model)
    : QStyledItemDelegate(view)
    , m_view(view)
    , m_model(model) {
    // Layouts prepared for a reset's rows are kept; those of rows that left go.
    const auto prune = [this] {
        // The slack keeps this from running over all rows at each reset or removal: with 100 rows
        // nothing is dropped until the cache holds more than 264 layouts.
        if (m_cache.size() > std::size_t(2 * m_model->rowCount() + 64)) {
            std::unordered_map<QString, Cached> kept;
            for (const MessageRow& row : m_model->rows()) {
                const auto it = m_cache.find(row.message().uuid);
                if (it != m_cache.end()) {
                    kept.emplace(it->first, std::move(it->second));
                }
            }
            m_cache = std::move(kept);
        }
        keepHeightsOfShownRows();
    };
    connect(model, &QAbstractItemModel::modelReset, this, prune);
    connect(model, &QAbstractItemModel::rowsRemoved, this, prune);
}

// Both layouts and heights depend on the style, so they are dropped together; a height left behind
// would no longer match the bubble painted in its row. Nothing here asks the view to lay its rows
// out again.
void MessageBubbleDelegate::setStyle(const BubbleStyle& style) {
    if (style == m_style) {
        return;
    }
    m_style = style;
    m_fade.clear();
    m_cache.clear();
    m_heights.clear();
}

void MessageBubbleDelegate::setWindowWidth(int width) {
    if (width == m_windowWidth) {
        return;
    }
    // The window width is an input of each layout, separate from the row width, so a change of it
    // alone also makes the cached layouts stale. Until it is above 0, `layoutFor` passes no window
    // width at all.
    m_windowWidth = width;
    m_cache.clear();
    m_heights.clear();
}

// Heights are keyed by revision, not by uuid, so a row that gets a new revision leaves its old
// height behind. Once the map outgrows twice the row count plus 64, it is rebuilt with just the
// revisions the model holds now.
void MessageBubbleDelegate::keepHeightsOfShownRows() const {
    if (m_heights.size() <= 2 * m_model->rowCount() + 64) {
        return;
    }
    QHash<std::uint64_t, int> kept;
    for (int row = 0; row < m_model->rowCount(); ++row) {
        const auto it = m_heights.constFind(m_model->revisionAt(row));
        if (it != m_heights.constEnd()) {
            kept.insert(it.key(), *it);
        }
    }
    m_heights = std::move(kept);
}

int MessageBubbleDelegate::width() const {
    // The floor of 200 keeps layouts from being built for a uselessly narrow width, such as that
    // of a viewport not yet given its size.
    return std::max(200, m_view->viewport()->width());
}

// Returns null for a row outside the model. `QModelIndex::row()` is -1 for an invalid index, so
// such an index ends here too, and callers have to test the result.
std::shared_ptr<const MessageBubbleLayout> MessageBubbleDelegate::layoutAt(int row) const {
    if (row < 0 || row >= m_model->rowCount()) {
        return nullptr;
    }
    return layoutFor(m_model->rowAt(row), m_model->revisionAt(row));
}

void MessageBubbleDelegate::prepare(const MessageRow& row) const {
    // Revision 0 stands for a row that has none yet. It can't take the quick way out in
    // `layoutFor`, so the content is compared; when the row is later asked for with its real
    // revision and nothing differs, the layout built here is reused.
    layoutFor(row, 0);
}

// Looks up the layout in two steps. A known revision at the same width returns at once; otherwise
// row, event text and quote are compared with what the cached layout was built from, and it is
// rebuilt just when one of them or the width differs.
std::shared_ptr<const MessageBubbleLayout> MessageBubbleDelegate::layoutFor(const MessageRow& data,
                                                                            std::uint64_t revision) const {
    const int w = width();
    const QString& uuid = data.message().uuid;
    Cached& cached = m_cache[uuid];
    // This way out doesn't look at the event text or the quote, so the model has to give a row a
    // new revision when either changes, or the old layout stays on screen.
    if (cached.layout && cached.width == w && revision != 0 && cached.revision == revision) {
        return cached.layout;
    }
    std::optional<QString> eventText = m_model->eventText(uuid);
    std::optional<QuotePresentation> quote = m_model->quote(uuid);
    if (!cached.layout || cached.width != w || !(cached.row == data) || cached.eventText != eventText ||
        cached.quote != quote) {
        cached.layout =
            MessageBubbleLayout::build(data, eventText, m_style, w, quote, true,
                                       m_windowWidth > 0 ? std::optional<int>(m_windowWidth) : std::nullopt);
        cached.width = w;
        cached.row = data;
        cached.eventText = std::move(eventText);
        cached.quote = std::move(quote);
    }
    // Stored even when the layout was kept, so that the next call with this revision skips the
    // comparison.
    cached.revision = revision;
    return cached.layout;
}

void MessageBubbleDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    const std::shared_ptr<const MessageBubbleLayout> layout = layoutAt(index.row());
    if (!layout) {
        return;
    }
    const MessageRow& row = m_model->rowAt(index.row());
    const bool highlighted = m_highlighted && *m_highlighted == row.message().uuid;
    std::optional<ChatMessageVoiceLook> voice;
    // Voices are asked for just when the layout has a place for one, so painting a text row
    // doesn't touch `m_voices`.
    if (m_voices && !layout->voiceRect().isNull()) {
        if (const ChatMessageVoice* shown = m_voices->voiceFor(row)) {
            voice = shown->look();
        }
    }
    const QColor fill = m_fade.colorFor(row.message().uuid, layout->bubbleColor(), m_view, index);
    layout->paint(*painter, option.rect.topLeft(), highlighted, voice ? &*voice : nullptr, fill);
}

// The view asks for the size of many rows when it lays out. Answering from `m_heights` avoids
// building or comparing a bubble layout for each of them; a layout is needed just for a revision
// not yet measured at this width.
QSize MessageBubbleDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    const int row = index.row();
    if (row < 0 || row >= m_model->rowCount()) {
        return QSize(width(), 0);
    }
    const int w = width();
    const std::uint64_t revision = m_model->revisionAt(row);
    if (w == m_heightsWidth) {
        const auto it = m_heights.constFind(revision);
        if (it != m_heights.constEnd()) {
            return QSize(w, *it);
        }
    } else {
        // The heights all belong to one width. After going from 400 to 500, a height measured at
        // 400 would be wrong because the text wraps differently, so the whole map goes.
        m_heights.clear();
        m_heightsWidth = w;
    }
    const std::shared_ptr<const MessageBubbleLayout> layout = layoutAt(row);
    const int height = layout ? layout->height() : 0;
    m_heights.insert(revision, height);
    keepHeightsOfShownRows();
    return QSize(w, height);
}

// Renders from the model and the delegate instead of grabbing the widget, so the rows outside the
// view are included and the overlay covering the list is not.
QList<QByteArray> ConversationListView::renderAllRows(const QColor& background) const {
    return renderListRows(*m_model, *m_delegate, QStyleOptionViewItem(), viewport()->width(), background);
}

// Captures are counted because they may overlap. With two running the count goes 0, 1, 2, 1, 0:
// the overlay comes at the first step and goes at the last, and `capturingChanged` is emitted at
// those two steps alone. Each call with true needs one with false.
void ConversationListView::setCapturing(bool capturing) {
    const bool was = isCapturing();
    m_captures = std::max(0, m_captures + (capturing ? 1 : -1));
    if (was == isCapturing()) {
        return;
    }
    if (isCapturing()) {
        m_exportOverlay->cover();
        // On screen before the rows are rendered, which holds this turn.
        m_exportOverlay->repaint();
    } else {
        m_exportOverlay->uncover();
    }
    Q_EMIT capturingChanged(isCapturing());
}

// Takes a guarded pointer instead of running as a plain member call, because the list may be
// deleted while the coroutine is suspended. After the `co_await` the pointer is tested again
// before it is used.
Task<QList<QByteArray>> ConversationListView::takeScreenshot(QPointer<ConversationListView> list,
                                                             QColor background) {
    std::optional<QList<QByteArray>> parts;
    try {
        if (!list) {
            throw ConversationCaptureError(QStringLiteral("The message list has closed"));
        }
        list->setCapturing(true);
        // The next frame: the window shows the cover before the rendering holds the thread.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        if (!list) {
            throw ConversationCaptureError(QStringLiteral("The message list closed before its capture"));
        }
        parts = list->renderAllRows(background);
    } catch (const std::exception& error) {
        AppLog::error(QStringLiteral("Error while taking conversation screenshot."), error);
        // The list may be what went missing, so it is tested before the count taken above is given
        // back. The error then goes on to whoever awaits the task.
        if (list) {
            list->setCapturing(false);
        }
        throw;
    }
    // No suspension lies between the test after the `co_await` and this line, so the list is used
    // here without another test.
    list->setCapturing(false);
    co_return std::move(*parts);
}

bool MessageBubbleDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                      const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (event->type() == QEvent::ToolTip) {
        if (const auto layout = layoutAt(index.row())) {
            // Hit tests work in coordinates relative to the row's top left corner, so the row's
            // position is taken off first.
            const MessageBubbleLayout::HitResult hit = layout->hitTest(event->pos() - option.rect.topLeft());
            if (hit.link && hit.link->kind != TextLink::Kind::phone) {
                QToolTip::showText(event->globalPos(), hit.link->target, view);
                return true;
            }
        }
        // Hides the tip of a link the pointer has just left, and reports the event as handled so
        // that the base shows no tip of its own.
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

// Makes the read-only editor that lies over a bubble's text so that the text can be selected. It
// has no frame, background or scroll bars, which leaves the painted bubble visible around and
// behind it.
QWidget* MessageBubbleDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                             const QModelIndex& index) const {
    auto* editor = new QTextEdit(parent);
    editor->setReadOnly(true);
    editor->setFrameShape(QFrame::NoFrame);
    editor->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    editor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With this policy Qt leaves the context menu event to the parent, so the editor's own menu
    // doesn't open; the options come from `secondaryPress`.
    editor->setContextMenuPolicy(Qt::NoContextMenu);
    editor->viewport()->setAutoFillBackground(false);
    editor->setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
    editor->setObjectName(QStringLiteral("messageSelectionEditor"));
    setEditorData(editor, index);
    return editor;
}

void MessageBubbleDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    auto* textEdit = qobject_cast<QTextEdit*>(editor);
    const auto layout = layoutAt(index.row());
    if (!textEdit || !layout || !layout->document()) {
        return;
    }
    // The layout's document is shared through the cache and must not be changed by an editor, so
    // the editor gets a clone that it owns. The text width is copied as well, or lines could break
    // elsewhere than in the painted text underneath.
    QTextDocument* copy = layout->document()->clone(textEdit);
    copy->setTextWidth(layout->textRect().width());
    textEdit->setDocument(copy);
}

void MessageBubbleDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                                 const QModelIndex& index) const {
    const auto layout = layoutAt(index.row());
    if (!layout) {
        return;
    }
    const QRectF text = layout->textRect().translated(option.rect.topLeft());
    // `toAlignedRect` rounds outward, so no edge of the text is cut: a text from x 10.4 to 50.2
    // gets an editor from 10 to 51.
    editor->setGeometry(text.toAlignedRect());
}

// The strip left of the rows while messages are being selected. It draws the rows' check
// boxes where the rows stand, and a press anywhere on it toggles that row like a press on
// the row itself.
class MessageSelectionSlot : public QWidget {
public:
    explicit MessageSelectionSlot(ConversationListView* list)
        : QWidget(list)
        , m_list(list) {
        setObjectName(QStringLiteral("messageSelectionSlot"));
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!m_list->m_marks) {
            return;
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const AppThemeData& theme = currentTheme();
        // The slot continues the list's own background.
        painter.fillRect(rect(), m_list->viewport()->palette().color(QPalette::Base));
        for (int row = 0; row < m_list->m_model->rowCount(); ++row) {
            // An empty rectangle means that the row can't be selected or has no place in the
            // layout; such a row gets no box at all rather than an unticked one.
            const QRect box = m_list->selectionCheckRect(row);
            if (box.isEmpty() || !rect().intersects(box)) {
                continue;
            }
            const bool selected =
                m_list->m_marks->selected.contains(m_list->m_model->rowAt(row).message().uuid);
            if (selected) {
                painter.setPen(Qt::NoPen);
                painter.setBrush(theme.primaryColor);
                painter.drawRoundedRect(QRectF(box).adjusted(1, 1, -1, -1), 3, 3);
                QPen tick(QColor(Qt::white), 2.2);
                tick.setCapStyle(Qt::RoundCap);
                tick.setJoinStyle(Qt::RoundJoin);
                painter.setPen(tick);
                painter.setBrush(Qt::NoBrush);
                const QRectF r = QRectF(box).adjusted(4, 4, -4, -4);
                painter.drawPolyline(QPolygonF{QPointF(r.left(), r.center().y()),
                                               QPointF(r.left() + r.width() * 0.4, r.bottom()),
                                               QPointF(r.right(), r.top())});
            } else {
                painter.setPen(QPen(theme.hintColor, 2));
                painter.setBrush(Qt::NoBrush);
                painter.drawRoundedRect(QRectF(box).adjusted(1, 1, -1, -1), 3, 3);
            }
        }
    }
    void mousePressEvent(QMouseEvent* event) override {
        event->accept();
        if (event->button() != Qt::LeftButton || !m_list->onSelectionPress) {
            return;
        }
        // Goes from slot to list to viewport coordinates: a press at y 100 in a slot at y 40,
        // beside a viewport that also starts at 40, is 100 + 40 - 40 = 100. The x of 1 just has to
        // fall inside the rows, since the press itself lies left of them.
        const QPoint inViewport(1, event->position().toPoint().y() + y() - m_list->viewport()->y());
        const QModelIndex index = m_list->indexAt(inViewport);
        if (index.isValid()) {
            // A copy, because the callback may change the model and so invalidate a reference into
            // its rows.
            const MessageRow copy = m_list->m_model->rowAt(index.row());
            m_list->onSelectionPress(copy);
        }
    }

private:
    ConversationListView* m_list;
};

ConversationListView::ConversationListView(ConversationMessageModel* model, QWidget* parent)
    : QListView(parent)
    , m_model(model)
    , m_delegate(new MessageBubbleDelegate(this, model)) {
    // Lets the model have a row's layout built before the row is shown. The hook captures this
    // view, so the destructor has to clear it while the model still lives.
    model->prepareRow = [this](const MessageRow& row) { m_delegate->prepare(row); };
    // The model is not this view's: its owner may delete it first (a parent deletes its
    // children in the order they were made), and then there is no hook left to clear.
    connect(model, &QObject::destroyed, this, [this] { m_model = nullptr; });
    setModel(model);
    setItemDelegate(m_delegate);
    m_selectionSlot = new MessageSelectionSlot(this);
    // What the sliding slot uncovers left of the rows is the list's own ground.
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    m_exportOverlay = new ConversationExportOverlay(this);
    // The slot draws its boxes at the rows' current positions but is a widget of its own, so
    // scrolling or changing the rows doesn't repaint it. Without marks there is nothing to
    // repaint.
    const auto repaintSlot = [this] {
        if (m_marks) {
            m_selectionSlot->update();
        }
    };
    connect(verticalScrollBar(), &QScrollBar::valueChanged, m_selectionSlot, repaintSlot);
    connect(model, &QAbstractItemModel::modelReset, m_selectionSlot, repaintSlot);
    connect(model, &QAbstractItemModel::rowsInserted, m_selectionSlot, repaintSlot);
    connect(model, &QAbstractItemModel::rowsRemoved, m_selectionSlot, repaintSlot);
    connect(model, &QAbstractItemModel::dataChanged, m_selectionSlot, repaintSlot);
    connect(model, &QAbstractItemModel::layoutChanged, m_selectionSlot, repaintSlot);
    // A row's quote or event text arrives after the row was laid out and may make it taller: a
    // list resting at its newest row keeps that row whole in view.
    connect(model, &QAbstractItemModel::dataChanged, this, [this] {
        if (!m_followNewest || !isAtBottom()) {
            return;
        }
        // Marks the layout as pending, so that the layout run inside `scrollToBottomNow` really
        // happens and the new maximum includes the taller row.
        scheduleDelayedItemsLayout();
        scrollToBottomNow();
    });
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The scroll arithmetic in this class adds pixel distances to the bar's value, which holds
    // just as long as the bar counts pixels and not rows.
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setResizeMode(QListView::Adjust);
    setUniformItemSizes(false);
    setFrameShape(QFrame::NoFrame);
    // Without tracking, moves arrive just while a button is down, and the cursor would not change
    // when hovering over a link.
    setMouseTracking(true);
    verticalScrollBar()->setSingleStep(24);
    // Sender pictures are asked for as rows paint; an arriving one repaints the rows.
    AvatarPictureSource::repaintOnReady(viewport());
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DropOnly);
    m_longPress.setSingleShot(true);
    m_longPress.setInterval(kLongPressMs);
    connect(&m_longPress, &QTimer::timeout, this, [this] {
        if (!m_pressed) {
            return;
        }
        // The text keeps the press for its selection; its release opens the options.
        if (m_pressed->kind == MessageBubbleLayout::Hit::text) {
            m_pressed->held = true;
            return;
        }
        if (const MessageRow* row = rowFor(m_pressed->uuid); row && onOptions) {
            // `rowFor` points into the model. The copy outlives any change the callback makes, and
            // forgetting the press first keeps the release that follows from acting a second time.
            const MessageRow copy = *row;
            m_pressed.reset();
            onOptions(copy, std::nullopt);
        }
    });
    m_highlightTimer.setSingleShot(true);
    m_highlightTimer.setInterval(1500);
    connect(&m_highlightTimer, &QTimer::timeout, this, [this] {
        m_delegate->setHighlighted(std::nullopt);
        viewport()->update();
    });
    connect(model, &ConversationMessageModel::aboutToApply, this, &ConversationListView::beforeApply);
    connect(model, &ConversationMessageModel::applied, this, &ConversationListView::afterApply);
    // Connected to the signal sent before the removal, while `rowOf` still finds the row and its
    // index can still be used to close the editor.
    connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex&, int first, int last) {
                if (!m_editorUuid) {
                    return;
                }
                const int row = m_model->rowOf(*m_editorUuid);
                if (row >= first && row <= last) {
                    closeSelectionEditor();
                }
            });
    connect(model, &QAbstractItemModel::modelAboutToBeReset, this, [this] { closeSelectionEditor(); });
    const auto pruneVoices = [this] {
        if (!m_voices || m_voices->count() == 0) {
            return;
        }
        QSet<QString> uuids;
        for (const MessageRow& row : m_model->rows()) {
            uuids.insert(row.message().uuid);
        }
        // Voices are kept per uuid and not per row, so those of messages that left the model have
        // to be dropped here.
        m_voices->keepOnly(uuids);
    };
    connect(model, &QAbstractItemModel::rowsRemoved, this, pruneVoices);
    connect(model, &QAbstractItemModel::modelReset, this, pruneVoices);
    // Shared places draw the map tiles as they arrive.
    connect(&MapTiles::instance(), &MapTiles::tileLoaded, viewport(), [this] { viewport()->update(); });
}

ConversationListView::~ConversationListView() {
    if (m_model) {
        m_model->prepareRow = nullptr;
    }
    // The delegate is a child object of this view, so it is deleted after the view's own members,
    // `m_voices` among them. Clearing its pointer here keeps it from outliving what it points to.
    m_delegate->setVoices(nullptr);
}

void ConversationListView::setVoiceSources(FetchVoiceFile fetch, VoicePlayer* player) {
    // The delegate lets go of the old voices before the assignment below destroys them, and a seek
    // under way is forgotten because it belonged to them.
    m_delegate->setVoices(nullptr);
    m_seekingUuid.reset();
    m_voices =
        std::make_unique<ChatMessageVoices>(std::move(fetch), player ? *player : VoicePlayer::shared());
    connect(m_voices.get(), &ChatMessageVoices::changed, this, [this](const QString& uuid) {
        const int row = m_model->rowOf(uuid);
        if (row >= 0) {
            viewport()->update(visualRect(m_model->index(row)));
        }
    });
    m_delegate->setVoices(m_voices.get());
    viewport()->update();
}

// Gives where a position lies along the voice bar of a row, from 0 to 1, or nothing if the row is
// gone or has no voice. With a bar from x 60 and 200 wide, x 110 gives 0.25; x 20 lies left of it
// and gives 0, so a drag may leave the bar.
std::optional<double> ConversationListView::voiceBarFraction(const QString& uuid, const QPoint& position) {
    const int row = m_model->rowOf(uuid);
    const auto layout = row < 0 ? nullptr : m_delegate->layoutAt(row);
    if (!layout || layout->voiceRect().isNull()) {
        return std::nullopt;
    }
    const QRectF bar = ChatMessageVoiceGeometry::of(layout->voiceRect(), true)
                           .bar.translated(visualRect(m_model->index(row)).topLeft());
    return std::clamp((position.x() - bar.left()) / bar.width(), 0.0, 1.0);
}

void ConversationListView::layoutNow() {
    // Qt puts layouts off until control returns to the event loop. Code that reads row positions
    // or the scroll range right after a change has to run the pending layout first, or it measures
    // the old state.
    executeDelayedItemsLayout();
}

bool ConversationListView::isAtBottom() const {
    // Four pixels of tolerance: with a maximum of 1000, a value of 996 counts as the bottom and
    // 995 doesn't. A list with no room to scroll also counts as being at the bottom.
    return verticalScrollBar()->value() >= verticalScrollBar()->maximum() - 4;
}

void ConversationListView::scrollToBottomNow() {
    layoutNow();
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

// Gives the bar value that puts the row `kScrollTargetEdge` below the top of the view.
// `rect.top()` is relative to the view, so the current value is added: at value 300, a row 500
// down lies at 800, less the edge. The clamp keeps rows near either end within the range.
int ConversationListView::scrollValueFor(int row) {
    layoutNow();
    const QRect rect = visualRect(m_model->index(row));
    return std::clamp(verticalScrollBar()->value() + rect.top() - kScrollTargetEdge,
                      verticalScrollBar()->minimum(), verticalScrollBar()->maximum());
}

// A row 200 high with 50 of it in view gives 0.25. No pending layout is run here, so the result
// holds for the layout as it stands.
double ConversationListView::visibleFraction(int row) const {
    const QRect rect = visualRect(m_model->index(row));
    if (rect.height() <= 0) {
        return 0;
    }
    const QRect visible = rect.intersected(viewport()->rect());
    return visible.isEmpty() ? 0.0 : double(visible.height()) / double(rect.height());
}

void ConversationListView::highlight(const QString& uuid) {
    m_delegate->setHighlighted(uuid);
    viewport()->update();
    // Starting a running timer restarts it, so a second highlight gets its full 1.5 seconds rather
    // than what the first one left.
    m_highlightTimer.start();
}

// Finds the editor anew through uuid and row at each call instead of keeping a pointer, since the
// view owns the editor and rows move. Null means that none is open or its row is gone.
QTextEdit* ConversationListView::selectionEditor() const {
    if (!m_editorUuid) {
        return nullptr;
    }
    const int row = m_model->rowOf(*m_editorUuid);
    return row < 0 ? nullptr : qobject_cast<QTextEdit*>(indexWidget(m_model->index(row)));
}

// Records, before the model changes, whether the list was empty or at its bottom, and which row
// was topmost and where. `afterApply` needs all of it, so the two have to run as a pair around the
// change.
void ConversationListView::beforeApply() {
    layoutNow();
    m_wasAtBottom = isAtBottom();
    m_wasEmpty = m_model->rowCount() == 0;
    m_anchorUuid.reset();
    // The first row in view: the top of the view may lie in the gap between two rows or above
    // the oldest row (a list scrolled to its very top keeps that row clear of what floats over
    // the top), and rows inserted above must not move the one shown below it.
    const int middle = viewport()->width() / 2;
    QModelIndex top;
    // Probes the middle of the view at y 1, 5, 9 and so on until a row is hit, so a gap at the top
    // costs a few lookups.
    for (int y = 1; y < viewport()->height() && !top.isValid(); y += 4) {
        top = indexAt(QPoint(middle, y));
    }
    if (top.isValid()) {
        m_anchorUuid = m_model->rowAt(top.row()).message().uuid;
        // Negative when the row is partly scrolled out at the top.
        m_anchorTop = visualRect(top).top();
    }
}

void ConversationListView::afterApply() {
    layoutNow();
    // A list opens at its newest row; later it follows the newest only when allowed.
    if (m_wasEmpty || (m_wasAtBottom && m_followNewest)) {
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
        return;
    }
    if (!m_anchorUuid) {
        return;
    }
    const int row = m_model->rowOf(*m_anchorUuid);
    if (row < 0) {
        return;
    }
    // If the anchor stood at -30 and rows inserted above pushed it to 210, it moved by 240;
    // scrolling 240 further puts it back at -30. An anchor that was itself removed leaves the
    // scroll value alone.
    const int moved = visualRect(m_model->index(row)).top() - m_anchorTop;
    if (moved != 0) {
        verticalScrollBar()->setValue(verticalScrollBar()->value() + moved);
    }
}

// The pointer leads into the model's own rows, so callers copy the row before they run a callback
// that could change them.
const MessageRow* ConversationListView::rowFor(const QString& uuid) const {
    const int row = m_model->rowOf(uuid);
    return row < 0 ? nullptr : &m_model->rowAt(row);
}

std::optional<QString> ConversationListView::selectedTextIn(const QString& uuid) const {
    if (!m_editorUuid || *m_editorUuid != uuid) {
        return std::nullopt;
    }
    QTextEdit* editor = selectionEditor();
    if (!editor || !editor->textCursor().hasSelection()) {
        return std::nullopt;
    }
    QString text = editor->textCursor().selectedText();
    // Qt returns selected text with U+2029 between paragraphs and U+2028 for line breaks within
    // one; both become plain newlines.
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return text;
}

void ConversationListView::openEditor(const QModelIndex& index) {
    const QString uuid = m_model->rowAt(index.row()).message().uuid;
    // Pressing again in the same message keeps its editor, since a new one would start without the
    // current selection.
    if (m_editorUuid && *m_editorUuid == uuid && selectionEditor()) {
        return;
    }
    closeSelectionEditor();
    openPersistentEditor(index);
    m_editorUuid = uuid;
    if (QTextEdit* editor = selectionEditor()) {
        // A `QTextEdit` is a scroll area, so its mouse events arrive at its viewport; a filter on
        // the editor itself would miss them.
        editor->viewport()->installEventFilter(this);
        editor->viewport()->setMouseTracking(true);
        editor->show();
    }
}

void ConversationListView::closeSelectionEditor() {
    if (!m_editorUuid) {
        return;
    }
    const int row = m_model->rowOf(*m_editorUuid);
    // Cleared before the editor is closed, so that events sent during the closing find no editor
    // in `selectionEditor`. If the row is already gone, this state is all there is left to clear.
    m_editorUuid.reset();
    m_forwarding = false;
    if (row >= 0) {
        closePersistentEditor(m_model->index(row));
    }
}

// Passes a mouse event of the list on to the editor in the editor's coordinates. The press that
// opens an editor was delivered to the list, and so are the moves and the release that follow, so
// without this the first drag would select nothing. The sent event passes through `eventFilter`
// and `editorMouse` on its way, which may change `m_pressed`.
void ConversationListView::forwardToEditor(QMouseEvent* event) {
    QTextEdit* editor = selectionEditor();
    if (!editor) {
        m_forwarding = false;
        return;
    }
    const QPointF local = editor->viewport()->mapFrom(viewport(), event->position().toPoint());
    QMouseEvent forwarded(event->type(), local, event->globalPosition(), event->button(), event->buttons(),
                          event->modifiers());
    QCoreApplication::sendEvent(editor->viewport(), &forwarded);
}

// Opens the options for a secondary press, from the list or from the editor. The selected text
// goes along just when the press lies on the text of the message that holds the selection;
// elsewhere on the row the options get the row alone.
void ConversationListView::secondaryPress(const QPoint& position) {
    const QModelIndex index = indexAt(position);
    if (!index.isValid() || !onOptions) {
        return;
    }
    const MessageRow row = m_model->rowAt(index.row());
    if (row.isEvent) {
        return;
    }
    std::optional<QString> selected;
    const auto layout = m_delegate->layoutAt(index.row());
    if (layout && layout->textRect().contains(position - visualRect(index).topLeft())) {
        selected = selectedTextIn(row.message().uuid);
    }
    onOptions(row, selected);
}

void ConversationListView::mousePressEvent(QMouseEvent* event) {
    m_longPress.stop();
    m_pressed.reset();
    const QPoint position = event->position().toPoint();
    if (event->button() == Qt::RightButton) {
        secondaryPress(position);
        event->accept();
        return;
    }
    if (event->button() != Qt::LeftButton) {
        QListView::mousePressEvent(event);
        return;
    }
    const QModelIndex index = indexAt(position);
    const auto layout = index.isValid() ? m_delegate->layoutAt(index.row()) : nullptr;
    if (!layout) {
        closeSelectionEditor();
        event->accept();
        return;
    }
    const MessageRow& row = m_model->rowAt(index.row());
    // A callback that returns true takes the press. `m_pressed` is still empty then, so neither
    // the long press nor the release does anything more with it.
    if (onSelectionPress && onSelectionPress(row)) {
        closeSelectionEditor();
        event->accept();
        return;
    }
    const MessageBubbleLayout::HitResult hit = layout->hitTest(position - visualRect(index).topLeft());
    m_pressed = Pressed{row.message().uuid, hit.kind, hit.link, position};
    switch (hit.kind) {
    case MessageBubbleLayout::Hit::text:
        openEditor(index);
        // Set after `openEditor`, because closing an earlier editor in there clears the flag.
        m_forwarding = true;
        forwardToEditor(event);
        m_longPress.start();
        break;
    case MessageBubbleLayout::Hit::bubble:
        closeSelectionEditor();
        m_longPress.start();
        break;
    case MessageBubbleLayout::Hit::voiceBar: {
        closeSelectionEditor();
        ChatMessageVoice* voice = m_voices ? m_voices->find(row.message().uuid) : nullptr;
        const std::optional<double> fraction = voiceBarFraction(row.message().uuid, position);
        // `m_seekingUuid` is set just when the voice accepts the seek; the moves and the release
        // look at it to know that the drag belongs to a voice.
        if (voice && fraction && voice->seekingStart(*fraction)) {
            m_seekingUuid = row.message().uuid;
        }
        break;
    }
    // The other parts of a bubble act at the release, and just if it lands on the same part.
    default:
        break;
    }
    event->accept();
}

void ConversationListView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint position = event->position().toPoint();
    // A drag belongs to what it began on: the editor comes first, then a voice being sought, and
    // the link cursor is looked at just when neither holds the drag.
    if (m_forwarding && (event->buttons() & Qt::LeftButton)) {
        endHoldOnDrag(position);
        forwardToEditor(event);
        return;
    }
    if (m_seekingUuid && m_voices && (event->buttons() & Qt::LeftButton)) {
        ChatMessageVoice* voice = m_voices->find(*m_seekingUuid);
        const std::optional<double> fraction = voiceBarFraction(*m_seekingUuid, position);
        if (voice && fraction) {
            voice->seek(*fraction);
        }
        event->accept();
        return;
    }
    // Once the pointer strays more than 8 pixels, the press is no longer a long press, even if it
    // comes back.
    if (m_pressed && (position - m_pressed->position).manhattanLength() > 8) {
        m_longPress.stop();
    }
    const QModelIndex index = indexAt(position);
    const auto layout = index.isValid() ? m_delegate->layoutAt(index.row()) : nullptr;
    const bool overLink = layout && layout->hitTest(position - visualRect(index).topLeft()).kind ==
                                        MessageBubbleLayout::Hit::link;
    viewport()->setCursor(overLink ? Qt::PointingHandCursor : Qt::ArrowCursor);
    event->accept();
}

void ConversationListView::mouseReleaseEvent(QMouseEvent* event) {
    m_longPress.stop();
    if (m_forwarding) {
        // The filter sees this release before the editor does, and over a row `editorMouse` takes
        // `m_pressed` and opens the options of a held text. The code below then finds no press and
        // does nothing more. A release over no row leaves `m_pressed` set, and `releaseHeldText`
        // below deals with it.
        forwardToEditor(event);
        m_forwarding = false;
    }
    if (event->button() == Qt::LeftButton && m_seekingUuid && m_voices) {
        const QString uuid = *std::exchange(m_seekingUuid, std::nullopt);
        m_pressed.reset();
        if (ChatMessageVoice* voice = m_voices->find(uuid)) {
            if (const std::optional<double> fraction = voiceBarFraction(uuid, event->position().toPoint())) {
                voice->seek(*fraction);
            }
            // Ends the seek even when the row has no bar position any more, so that the voice
            // isn't left in the middle of one.
            voice->seekingEnd();
        }
        event->accept();
        return;
    }
    if (event->button() != Qt::LeftButton || !m_pressed) {
        event->accept();
        return;
    }
    // Taken out and cleared before any callback runs, so that nothing a callback sets off finds
    // the old press still pending.
    const Pressed pressed = *m_pressed;
    m_pressed.reset();
    if (releaseHeldText(pressed)) {
        event->accept();
        return;
    }
    const QPoint position = event->position().toPoint();
    const QModelIndex index = indexAt(position);
    const auto layout = index.isValid() ? m_delegate->layoutAt(index.row()) : nullptr;
    // Rows may have moved between press and release, so the uuid is compared and not the row
    // number. Together with the kind compared below, a press dragged onto another message or part
    // does nothing.
    if (!layout || m_model->rowAt(index.row()).message().uuid != pressed.uuid) {
        event->accept();
        return;
    }
    const MessageRow row = m_model->rowAt(index.row());
    const MessageBubbleLayout::HitResult hit = layout->hitTest(position - visualRect(index).topLeft());
    if (hit.kind != pressed.kind) {
        event->accept();
        return;
    }
    const ChatMessageEntity& message = row.message();
    switch (hit.kind) {
    case MessageBubbleLayout::Hit::link:
        // The release has to be on the very link that was pressed: two links in one message have
        // the same kind but lead to different targets.
        if (hit.link && pressed.link && *hit.link == *pressed.link && onLink) {
            onLink(*hit.link);
        }
        break;
    case MessageBubbleLayout::Hit::ackBar:
        if (!row.isOwn && row.canAcknowledge && ackBar(message, false).tappable && onAcknowledge) {
            onAcknowledge(row);
        }
        break;
    case MessageBubbleLayout::Hit::status:
        if (row.isOwn && isFailed(message.status) && onFailedStatus) {
            onFailedStatus(row);
        }
        break;
    case MessageBubbleLayout::Hit::respond:
        if (row.canRespond && onRespond) {
            onRespond(row);
        }
        break;
    case MessageBubbleLayout::Hit::voiceControl:
        if (ChatMessageVoice* voice = m_voices ? m_voices->voiceFor(row) : nullptr) {
            voice->pressLeading();
        }
        break;
    case MessageBubbleLayout::Hit::quote:
        if (layout->quote() && !layout->quote()->quote.recalled && onQuote) {
            onQuote(layout->quote()->quote.uuid);
        }
        break;
    case MessageBubbleLayout::Hit::location:
        if (layout->location() && !layout->location()->blur && onLocation) {
            onLocation(layout->location()->location);
        }
        break;
    case MessageBubbleLayout::Hit::attachment:
        if (const auto* withFile = std::get_if<ChatMessageWithAttachment>(&row.item);
            withFile && onAttachment) {
            onAttachment(withFile->mediaFile);
        }
        break;
    default:
        break;
    }
    event->accept();
}

void ConversationListView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (m_editorUuid && event->button() == Qt::LeftButton) {
        QTextEdit* editor = selectionEditor();
        if (editor && editor->geometry().contains(event->position().toPoint())) {
            // `eventFilter` hands no double click to `editorMouse`, so this one reaches the editor
            // unhandled and selects the word under it.
            forwardToEditor(event);
            return;
        }
    }
    event->accept();
}

void ConversationListView::contextMenuEvent(QContextMenuEvent* event) {
    // The secondary press already asked for the options.
    event->accept();
}

bool ConversationListView::eventFilter(QObject* watched, QEvent* event) {
    QTextEdit* editor = selectionEditor();
    if (editor && watched == editor->viewport() && event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::RightButton) {
            secondaryPress(editor->viewport()->mapTo(viewport(), mouse->position().toPoint()));
            // Keeps the press from the editor, so that it can't change the selection that was just
            // handed to the options.
            return true;
        }
    }
    if (editor && watched == editor->viewport() &&
        (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseMove ||
         event->type() == QEvent::MouseButtonRelease)) {
        return editorMouse(static_cast<QMouseEvent*>(event), editor);
    }
    return QListView::eventFilter(watched, event);
}

// Handles a mouse event over the editor before the editor gets it. True swallows the event, which
// is done for presses on links; false lets the editor go on selecting text.
bool ConversationListView::editorMouse(QMouseEvent* mouse, QTextEdit* editor) {
    // The editor over a text selects it; its links and a held press still act as on the row.
    const QPoint position = editor->viewport()->mapTo(viewport(), mouse->position().toPoint());
    const QModelIndex index = indexAt(position);
    const auto layout = index.isValid() ? m_delegate->layoutAt(index.row()) : nullptr;
    if (!layout) {
        return false;
    }
    const MessageBubbleLayout::HitResult hit = layout->hitTest(position - visualRect(index).topLeft());
    const QString uuid = m_model->rowAt(index.row()).message().uuid;
    switch (mouse->type()) {
    case QEvent::MouseButtonPress:
        if (mouse->button() != Qt::LeftButton) {
            return false;
        }
        m_longPress.stop();
        m_pressed = Pressed{uuid, hit.kind, hit.link, position};
        if (hit.kind == MessageBubbleLayout::Hit::link) {
            // The editor never sees this press, so it starts no selection, and a link starts no
            // long press timer either.
            return true;
        }
        m_longPress.start();
        return false;
    case QEvent::MouseMove:
        // The click cursor over a link or number, as over the row without the editor.
        editor->viewport()->setCursor(hit.kind == MessageBubbleLayout::Hit::link ? Qt::PointingHandCursor
                                                                                 : Qt::IBeamCursor);
        endHoldOnDrag(position);
        // Moves of a press that began on a link are kept back too, or the editor would get a drag
        // without its press.
        return m_pressed && m_pressed->kind == MessageBubbleLayout::Hit::link;
    case QEvent::MouseButtonRelease: {
        if (mouse->button() != Qt::LeftButton || !m_pressed) {
            return false;
        }
        m_longPress.stop();
        const Pressed pressed = *std::exchange(m_pressed, std::nullopt);
        if (pressed.kind == MessageBubbleLayout::Hit::link) {
            if (hit.link && pressed.link && *hit.link == *pressed.link && pressed.uuid == uuid && onLink) {
                onLink(*hit.link);
            }
            return true;
        }
        releaseHeldText(pressed);
        // Passed on even after the options were opened, because the editor got the press and needs
        // the release to end its selection.
        return false;
    }
    default:
        return false;
    }
}

void ConversationListView::endHoldOnDrag(const QPoint& position) {
    // A drag selects text: it is no long press, also after a pause.
    if (m_pressed && (position - m_pressed->position).manhattanLength() > 8) {
        m_longPress.stop();
        m_pressed->held = false;
    }
}

// Opens the options for a text press that the timer marked as held. It returns true for any such
// press, even if the row has left or no callback is set, so that the release isn't taken for a
// click as well.
bool ConversationListView::releaseHeldText(const Pressed& pressed) {
    if (!pressed.held || pressed.kind != MessageBubbleLayout::Hit::text) {
        return false;
    }
    if (const MessageRow* row = rowFor(pressed.uuid); row && onOptions) {
        const MessageRow copy = *row;
        onOptions(copy, std::nullopt);
    }
    return true;
}

void ConversationListView::dragEnterEvent(QDragEnterEvent* event) {
    // The base class would ask the model whether it takes the data. These handlers decide by the
    // URLs alone and don't call it.
    if (event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
    }
}

void ConversationListView::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
    }
}

void ConversationListView::dropEvent(QDropEvent* event) {
    for (const QUrl& url : event->mimeData()->urls()) {
        if (url.isLocalFile()) {
            event->acceptProposedAction();
            if (onFileDropped) {
                onFileDropped(url.toLocalFile());
            }
            // One drop hands over one file: the first local one. With a web address followed by
            // two files, the address is passed over and the second file is ignored.
            return;
        }
    }
}

void ConversationListView::setInsets(const QMargins& insets) {
    // Kept without the slot's width, so that `setSelectionMarks` can pass the same insets again
    // when the slot comes or goes without the width adding up.
    m_insets = insets;
    QMargins margins = insets;
    if (m_marks) {
        margins.setLeft(margins.left() + kSelectionSlotWidth);
    }
    setViewportMargins(margins);
}

void ConversationListView::setSelectionMarks(std::optional<MessageSelectionMarks> marks) {
    // Just the coming or going of the marks moves the rows and starts the slide. New marks in
    // place of old ones, as when one more row is ticked, end in a plain repaint.
    const bool changed = marks.has_value() != m_marks.has_value();
    m_marks = std::move(marks);
    if (changed) {
        if (m_slotSlide) {
            // An old slide left running would go on writing `m_slotShift` against the new state.
            m_slotSlide->stop();
        }
        m_slotShift = 0;
        if (m_marks) {
            auto* slide = new QVariantAnimation(this);
            slide->setDuration(kSelectionSlideMs);
            slide->setStartValue(1.0);
            slide->setEndValue(0.0);
            slide->setEasingCurve(QEasingCurve::OutCubic);
            connect(slide, &QVariantAnimation::valueChanged, this, [this](const QVariant& shift) {
                m_slotShift = shift.toDouble();
                placeSelectionSlot();
            });
            // Set before the slide starts and before the layout below, so that the slot is first
            // placed at its far left position and doesn't flash at its final one.
            m_slotShift = 1;
            m_slotSlide = slide;
            slide->start(QAbstractAnimation::DeleteWhenStopped);
        }
        // Has to come after `m_marks` is assigned, since `setInsets` reads it to decide on the
        // slot's width. The rows shift at once; the slot is what slides. When the marks go, the
        // slot is hidden without a slide.
        setInsets(m_insets);
        m_selectionSlot->setVisible(m_marks.has_value());
    }
    updateGeometries();
    m_selectionSlot->update();
}

QRect ConversationListView::selectionCheckRect(int row) const {
    if (!m_marks || row < 0 || row >= m_model->rowCount()) {
        return {};
    }
    const MessageRow& shown = m_model->rowAt(row);
    if (m_marks->selectable && !m_marks->selectable(shown.message())) {
        return {};
    }
    QRect item = visualRect(m_model->index(row));
    if (!item.isValid()) {
        return {};
    }
    // The day pill heads the row's group and is no part of the row: the box stands beside the
    // message under it. Only a row in view is asked, so a long list lays out no more rows.
    if (item.intersects(viewport()->rect())) {
        if (const auto layout = m_delegate->layoutAt(row); layout && layout->dayHeader()) {
            item.setTop(item.top() +
                        int(std::ceil(layout->dayRect().bottom() + MessageBubbleLayout::kDayGap)));
        }
    }
    // 16 px from the left, centred on the row, in the slot's coordinates.
    constexpr int kBox = 20;
    // A message centred at y 100 in a viewport that starts at the same height as the slot gets its
    // 20 px box from 100 - 10 = 90.
    const int top = item.center().y() + viewport()->y() - m_selectionSlot->y() - kBox / 2;
    return QRect(16, top, kBox, kBox);
}

void ConversationListView::setTopCover(int cover) {
    cover = std::max(0, cover);
    if (cover == m_topCover) {
        return;
    }
    // Asked before the range changes: a larger cover moves the limits of the bar, and the answer
    // afterwards could differ.
    const bool atBottom = isAtBottom();
    m_topCover = cover;
    updateGeometries();
    if (atBottom) {
        scrollToBottomNow();
    }
}

// Runs the base's work and then replaces its scroll range, so anything that alters the range
// itself has to go here or the next layout undoes it.
void ConversationListView::updateGeometries() {
    QScrollBar* bar = verticalScrollBar();
    const int rows = m_model->rowCount();
    // How far a row scrolled to lands below the top, clear of the unread pill and the top cover.
    const int edge = std::max(kScrollTargetEdge, m_topCover);
    int content = 0;
    if (rows > 0) {
        const QRect last = rectForIndex(m_model->index(rows - 1));
        if (last.isValid()) {
            content = last.bottom() + 1 + spacing();
            // The edge counts as content for the base, so that it shows the scroll bar exactly
            // when the range set below has room: were they to differ, the bar would show and hide
            // without end, each time narrowing or widening the view and laying it out again.
            resizeContents(contentsSize().width(), content + edge);
        }
    }
    // The base knows no values below 0 and clamps to its own range: a list resting above its
    // oldest row is put back where it rested once the range below is set.
    const int rested = bar->value();
    QListView::updateGeometries();
    // Scroll values below 0 lie above the oldest row. A list that leaves less than the edge free
    // in the view scrolls that far past its oldest row, so that a row scrolled to there, its day
    // header included, lands clear of the pill and the cover. A shorter one rests with its newest
    // row at the bottom of the view, where the newest end of a conversation always is, and so its
    // oldest row more than the edge below the top.
    if (content > 0) {
        const int overflow = content - viewport()->height();
        // With a view of 600 and an edge of 60, content of 1000 overflows by 400 and scrolls from
        // -60 to 400. Content of 580 overflows by -20 and scrolls from -60 to -20. Content of 300
        // overflows by -300, past the edge, so the list is fixed at -300, which starts its oldest
        // row 300 below the top.
        if (overflow > -edge) {
            bar->setRange(-edge, std::max(overflow, -edge));
        } else {
            bar->setRange(overflow, overflow);
        }
    } else {
        bar->setMinimum(bar->maximum() > 0 ? -kScrollTargetEdge : 0);
    }
    if (rested < 0 && bar->value() != rested && rested >= bar->minimum() && rested <= bar->maximum()) {
        bar->setValue(rested);
    }
    // The base may have moved or resized the viewport, for instance for a scroll bar, and the slot
    // has to stay beside it.
    placeSelectionSlot();
}

void ConversationListView::placeSelectionSlot() {
    if (m_selectionSlot != nullptr) {
        const QRect port = viewport()->geometry();
        const int shift = int(std::lround(m_slotShift * kSelectionSlotWidth));
        // At shift 0 the slot touches the viewport's left edge; at shift 1 it stands one whole
        // slot width further left. The slide runs from 1 to 0.
        m_selectionSlot->setGeometry(port.left() - kSelectionSlotWidth - shift, port.top(),
                                     kSelectionSlotWidth, port.height());
    }
}

void ConversationListView::scrollTo(const QModelIndex& index, ScrollHint hint) {
    QListView::scrollTo(index, hint);
    // A row brought into view from above lands below the top cover, not under it.
    const QRect rect = visualRect(index);
    if (m_topCover > 0 && (hint == EnsureVisible || hint == PositionAtTop) && rect.isValid() &&
        rect.top() < m_topCover && rect.bottom() >= 0) {
        // With a cover of 80 and a row left at 20, the value drops by 60 and the row comes to rest
        // at 80. A row wholly above the view fails the `bottom` test and is left as the base
        // placed it.
        verticalScrollBar()->setValue(verticalScrollBar()->value() + rect.top() - m_topCover);
    }
}

void ConversationListView::resizeEvent(QResizeEvent* event) {
    // Read before the base handles the new size: a lower view raises the maximum, and a list that
    // was at its newest row would no longer seem to be.
    const bool atBottom = isAtBottom();
    QListView::resizeEvent(event);
    if (isCapturing()) {
        // The overlay isn't in a layout, so it has to be resized by hand; it stretches its stored
        // picture to the new size until the capture ends.
        m_exportOverlay->setGeometry(rect());
    }
    if (atBottom) {
        scrollToBottomNow();
    }
}

} // namespace orvo
