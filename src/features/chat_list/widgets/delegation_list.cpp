/*
 * Shows a list of mixed items and builds an entry's widgets only once it comes near the visible
 * part. A ListAdapter holds the items and asks its manager for the first delegate that accepts
 * one; that delegate makes the view. setAdapter lays out one empty holder per item, and
 * buildVisible, run on show, resize and scroll, fills the holders in range through build. Slot i
 * stands for item i of the current adapter, and keyed views pass from the old slots to the new
 * ones through m_kept, which lasts until the event loop's next turn.
 */
#include "features/chat_list/widgets/delegation_list.h"

#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"
#include "ui/theme/app_theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace orvo {

namespace {

// Height an entry reserves until it is built. Without it the empty holders would take hardly any
// room, so nearly all would count as visible and be built at once. With it, a viewport 600 high,
// whose build range is 1200, spans about 25 unbuilt entries.
constexpr int kUnbuiltHeight = 48;

// A view inside insets.
QWidget* inset(QWidget* view, const QMargins& insets) {
    // With all four margins zero the view itself is returned, with no wrapper; otherwise the box
    // becomes its parent and owns it.
    if (insets.isNull()) {
        return view;
    }
    auto* box = new QWidget();
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(insets);
    row->setSpacing(0);
    row->addWidget(view);
    return box;
}

} // namespace

AdapterDelegatePtr WidgetItemAdapterDelegate::shared() {
    static const AdapterDelegatePtr instance = std::make_shared<WidgetItemAdapterDelegate>();
    return instance;
}

bool WidgetItemAdapterDelegate::isForViewType(const AdapterItem& item) const {
    // The stored type must match exactly: a widget put into the item as QLabel* is not accepted,
    // it has to be stored as QWidget*.
    return item.type() == typeid(QWidget*);
}

QWidget* WidgetItemAdapterDelegate::build(const AdapterItem& item) const {
    // The item's own widget enters the list. Having no key, it is deleted with its holder at the
    // next setAdapter, so a later adapter needs a new widget.
    return std::any_cast<QWidget*>(item);
}

MemberOrvoIdAdapterDelegate::MemberOrvoIdAdapterDelegate(
    std::function<QWidget*(std::int64_t orvoId)> memberRow)
    : m_memberRow(std::move(memberRow)) {
    if (!m_memberRow) {
        throw ArgumentError(QStringLiteral("The member delegate needs its member-row factory"));
    }
}

AdapterDelegatePtr
MemberOrvoIdAdapterDelegate::forDetails(std::function<QWidget*(std::int64_t orvoId)> memberRow) {
    auto delegate = std::make_shared<MemberOrvoIdAdapterDelegate>(std::move(memberRow));
    // ListAdapter::separatorBuilder applies these insets to the divider too, which keeps it
    // aligned with the rows.
    delegate->insets = QMargins(16, 0, 16, 0);
    delegate->separatorBuilder = [](int) -> QWidget* {
        auto* line = new QFrame();
        line->setObjectName(QStringLiteral("memberDivider"));
        line->setFixedHeight(1);
        // The theme is read as each divider is built, so a divider already shown keeps its colour.
        // HexArgb carries the colour's alpha into the style sheet.
        line->setStyleSheet(
            QStringLiteral("background: %1;").arg(currentTheme().divider.name(QColor::HexArgb)));
        return line;
    };
    return delegate;
}

bool MemberOrvoIdAdapterDelegate::isForViewType(const AdapterItem& item) const {
    // An item holding a plain int does not match; the id must be stored as std::int64_t.
    return item.type() == typeid(std::int64_t);
}

QWidget* MemberOrvoIdAdapterDelegate::build(const AdapterItem& item) const {
    return inset(m_memberRow(std::any_cast<std::int64_t>(item)), insets);
}

std::optional<QString> MemberOrvoIdAdapterDelegate::keyOf(const AdapterItem& item) const {
    // Id 42 gives "42". The list looks kept views up by this text alone, so delegates used
    // together must not give equal keys to different items.
    return QString::number(std::any_cast<std::int64_t>(item));
}

