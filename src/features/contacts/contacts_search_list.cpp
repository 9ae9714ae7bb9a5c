/*
 * Shows the live results of one contact search and turns clicks on them into an opened contact or
 * a membership question. A change in the controller starts a search on the list's own cubit; the
 * cubit's state comes back through a subscription to render, which fills the model and picks
 * between rows, busy indicator and empty placeholder. Scrolling asks the same cubit for more or
 * fewer pages. A click is placed by the release point that the viewport's event filter stored just
 * before, so the filter must see the event ahead of the view. Membership changes run in hidden
 * per-group items, which the delegate draws while they are changing.
 */
#include "features/contacts/contacts_search_list.h"

#include "features/app_services/in_app_modal_provider.h"
#include "features/contacts/contacts_cubit.h"
#include "features/contacts/contacts_list_model.h"
#include "features/contacts/contacts_search_controller.h"
#include "features/contacts/contacts_search_cubit.h"
#include "features/contacts/contacts_selection_cubit.h"
#include "features/contacts/detail_rows.h"
#include "foundation/async/detached.h"
#include "foundation/log/app_log.h"
#include "foundation/state/retire.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/placeholders.h"

#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QScrollBar>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace orvo {

namespace {

// The label is returned without a parent, so the caller has to hand it to something that takes it
// over.
QLabel* iconPicture(char16_t icon, int size) {
    auto* label = new QLabel;
    AppIcons::apply(label, icon, size);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace

ContactsListItemPlaceholder::ContactsListItemPlaceholder(ContactsSearchFilter filter,
                                                         std::function<void()> onAddNewPressed,
                                                         QWidget* parent)
    : QWidget(parent) {
    EmptyPlaceholder::Options options;
    std::optional<QString> action;
    // The filter alone decides whether adding makes sense: individuals, allContacts and
    // messagingGroups set an action text, while the other kinds leave it empty and so get no
    // button even when a callback was given.
    switch (filter) {
    case ContactsSearchFilter::individuals:
    case ContactsSearchFilter::allContacts:
        options.picture = iconPicture(MaterialIcon::contacts, 120);
        action = uiText(QStringLiteral("cta.contacts_list_add"));
        break;
    case ContactsSearchFilter::organizationGroups:
        options.picture = iconPicture(MaterialIcon::groups, 120);
        break;
    case ContactsSearchFilter::messagingGroups:
        options.picture = iconPicture(MaterialIcon::groups, 120);
        action = uiText(QStringLiteral("cta.msg_group_list_add"));
        break;
    case ContactsSearchFilter::roles:
        options.picture = iconPicture(MaterialIcon::assignmentInd, 120);
        break;
    case ContactsSearchFilter::onCallGroups:
        options.picture = iconPicture(MaterialIcon::phoneInTalk, 80);
        break;
    }
    options.title = uiText(QStringLiteral("label.no_results_found"));
    options.message = uiText(QStringLiteral("label.adjust_filters"));
    // Label and callback are set together or not at all, so a button never appears without
    // something to run.
    if (action && onAddNewPressed) {
        options.actionLabel = action;
        options.onAction = std::move(onAddNewPressed);
    }
    auto* column = new QVBoxLayout(this);
    column->addStretch();
    m_placeholder = new EmptyPlaceholder(std::move(options), this);
    column->addWidget(m_placeholder);
    column->addStretch();
}

QWidget* ContactsListItemPlaceholder::addButton() const {
    return m_placeholder->action();
}

ContactsSearchList::ContactsSearchList(ContactsViewContext context, ContactsSearchController& controller,
                                       Options options, QWidget* parent)
    : QWidget(parent)
    , m_context(context)
    , m_controller(controller)
    , m_options(std::move(options))
    , m_search(
          std::make_unique<ContactsSearchCubit>(context.appConfig, context.contacts, context.userSettings))
    , m_model(new ContactsListModel(this)) {
    m_model->setSections(m_options.showSections);
    m_model->setCheckedIds(m_options.checkedContactIds);
    m_stack = new QStackedLayout(this);
    m_list = new QListView(this);
    m_list->setObjectName(QStringLiteral("ContactsSearchListView"));
    m_list->setModel(m_model);
    m_delegate = new ContactRowDelegate(*m_model, m_options.showCheckboxes, m_list);
    m_delegate->setOffersMembership(m_options.offersMembership);
    m_list->setItemDelegate(m_delegate);
    m_list->setMouseTracking(true);
    m_list->setFrameShape(QFrame::NoFrame);
    // The view keeps no selection of its own; the highlighted row comes from the model's selected
    // id.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Rows take the view's width; a width laid out before the vertical bar showed must not
    // add a horizontal bar for those few pixels.
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setSpacing(0);
    m_stack->addWidget(m_list);
    m_loading = new QWidget(this);
    auto* loadingColumn = new QVBoxLayout(m_loading);
    auto* busy = new QProgressBar(m_loading);
    // An equal minimum and maximum makes the bar a busy indicator with no percentage.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedWidth(120);
    loadingColumn->addStretch();
    loadingColumn->addWidget(busy, 0, Qt::AlignHCenter);
    loadingColumn->addStretch();
    m_stack->addWidget(m_loading);

    m_list->viewport()->installEventFilter(this);
    // The delegate asks here for each group's running item. Null means the row has no change in
    // progress: no entry, an item already deleted (the QPointer has cleared itself), or one that
    // is no longer changing.
    m_delegate->setLiveGroupRows([this](std::int64_t orvoId) -> GroupListItem* {
        const auto found = m_liveGroups.find(orvoId);
        return found != m_liveGroups.end() && found->second && found->second->isChanging()
                   ? found->second.data()
                   : nullptr;
    });
    // The button rectangle is computed relative to the row and then moved to the row's place in
    // the viewport, the coordinates m_lastRelease uses. With a row at y = 120 and a button at x =
    // 300, y = 10 inside it, the test runs against a rectangle starting at (300, 130). A release
    // inside it asks about membership; anywhere else on a contact row opens the contact, and rows
    // of other kinds ignore the click.
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex& index) {
        const ContactsListModel::Row& row = m_model->row(index.row());
        const QRect area = m_list->visualRect(index);
        const QRect button =
            m_delegate->membershipButtonRect(row.contact, area.width()).translated(area.topLeft());
        if (row.kind == ContactsListModel::RowKind::contact && button.contains(m_lastRelease)) {
            pressMembership(row.contact, area);
        } else if (row.kind == ContactsListModel::RowKind::contact) {
            runDetached(press(row.contact.orvoId, row.contact.contactType),
                        QStringLiteral("Opening a contact failed"));
        }
    });
    connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { onScrolled(); });
    // New parameters mean new rows, so the list goes back to the top first. Moving the bar runs
    // onScrolled synchronously, before the new search is handed over.
    connect(&m_controller, &ContactsSearchController::changed, this, [this] {
        if (m_list->verticalScrollBar()->value() > 0) {
            m_list->verticalScrollBar()->setValue(0);
        }
        search(false);
    });
    m_state = m_search->listen([this](const ContactsSearchState&) { render(); });
    if (m_options.highlightSelected) {
        m_selection = m_context.selection.listen([this](const ContactsSelectionState& selection) {
            m_model->setSelectedId(selection.value ? std::optional(selection.value->orvoId) : std::nullopt);
        });
        // The current selection is applied directly, so the highlight does not have to wait for
        // the next change.
        const auto& value = m_context.selection.state().value;
        m_model->setSelectedId(value ? std::optional(value->orvoId) : std::nullopt);
    }
    // The search is delayed by the cubit's debounce, so render runs once right away; otherwise the
    // stack would stay on its first widget, the list, without any rows.
    search(true);
    render();
}

