/*
 * Holds the inbox state of one agent and applies to it both the service's replies and the socket's
 * events. A session from the auth cubit starts load, which fetches the widgets, then the quick
 * forms, then the first page of the current tab, and subscribes to chat notifications. The loading
 * coroutines read the state again after a wait and emit through a check bound to a run counter, so
 * a superseded run ends without touching the state. Socket handlers find a conversation by id in
 * the loaded lists and change, move or fetch it. Sign-out bumps the counters and puts back an
 * empty state.
 */
#include "features/ombrix/virtual_conversations_bloc.h"

#include "engine/change_notifications/change_notification_listener.h"
#include "features/ombrix/ombrix_manager.h"
#include "foundation/async/detached.h"
#include "foundation/log/app_log.h"
#include "foundation/utils/localization_service.h"
#include "vcclient/proto_json.h"

#include <algorithm>

namespace orvo {
namespace {

namespace pb = ::orvo_protobuf;
using Api = vc::VirtualConversationsApi;

// Picks the name to sort a widget by. Before the localization service is initialized the first
// entry stands in, and a widget without entries gives an empty string, which sorts ahead of the
// named ones.
QString displayName(const VcChatWidget& widget) {
    QList<LocalizedEntity> entries;
    for (const auto& entry : widget.name()) {
        entries.append(
            LocalizedEntity{QString::fromStdString(entry.locale()), QString::fromStdString(entry.value())});
    }
    if (!LocalizationService::isInitialized()) {
        return entries.isEmpty() ? QString() : entries.first().value;
    }
    return LocalizationService::getString(entries);
}

// The placement of a conversation by its status: the sub-tab of the tabs all and me, or
// closed's open list; nothing for the statuses no list shows.
struct Placement {
    std::optional<OmbrixConversationsSubTab> inAllAndMe;
    bool inClosed = false;
};

// CLOSE is the one status that leads to the closed tab. OPEN and ESCALATED share the open sub-tab,
// so a change between these two keeps a conversation in the same kind of list. A status that falls
// to the default gives neither a sub-tab nor inClosed, and insertConversation then drops the
// conversation.
Placement placementOf(pb::chat::ConversationStatus status) {
    switch (status) {
    case pb::chat::CLOSE:
        return Placement{std::nullopt, true};
    case pb::chat::OPEN:
    case pb::chat::ESCALATED:
        return Placement{OmbrixConversationsSubTab::open, false};
    case pb::chat::INVITED:
        return Placement{OmbrixConversationsSubTab::invited, false};
    case pb::chat::ASSIGNED_TO_BOT:
        return Placement{OmbrixConversationsSubTab::waiting, false};
    default:
        return Placement{};
    }
}

// Socket events may carry patient data: the log gets their ids only.
QString idsOf(const pb::chat::Message& message) {
    return QStringLiteral("id: %1, conversationId: %2, chatWidgetId: %3, senderId: %4")
        .arg(message.id())
        .arg(message.conversation_id())
        .arg(message.chat_widget_id())
        .arg(message.sender().id());
}

} // namespace

VirtualConversationsBloc::VirtualConversationsBloc(OmbrixAuthCubit& auth)
    : Cubit<VirtualConversationsState>(VirtualConversationsState{})
    , AuthorizationEventsBlocMixin(static_cast<StateHolderBase&>(*this))
    , m_auth(auth) {
    // The subscriptions below capture this, so close has to end them before the bloc goes away.
    subscribeAuthorization();
    // Every later state that carries a session loads; the one at this moment is not replayed.
    m_authSubscription = m_auth.listen([this](const OmbrixAuthState& authState) {
        if (!isClosed() && authState.session) {
            runDetached(load(), QStringLiteral("Error during loading VirtualConversationBloc content"));
        }
    });
    m_changeNotifications = std::make_unique<ChangeNotificationListener>(ChangeNotificationHooks{
        .appUserUpdated = [this](const CNEventAppUserUpdated& event) { onAppUserUpdated(event); },
        .appUserChanged = [this](const CNEventAppUserChanged& event) { onAppUserChanged(event); },
    });
    m_changeNotifications->subscribe();
}

void VirtualConversationsBloc::onAppUserUpdated(const CNEventAppUserUpdated&) {
    reloadChatWidgetsForUserChange();
}

void VirtualConversationsBloc::onAppUserChanged(const CNEventAppUserChanged&) {
    reloadChatWidgetsForUserChange();
}

// Passes false, so the widgets, the selection and the quick forms are renewed while the
// conversation lists already on screen stay as they are.
void VirtualConversationsBloc::reloadChatWidgetsForUserChange() {
    // Without a service session there is nothing to reload; the next sign-in loads.
    if (!isClosed() && m_auth.state().session) {
        runDetached(loadChatWidgets(false), QStringLiteral("Error during loading chat widgets"));
    }
}

// Defined here and not in the header because the unique_ptr member needs the complete
// ChangeNotificationListener type to destroy it, and the header only declares that class.
VirtualConversationsBloc::~VirtualConversationsBloc() = default;

// Ends the three sources of callbacks before the base closes, so none of them starts new work on a
// closing bloc. Coroutines that are still waiting are not stopped here; their checks of isClosed
// keep them from emitting when they resume.
UnscopedTask<> VirtualConversationsBloc::close() {
    m_authSubscription.cancel();
    m_notifications.cancel();
    m_changeNotifications->unsubscribe();
    co_await Cubit<VirtualConversationsState>::close();
}

// Each start takes the next number of its kind, and the returned check compares that number with
// the counter. If loadConversations starts twice, the runs hold 1 and 2; the counter stands at 2,
// so the first run's check is false when its reply arrives. Kinds do not disturb each other, but
// clearState raises all the counters and so ends the runs of every kind. The check captures this
// and must not be called after the bloc is destroyed.
VirtualConversationsBloc::Alive VirtualConversationsBloc::startRun(Run run) {
    const int token = ++m_runs[run];
    return [this, run, token] { return !isClosed() && m_runs[run] == token; };
}

// The caller builds the next state from state() right before this call. Building it before a
// co_await and passing it afterwards would undo whatever was emitted during the wait.
void VirtualConversationsBloc::emitIf(const Alive& alive, VirtualConversationsState next) {
    if (alive()) {
        emit(std::move(next));
    }
}

void VirtualConversationsBloc::storeTab(const Alive& alive, OmbrixConversationsTab tab,
                                        const OmbrixTabContent& content) {
    emitIf(alive, state().updateTab(content, tab));
}

// Call it inside a catch block with std::current_exception(); the stored pointer keeps the
// exception alive after the block ends. Title and message are the same for each failure, so the
// cause is found in the error alone.
StateStatusDescriptor VirtualConversationsBloc::failureDescriptor(std::exception_ptr error) const {
    StateStatusDescriptor descriptor;
    descriptor.title = QStringLiteral("message.conversation_failure.title");
    descriptor.message = QStringLiteral("message.conversation_failure.message");
    descriptor.error = std::move(error);
    return descriptor;
}

// With no widget selected the result is nullopt, and the conversation request is then built
// without a widget id.
std::optional<QString> VirtualConversationsBloc::selectedWidgetIdText() const {
    if (!state().selectedChatWidget) {
        return std::nullopt;
    }
    return QString::number(state().selectedChatWidget->id());
}

Task<> VirtualConversationsBloc::load() {
    const Alive alive = startRun(kLoad);
    // Runs on its own, so the subscription below does not wait for the widgets and a failure there
    // does not prevent it.
    runDetached(loadChatWidgets(true), QStringLiteral("Error loading chat widgets"));
    // The previous listener ends before the new one is requested. If listen throws, no listener of
    // the earlier session is left behind.
    m_notifications.cancel();
    try {
        m_notifications = OmbrixManager::chatNotifications().listen(
            [this](const vc::StreamItem<vc::ChatNotification>& item) {
                // An item may come without a value, so that is tested before it is dereferenced. A
                // notification that isForAgent refuses never reaches the handlers.
                if (!isClosed() && item.value && m_auth.isForAgent(*item.value)) {
                    handleChatNotification(*item.value);
                }
            });
    } catch (const std::exception& error) {
        AppLog::error(QStringLiteral("Error during loading VirtualConversationBloc content"), error);
        emitIf(alive, state().withStatus(StateStatus::failure, failureDescriptor(std::current_exception())));
    }
    co_return;
}

// Widgets, selection and quick forms are emitted together after both requests have succeeded, so a
// failure of the second one leaves the earlier widgets and forms in place. The flag decides
// whether the current tab is loaded afterwards, which needs the selection to be in the state
// already.
Task<> VirtualConversationsBloc::loadChatWidgets(bool loadConversationsAfter) {
    const Alive alive = startRun(kWidgets);
    emitIf(alive, state().withStatus(StateStatus::request));
    try {
        auto& api = m_auth.agentChats().virtualConversationsApi();
        const auto widgetsReply = co_await api.getChatWidgetsList(Api::chatWidgetsRequest());
        if (!alive()) {
            co_return;
        }
        // The lower-case name is stored beside its widget so that it is computed once and not in
        // each comparison. The sort ignores case, and widgets with equal names keep the order of
        // the reply.
        std::vector<std::pair<QString, VcChatWidget>> named;
        for (const auto& widget : widgetsReply.data()) {
            named.emplace_back(displayName(widget).toLower(), widget);
        }
        std::stable_sort(named.begin(), named.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<VcChatWidget> widgets;
        for (auto& [name, widget] : named) {
            widgets.push_back(std::move(widget));
        }
        // The selection survives a reload if its id is still in the reply, and takes the fresh
        // copy of that widget. Otherwise the first widget by name is chosen: with 4, 9 and 2 in
        // sorted order and 9 selected, 9 stays; with 5 selected, 4 is taken. An empty reply leaves
        // nothing selected.
        std::optional<VcChatWidget> selected;
        if (!widgets.empty()) {
            selected = widgets.front();
            if (state().selectedChatWidget) {
                const auto kept =
                    std::find_if(widgets.begin(), widgets.end(), [&](const VcChatWidget& widget) {
                        return widget.id() == state().selectedChatWidget->id();
                    });
                if (kept != widgets.end()) {
                    selected = *kept;
                }
            }
        }
        const auto forms = co_await m_auth.agentChats().virtualConversationsApi().getQuickForms(
            Api::quickFormsRequest(selected ? std::optional<quint32>(selected->id()) : std::nullopt));
        if (!alive()) {
            co_return;
        }
        // Starts from the state as it is now, not from the one before the requests, so tab
        // contents changed in the meantime are carried over.
        VirtualConversationsState next = state().withStatus(StateStatus::success);
        next.chatWidgets = std::move(widgets);
        next.selectedChatWidget = std::move(selected);
        next.quickForms.assign(forms.data().begin(), forms.data().end());
        emit(std::move(next));
    } catch (const std::exception& error) {
        AppLog::error(QStringLiteral("Error loading chat widgets"), error);
        emitIf(alive, state().withStatus(StateStatus::failure, failureDescriptor(std::current_exception())));
        co_return;
    }
    // A run that was superseded must not start a conversation load, since that would end the load
    // of the newer run.
    if (loadConversationsAfter && alive()) {
        co_await loadConversations(false);
    }
}

// Loads the current tab from its beginning. With clearTabs all three tabs are emptied, as a change
// of widget makes their contents foreign; without it only the current one is. Both ways set the
// request status before the first wait.
Task<> VirtualConversationsBloc::loadConversations(bool clearTabs) {
    const Alive alive = startRun(kConversations);
    // The tab is fixed here, so the page is stored where it belongs even if another tab is shown
    // while the request runs.
    const OmbrixConversationsTab tab = state().currentTab;
    if (clearTabs) {
        emitIf(alive, state().copyWithClearTabs());
    } else {
        emitIf(alive, state().updateTab(OmbrixTabContent{}, tab).withStatus(StateStatus::request));
    }
    try {
        // Also returns normally when there was no page to fetch, and the status then still goes
        // from request to success.
        co_await paginatedLoad(tab, false, alive);
        emitIf(alive, state().withStatus(StateStatus::success));
    } catch (const std::exception& error) {
        AppLog::error(QStringLiteral("Error loading conversations for page ") +
                          QString::number(state().current().tabPagination.page),
                      error);
        emitIf(alive, state().withStatus(StateStatus::failure, failureDescriptor(std::current_exception())));
    }
}

// The flag is set before the first wait, so a second call made while a page is under way returns
// at once and cannot request the same page twice.
Task<> VirtualConversationsBloc::loadMoreConversations() {
    if (m_loadingMore) {
        co_return;
    }
    m_loadingMore = true;
    const OmbrixConversationsTab tab = state().currentTab;
    // Kept for the failure path: paginatedLoad may already have stored the advanced pagination,
    // and putting this content back lets the same page be tried again.
    const OmbrixTabContent before = state().current();
    // Not restarted by a later load more (those are dropped), but ended by a clear: a page of
    // the user who signed out must not land in the cleared inbox.
    const int token = m_runs[kMore];
    const Alive alive = [this, token] { return !isClosed() && m_runs[kMore] == token; };
    try {
        co_await paginatedLoad(tab, false, alive);
        emitIf(alive, state().withStatus(StateStatus::success));
    } catch (const std::exception& error) {
        if (alive()) {
            AppLog::error(QStringLiteral("Error loading more conversations for page ") +
                              QString::number(state().current().tabPagination.page),
                          error);
            storeTab(alive, tab, before);
        }
    }
    // A run ended by clearState must leave the flag alone. clearState has already lowered it, and
    // by now it may belong to a load more of the next session.
    if (alive()) {
        m_loadingMore = false;
    }
}

// Fetches with resetList, so the new page replaces the open list instead of being appended. The
// old conversations remain visible while the request runs, and a failure stores the earlier
// content again, which also takes the refresh mark away.
Task<> VirtualConversationsBloc::refreshCurrentTab() {
    const Alive alive = startRun(kRefresh);
    const OmbrixConversationsTab tab = state().currentTab;
    OmbrixTabContent before = state().current();
    if (before.tabPagination.maxPages <= 0) {
        // Nothing to fetch: the refresh ends at once instead of staying marked.
        co_return;
    }
    OmbrixTabContent refreshing = before;
    refreshing.tabPagination = before.tabPagination.refresh();
    // Has to be stored before paginatedLoad, which reads its pagination from the state and not
    // from an argument.
    storeTab(alive, tab, refreshing);
    try {
        co_await paginatedLoad(tab, true, alive);
    } catch (const std::exception& error) {
        AppLog::error(QStringLiteral("Error refreshing tab ") + toLogForm(tab), error);
        storeTab(alive, tab, before);
    }
}

// The common path of first load, load more and refresh. It throws on a failed request and leaves
// the recovery to the caller, since each one restores something different. The check is taken by
// value because the coroutine keeps it across its waits.
Task<> VirtualConversationsBloc::paginatedLoad(OmbrixConversationsTab tab, bool resetList, Alive alive) {
    const Pagination pagination = state().tab(tab).tabPagination;
    // Nothing is requested past the last page or while the tab is marked as loading more. With
    // page 3 and maxPages 3 the call returns without emitting.
    if (pagination.page >= pagination.maxPages || pagination.isLoadingMore) {
        co_return;
    }
    OmbrixTabContent next = state().tab(tab);
    next.tabPagination = pagination.next();
    // A first load is not stored ahead. If it is ended midway, the tab still stands at page 0, and
    // setCurrentTab loads it when it is shown again.
    if (pagination.page > 0) {
        storeTab(alive, tab, next);
    }
    OmbrixTabContent loaded = co_await loadByTab(tab, next, resetList);
    if (!alive()) {
        co_return;
    }
    // The marks set for the request end with it. Without this the tab would still count as
    // loading, and the guard above would refuse later pages.
    loaded.tabPagination = loaded.tabPagination.copyWith(false, false);
    storeTab(alive, tab, loaded);
}

// Builds the new content in its own copy and emits nothing, so an exception in any of the three
// requests leaves the state without a half-filled tab. The requests run one after the other, and
// the closed tab needs just the first.
Task<OmbrixTabContent> VirtualConversationsBloc::loadByTab(OmbrixConversationsTab tab,
                                                           OmbrixTabContent content, bool resetList) {
    auto& api = m_auth.agentChats().virtualConversationsApi();
    const auto widget = selectedWidgetIdText();
    const quint32 page = quint32(content.tabPagination.page);
    // The closed tab asks for "open" as well: its single list lives in conversationsOpen.
    const auto open = co_await api.getConversationsList(
        Api::conversationsRequest(widget, toName(tab), QStringLiteral("open"), page, kPageSize));
    VcConversationList fresh(open.data().begin(), open.data().end());
    // Only the fetched page is sorted before it is appended, so rows that are already shown do not
    // change places when more are loaded.
    sortConversations(fresh);
    VcConversationList merged = resetList ? VcConversationList{} : content.conversationsOpen;
    merged.append(fresh);
    // The page count comes from each reply, so the end of the list follows the service. A reply
    // with 0 total pages makes refreshCurrentTab return early from then on.
    content.tabPagination = content.tabPagination.copyWith(std::nullopt, std::nullopt, std::nullopt,
                                                           int(open.meta().total_pages()));
    if (tab == OmbrixConversationsTab::closed) {
        content.conversationsOpen = std::move(merged);
        content.conversationsWaiting.clear();
        content.conversationsInvited.clear();
        co_return content;
    }
    // Waiting and invited are requested without page or size and replace the former lists, so they
    // are renewed with each page of the open list.
    const auto waiting =
        co_await m_auth.agentChats().virtualConversationsApi().getConversationsList(Api::conversationsRequest(
            widget, toName(tab), QStringLiteral("waiting"), std::nullopt, std::nullopt));
    const auto invited =
        co_await m_auth.agentChats().virtualConversationsApi().getConversationsList(Api::conversationsRequest(
            widget, toName(tab), QStringLiteral("invited"), std::nullopt, std::nullopt));
    // A conversation can come twice when the list shifts between requests: if one is added at the
    // front after 20 were fetched, the 20th moves to the start of the second page. The first
    // occurrence is kept.
    content.conversationsOpen = conversationsWithoutDuplicates(merged);
    content.conversationsWaiting = VcConversationList(waiting.data().begin(), waiting.data().end());
    sortConversations(content.conversationsWaiting);
    content.conversationsInvited = VcConversationList(invited.data().begin(), invited.data().end());
    sortConversations(content.conversationsInvited);
    co_return content;
}

void VirtualConversationsBloc::setCurrentTab(OmbrixConversationsTab tab) {
    VirtualConversationsState next = state();
    next.currentTab = tab;
    // Emitted before the load, because loadConversations takes its tab from the state.
    emit(std::move(next));
    // Page 0 marks a tab that has not been loaded. One with a page is shown as it is, since socket
    // events keep it current.
    if (state().tab(tab).tabPagination.page == 0) {
        runDetached(loadConversations(false), QStringLiteral("Error loading conversations"));
    }
}

void VirtualConversationsBloc::setCurrentWidget(quint32 chatWidgetId) {
    VirtualConversationsState next = state();
    // An id that is not among the widgets leaves no selection, and the load that follows then runs
    // without a widget id.
    next.selectedChatWidget.reset();
    for (const VcChatWidget& widget : state().chatWidgets) {
        if (widget.id() == chatWidgetId) {
            next.selectedChatWidget = widget;
        }
    }
    emit(std::move(next));
    runDetached(loadConversations(true), QStringLiteral("Error loading conversations"));
}

// Raising the counters comes before the empty state, so that a coroutine resuming later fails its
// check and cannot put the former user's conversations back.
void VirtualConversationsBloc::clearState() {
    for (int& run : m_runs) {
        ++run; // nothing started before the reset may emit after it
    }
    m_loadingMore = false;
    emit(VirtualConversationsState{});
}

void VirtualConversationsBloc::updateTab(OmbrixConversationsTab tab, const OmbrixTabContent& content) {
    emit(state().updateTab(content, tab));
}

bool VirtualConversationsBloc::isMine(const QString& id) const {
    const auto user = m_auth.sessionUserId();
    return user && *user == id;
}

// Adds a conversation to the lists its status and owner call for, or replaces it there. It does
// not remove the conversation from other lists; a caller that changes the status has to do that
// first, as placeConversation does.
void VirtualConversationsBloc::insertConversation(const VcConversation& conversation) {
    if (!state().selectedChatWidget || conversation.chat_widget_id() != state().selectedChatWidget->id()) {
        return;
    }
    const Placement placement = placementOf(conversation.status());
    if (placement.inClosed) {
        updateConversationsListOfTab(
            addOrReplaceConversation(state().closedTab.conversationsOpen, conversation),
            OmbrixConversationsSubTab::open, OmbrixConversationsTab::closed);
        return;
    }
    if (!placement.inAllAndMe) {
        return;
    }
    const OmbrixConversationsSubTab subTab = *placement.inAllAndMe;
    // An open conversation belongs to its assignee, a waiting or invited one to its user_id. For
    // the signed-in user 7, an OPEN conversation with assignee 7 and user_id 3 goes to me and all,
    // while the same one as INVITED goes to all alone.
    const bool byAssignee = subTab == OmbrixConversationsSubTab::open;
    const QString ownerId =
        byAssignee ? QString::number(conversation.assignee().id()) : QString::number(conversation.user_id());
    if (isMine(ownerId)) {
        updateConversationsListOfTab(addOrReplaceConversation(state().meTab.list(subTab), conversation),
                                     subTab, OmbrixConversationsTab::me);
    }
    updateConversationsListOfTab(addOrReplaceConversation(state().allTab.list(subTab), conversation), subTab,
                                 OmbrixConversationsTab::all);
}

void VirtualConversationsBloc::placeConversation(const VcConversation& conversation) {
    if (isClosed()) {
        return;
    }
    // Removal first, because the new status may call for another list than the one that holds it
    // now. The empty last argument means that a conversation no tab holds is simply inserted
    // below.
    updateConversation(
        conversation.chat_widget_id(), conversation.id(),
        [](VcConversationList& list, std::size_t index) { list.erase(list.begin() + std::ptrdiff_t(index)); },
        {});
    insertConversation(conversation);
}

void VirtualConversationsBloc::updateConversationsListOfTab(VcConversationList list,
                                                            OmbrixConversationsSubTab subTab,
                                                            OmbrixConversationsTab tab) {
    // A tab that was never loaded is left empty. setCurrentTab will fetch it in full, and a single
    // pushed conversation would look like its whole content.
    if (state().tab(tab).tabPagination.page == 0) {
        return;
    }
    sortConversations(list);
    OmbrixTabContent content = state().tab(tab);
    content.list(subTab) = std::move(list);
    updateTab(tab, content);
}

// The change works on a copy of the tab, which is emitted afterwards, so there is one emission for
// each tab that holds the conversation. It can therefore run up to three times and must allow for
// that. An event for a widget that is not selected returns false without calling onNotFound, so
// nothing is fetched for it.
bool VirtualConversationsBloc::updateConversation(
    quint32 chatWidgetId, quint32 conversationId,
    const std::function<void(VcConversationList&, std::size_t)>& change,
    const std::function<void()>& onNotFound) {
    if (!state().selectedChatWidget || chatWidgetId != state().selectedChatWidget->id()) {
        return false;
    }
    bool found = false;
    for (OmbrixConversationsTab tab :
         {OmbrixConversationsTab::closed, OmbrixConversationsTab::all, OmbrixConversationsTab::me}) {
        OmbrixTabContent content = state().tab(tab);
        for (OmbrixConversationsSubTab subTab :
             {OmbrixConversationsSubTab::open, OmbrixConversationsSubTab::waiting,
              OmbrixConversationsSubTab::invited}) {
            auto& list = content.list(subTab);
            const auto it = std::find_if(list.begin(), list.end(), [&](const VcConversation& entry) {
                return entry.id() == conversationId;
            });
            if (it != list.end()) {
                change(list, std::size_t(it - list.begin()));
                updateTab(tab, content);
                found = true;
                // Leaves the sub-tabs only; the remaining tabs are still searched, as all and me
                // can hold the same conversation.
                break;
            }
        }
    }
    if (!found && onNotFound) {
        onNotFound();
    }
    return found;
}

// Fetches a conversation that an event named but no list holds. A failure is logged and goes no
// further, so the inbox keeps its status. The widget and the status are checked by
// insertConversation once the reply is there.
Task<> VirtualConversationsBloc::tryToLoadConversation(quint32 conversationId) {
    try {
        const auto reply =
            co_await m_auth.agentChats().virtualConversationsApi().getConversation(conversationId);
        if (!isClosed() && reply && reply->has_data()) {
            insertConversation(reply->data());
        }
    } catch (const std::exception& error) {
        AppLog::warn(QStringLiteral("Error while loading conversation ") + QString::number(conversationId),
                     error);
    }
}

// The parameters are values because the coroutine outlives the handler that starts it. The lists
// are searched after the reply, so a conversation that has left them during the wait is not put
// back.
Task<> VirtualConversationsBloc::reloadAndReplace(quint32 chatWidgetId, quint32 conversationId,
                                                  QString failureText) {
    try {
        const auto reply =
            co_await m_auth.agentChats().virtualConversationsApi().getConversation(conversationId);
        if (isClosed() || !reply || !reply->has_data()) {
            co_return;
        }
        const VcConversation loaded = reply->data();
        updateConversation(chatWidgetId, conversationId,
                           [&](VcConversationList& list, std::size_t index) {
                               list[index] = loaded;
                               sortConversations(list);
                           },
                           {});
    } catch (const std::exception& error) {
        AppLog::warn(failureText, error);
    }
}

// Moves a conversation by taking it out of each tab and inserting it again under its new status.
// One that goes from ASSIGNED_TO_BOT to OPEN leaves waiting and enters the open list of all, and
// that of me if the user is its assignee.
void VirtualConversationsBloc::onStatusUpdate(const pb::ampq::chat::StatusUpdate& event) {
    AppLog::info(QStringLiteral("Conversation status update event - ") + vc::ProtoJson::debugText(event));
    std::optional<VcConversation> removed;
    const quint32 conversationId = event.conversation_id();
    updateConversation(
        event.chat_widget_id(), conversationId,
        [&](VcConversationList& list, std::size_t index) {
            // The callback runs once per tab; the first copy is enough to insert again. It must be
            // taken before the erase, which invalidates the element.
            if (!removed) {
                removed = list[index];
            }
            list.erase(list.begin() + std::ptrdiff_t(index));
        },
        [&] {
            runDetached(tryToLoadConversation(conversationId),
                        QStringLiteral("Error while loading conversation"));
        });
    if (removed) {
        removed->set_status(event.status());
        insertConversation(*removed);
    }
}

void VirtualConversationsBloc::onReassignConversation(const pb::ampq::chat::ReassignConversation& event) {
    AppLog::info(QStringLiteral("Reassign conversation event - id: %1, chatWidgetId: %2")
                     .arg(event.data().id())
                     .arg(event.data().chat_widget_id()));
    runDetached(reloadAndReplace(event.data().chat_widget_id(), event.data().id(),
                                 QStringLiteral("Error when handling reassign conversation event.")),
                QStringLiteral("Error when handling reassign conversation event."));
}

void VirtualConversationsBloc::onAssigneeUpdate(const pb::ampq::chat::AssigneeUpdate& event) {
    AppLog::info(QStringLiteral("Assignee update event - ") + vc::ProtoJson::debugText(event));
    runDetached(reloadAndReplace(event.chat_widget_id(), event.conversation_id(),
                                 QStringLiteral("Error when handling assignee updated event.")),
                QStringLiteral("Error when handling assignee updated event."));
}

// Replaces the last message and sorts, which moves the conversation to its new place by time. The
// delivered mark does not depend on the lists: it is also sent when the message belongs to a
// widget that is not selected.
void VirtualConversationsBloc::onNewMessage(const pb::ampq::chat::NewMessage& event) {
    const pb::chat::Message& message = event.data();
    AppLog::info(QStringLiteral("Ombrix got new message - ") + idsOf(message));
    const quint32 conversationId = message.conversation_id();
    updateConversation(
        message.chat_widget_id(), conversationId,
        [&](VcConversationList& list, std::size_t index) {
            *list[index].mutable_last_message() = message;
            // Last step, since sorting can put another conversation at this index.
            sortConversations(list);
        },
        [&] {
            runDetached(tryToLoadConversation(conversationId),
                        QStringLiteral("Error while loading conversation"));
        });
    if (!isMine(QString::number(message.sender().id()))) {
        markDelivered(message.id(), conversationId);
    }
}

// Only the id of the event is used; the conversation itself is fetched, so what enters the lists
// is the service's current version.
void VirtualConversationsBloc::onNewConversation(const pb::ampq::chat::NewConversation& event) {
    AppLog::info(QStringLiteral("New conversation event - id: %1, chatWidgetId: %2")
                     .arg(event.data().id())
                     .arg(event.data().chat_widget_id()));
    runDetached(tryToLoadConversation(event.data().id()), QStringLiteral("Error while loading conversation"));
}

void VirtualConversationsBloc::onNotifyChime(const pb::ampq::chat::NotifyChime& event) {
    AppLog::info(QStringLiteral("Ombrix Notify Chime Event: ") + vc::ProtoJson::debugText(event));
}

// An exception ends here with a warning, so a failed mark does not disturb the handling of the
// message that caused it.
void VirtualConversationsBloc::markDelivered(quint32 messageId, quint32 conversationId) {
    try {
        OmbrixManager::markMessageDelivered(conversationId, messageId);
    } catch (const std::exception& error) {
        AppLog::warn(QStringLiteral("Could not mark message %1 delivered").arg(messageId), error);
    }
}

void VirtualConversationsBloc::onSignOut() {
    // Cancelled before the reset, so no event of the ended session reaches the empty state. The
    // auth subscription stays, and the next session starts load again.
    m_notifications.cancel();
    clearState();
}

} // namespace orvo