ConversationAdapterDelegate::ConversationAdapterDelegate(
    std::function<QWidget*(const ConversationView&)> builder)
    : conversationBuilder(std::move(builder)) {
    if (!conversationBuilder) {
        throw ArgumentError(QStringLiteral("The conversation delegate needs its row builder"));
    }
}

bool ConversationAdapterDelegate::isForViewType(const AdapterItem& item) const {
    return item.type() == typeid(ConversationView);
}

QWidget* ConversationAdapterDelegate::build(const AdapterItem& item) const {
    return conversationBuilder(std::any_cast<const ConversationView&>(item));
}

AdapterDelegatesManager::AdapterDelegatesManager(std::vector<AdapterDelegatePtr> delegates)
    : m_delegates(std::move(delegates)) {}

const AdapterDelegate* AdapterDelegatesManager::delegateFor(const AdapterItem& item) const {
    for (const AdapterDelegatePtr& delegate : m_delegates) {
        if (delegate->isForViewType(item)) {
            return delegate.get();
        }
    }
    return nullptr;
}

QWidget* AdapterDelegatesManager::buildItemWidget(const AdapterItem& item) const {
    const AdapterDelegate* delegate = delegateFor(item);
    if (delegate == nullptr) {
        throw ArgumentError(QStringLiteral("No delegate found"));
    }
    return delegate->build(item);
}

ListAdapter::ListAdapter(AdapterDelegatesManager manager, std::vector<AdapterItem> items)
    : m_manager(std::move(manager))
    , m_items(std::move(items)) {}

QWidget* ListAdapter::itemBuilder(int index) const {
    // at() throws std::out_of_range for an index outside the items.
    return m_manager.buildItemWidget(m_items.at(static_cast<std::size_t>(index)));
}

QWidget* ListAdapter::separatorBuilder(int index) const {
    const auto at = static_cast<std::size_t>(index);
    // The last entry has no next one, so nothing follows it.
    if (at + 1 >= m_items.size()) {
        return nullptr;
    }
    const AdapterItem& item = m_items[at];
    const AdapterItem& next = m_items[at + 1];
    for (const AdapterDelegatePtr& delegate : m_manager.delegates()) {
        // One delegate must accept both neighbours. For member, member, ready view, the details
        // delegate gives a divider after entry 0 and none after entry 1.
        if (!delegate->separatorBuilder || !delegate->isForViewType(item) || !delegate->isForViewType(next)) {
            continue;
        }
        return inset(delegate->separatorBuilder(index), delegate->insets);
    }
    return nullptr;
}

AdapterDelegationListView::AdapterDelegationListView(QMargins listInsets, QWidget* parent)
    : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    m_host = new QWidget();
    m_column = new QVBoxLayout(m_host);
    m_column->setContentsMargins(listInsets);
    m_column->setSpacing(0);
    // The stretch stays last and takes the spare height, so a short list keeps its entries at the
    // top.
    m_column->addStretch(1);
    setWidget(m_host);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { buildVisible(); });
}

AdapterDelegationListView::~AdapterDelegationListView() = default;

void AdapterDelegationListView::setAdapter(std::shared_ptr<const ListAdapter> adapter) {
    m_adapter = std::move(adapter);
    // Views kept by key move to the new entries that hold their key; the rest go.
    std::map<QString, QPointer<QWidget>> kept;
    for (Slot& slot : m_slots) {
        if (slot.key && slot.view != nullptr) {
            // Detached before the holder is deleted, since the holder would delete its child views
            // with it.
            slot.view->setParent(nullptr);
            kept[*slot.key] = slot.view;
        }
        delete slot.holder;
    }
    m_slots.clear();
    m_kept = std::move(kept);
    // A null adapter leaves zero slots and so clears the list.
    const std::size_t count = m_adapter ? m_adapter->items().size() : 0;
    m_slots.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        Slot& slot = m_slots[i];
        slot.holder = new QWidget(m_host);
        auto* column = new QVBoxLayout(slot.holder);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        slot.holder->setMinimumHeight(kUnbuiltHeight);
        // Inserting at i puts the holders in item order, ahead of the stretch.
        m_column->insertWidget(static_cast<int>(i), slot.holder);
    }
    // Runs again after pending layout work, and before the release below, so that new entries can
    // claim kept views first.
    QTimer::singleShot(0, this, [this] { buildVisible(); });
    // Views not taken by a new entry are released once the new entries are built.
    QTimer::singleShot(0, this, [this] {
        for (auto& [key, view] : m_kept) {
            // A claimed view has left m_kept, and one destroyed meanwhile reads as null through
            // its QPointer. A keyed view whose entry is still out of range is released here and
            // built anew later.
            if (view && view->parent() == nullptr) {
                view->deleteLater();
            }
        }
        m_kept.clear();
    });
    buildVisible();
}