// Both subscriptions capture this and are cancelled first, so no state change can call into a list
// that is being torn down. The cubit is then handed to retire instead of being destroyed along
// with the members.
ContactsSearchList::~ContactsSearchList() {
    m_state.cancel();
    m_selection.cancel();
    retire(std::move(m_search));
}

// Reads the controller's whole value at the time of the call, so callers change the controller and
// never pass parameters themselves.
void ContactsSearchList::search(bool initial) {
    const ContactsSearchValue& value = m_controller.value();
    m_search->search(value.filter, value.hideMessagingContacts, value.hideNonOrvoContacts, value.onlyStarred,
                     value.searchTerm, initial);
}

void ContactsSearchList::setCheckedContactIds(std::set<std::int64_t> ids) {
    // The options take a copy first, because the move on the next line leaves ids without a
    // dependable content.
    m_options.checkedContactIds = ids;
    m_model->setCheckedIds(std::move(ids));
}

QWidget* ContactsSearchList::shownPlaceholder() const {
    QWidget* current = m_stack->currentWidget();
    return current == m_list ? nullptr : current;
}

// Rows win over everything else: with 50 contacts and a request running, the list stays visible
// instead of flashing the indicator. Without rows, a running request or any status but success
// shows the indicator, and just a finished, successful, empty result reaches the placeholder.
void ContactsSearchList::render() {
    const ContactsSearchState& state = m_search->state();
    m_model->setContacts(state.contacts, state.contactsSortOrder, state.contactsDisplayOrder);
    if (!state.contacts.empty()) {
        m_stack->setCurrentWidget(m_list);
        return;
    }
    if (state.isDataRequested || state.status != StateStatus::success) {
        m_stack->setCurrentWidget(m_loading);
        return;
    }
    const ContactsSearchFilter filter = m_controller.filter();
    // The placeholder's picture and action depend on the filter, so it is rebuilt when the filter
    // differs from the one it was made for and reused otherwise. Taking it out of the layout does
    // not delete it, hence the deleteLater. The add callback is copied, not moved, since the next
    // placeholder needs it too.
    if (m_placeholder == nullptr || m_placeholderFilter != filter) {
        if (m_placeholder != nullptr) {
            m_stack->removeWidget(m_placeholder);
            m_placeholder->deleteLater();
        }
        m_placeholder = new ContactsListItemPlaceholder(filter, m_options.onAddNewPressed, this);
        m_placeholderFilter = filter;
        m_stack->addWidget(m_placeholder);
    }
    m_stack->setCurrentWidget(m_placeholder);
}