void AdapterDelegationListView::build(std::size_t index) {
    Slot& slot = m_slots[index];
    if (slot.built) {
        return;
    }
    // Set before the builder runs, so a nested buildVisible cannot build the same entry twice.
    slot.built = true;
    const AdapterItem& item = m_adapter->items()[index];
    const AdapterDelegate* delegate = m_adapter->delegatesManager().delegateFor(item);
    slot.key = delegate != nullptr ? delegate->keyOf(item) : std::nullopt;
    QWidget* view = nullptr;
    if (slot.key) {
        if (auto found = m_kept.find(*slot.key); found != m_kept.end() && found->second) {
            view = found->second;
            // Taken out of the map, so a second item with the same key builds a view of its own.
            m_kept.erase(found);
        }
    }
    if (view == nullptr) {
        try {
            view = m_adapter->itemBuilder(static_cast<int>(index));
        } catch (...) {
            // A programming error (an item no delegate takes): logged, the entry stays empty,
            // and the error never leaves through the event loop.
            AppLog::error(QStringLiteral("Building a list entry failed"), std::current_exception());
            view = new QWidget();
        }
    }
    slot.view = view;
    auto* column = static_cast<QVBoxLayout*>(slot.holder->layout());
    column->addWidget(view);
    // Detaching a kept view with setParent hid it, so it has to be shown explicitly.
    view->show();
    slot.separator = m_adapter->separatorBuilder(static_cast<int>(index));
    if (slot.separator != nullptr) {
        column->addWidget(slot.separator);
    }
    // From here the content alone sets the height; a row lower than the placeholder may shrink.
    slot.holder->setMinimumHeight(0);
}

void AdapterDelegationListView::buildVisible() {
    // Until shown the entries have no place yet: nothing is near the visible part.
    if (!m_adapter || !isVisible()) {
        return;
    }
    const int top = verticalScrollBar()->value();
    // At scroll position 100 with a viewport 600 high, the range runs from 100 to 1300. The floor
    // of 1 keeps the range from being empty when the viewport has no height.
    const int bottom = top + 2 * std::max(viewport()->height(), 1);
    // Slots are laid out top to bottom; building one may move the later ones, so the
    // walk reads each geometry after the previous build.
    for (std::size_t i = 0; i < m_slots.size(); ++i) {
        // Applies pending layout changes now; otherwise geometry() could still return the places
        // from before the last build.
        m_column->activate();
        const QRect area = m_slots[i].holder->geometry();
        if (area.top() > bottom) {
            break;
        }
        if (area.bottom() >= top) {
            build(i);
        }
    }
}

QWidget* AdapterDelegationListView::entry(int index) const {
    // A negative index turns into a huge unsigned value, fails the bound check and gives null.
    const auto at = static_cast<std::size_t>(index);
    return at < m_slots.size() ? m_slots[at].view : nullptr;
}

QWidget* AdapterDelegationListView::separator(int index) const {
    const auto at = static_cast<std::size_t>(index);
    return at < m_slots.size() ? m_slots[at].separator : nullptr;
}

void AdapterDelegationListView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    // A taller viewport brings more entries into range without any scrolling.
    buildVisible();
}

void AdapterDelegationListView::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    // Calls made while the list was hidden built nothing, so the first entries are built here.
    buildVisible();
}

} // namespace orvo