// Pages by distance in window heights. With a window of 800 the margin is 2400: on a bar with
// maximum 5000, value 2600 asks for the next page, while value 1000 with three pages loaded drops
// back to the first. The end is tested first, so on a short list, where both conditions hold,
// loading more wins.
void ContactsSearchList::onScrolled() {
    const ContactsSearchState& state = m_search->state();
    // One drag sends many value changes; while a request is running they must not each ask for
    // another page.
    if (state.isDataRequested) {
        return;
    }
    const int windowHeight = window() != nullptr ? window()->height() : height();
    const QScrollBar* bar = m_list->verticalScrollBar();
    if (bar->value() + 3 * windowHeight >= bar->maximum()) {
        m_search->loadNextPage();
    } else if (bar->value() < 3 * windowHeight && state.pagesLoaded > 1) {
        m_search->resetLoadedPages();
    }
}

bool ContactsSearchList::eventFilter(QObject* watched, QEvent* event) {
    // The list tells a press without its place: the place decides between the row and its button.
    if (watched == m_list->viewport() && event->type() == QEvent::MouseButtonRelease) {
        m_lastRelease = static_cast<QMouseEvent*>(event)->position().toPoint();
    }
    // The event is passed on rather than consumed, because the view still needs the release to
    // emit clicked.
    return QWidget::eventFilter(watched, event);
}

void ContactsSearchList::pressMembership(const ContactView& group, const QRect& row) {
    // A second press while the group's change is running is ignored, so one group never has two
    // changes at once.
    if (const auto running = m_liveGroups.find(group.orvoId);
        running != m_liveGroups.end() && running->second && running->second->isChanging()) {
        return;
    }
    Navigator* navigator = InAppModalProvider::context();
    if (navigator == nullptr) {
        AppLog::warn(QStringLiteral("A group row cannot ask about its membership without a window"));
        return;
    }
    // The row's own item runs the question and the change; the list draws it while it runs.
    const std::int64_t id = group.orvoId;
    // The callback captures the id, not the group reference, as it can run long after this call.
    // It repaints the viewport and, once the item has stopped changing, drops it from the map;
    // deleteLater is used because the item may itself be the caller.
    std::unique_ptr<GroupListItem> item = m_delegate->groupItem(
        group, m_model->selectedId() == id, row.width(), navigator, &m_context.contacts, [this, id] {
            m_list->viewport()->update();
            const auto found = m_liveGroups.find(id);
            if (found != m_liveGroups.end() && found->second && !found->second->isChanging()) {
                found->second->deleteLater();
                m_liveGroups.erase(found);
            }
        });
    // The list becomes the parent before the unique_ptr lets go, so the item has an owner
    // throughout. It stays hidden because the delegate paints it in the row's place.
    item->setParent(this);
    item->hide();
    // An entry still here is no longer changing, as the check at the top returned otherwise; its
    // item is dropped before the slot is reused.
    if (const auto earlier = m_liveGroups.find(id); earlier != m_liveGroups.end() && earlier->second) {
        earlier->second->deleteLater();
    }
    GroupListItem* live = item.release();
    // Stored before the prompt starts, since both the delegate's lookup and the callback find the
    // item through this map.
    m_liveGroups[id] = live;
    live->promptMembership();
}

// Loads the full stored contact for a row, with the lookup chosen by type, and passes it to
// onContactPressed. A contact that is not found, or one of unknown type, ends without a callback.
Task<> ContactsSearchList::press(std::int64_t orvoId, OrvoContactType type) {
    // The list can be destroyed while a lookup is awaited; the members may be read afterwards only
    // if this pointer is still set.
    const QPointer alive(this);
    ContactsCubit& contacts = m_context.contacts;
    std::optional<ContactEntity> contact;
    switch (type) {
    case OrvoContactType::user:
        if (auto individual = co_await contacts.findContact(orvoId)) {
            contact = std::move(*individual);
        }
        break;
    case OrvoContactType::organizationGroup:
    case OrvoContactType::roleGroup:
        contact = co_await contacts.findOrgGroupOrRole(orvoId);
        break;
    case OrvoContactType::messagingGroup:
        contact = co_await contacts.findMessagingGroup(orvoId);
        break;
    case OrvoContactType::onCallGroup:
        contact = co_await contacts.findOnCallGroup(orvoId);
        break;
    case OrvoContactType::unknown:
        break;
    }
    if (alive && contact && m_options.onContactPressed) {
        m_options.onContactPressed(*contact);
    }
}

} // namespace orvo
