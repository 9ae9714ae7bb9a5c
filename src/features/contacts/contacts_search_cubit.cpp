/*
 * Keeps a live query of contact rows in the cubit's state and runs it again whenever something it
 * depends on changes. A search is debounced, writes its parameters into the state and subscribes
 * to page one; later pages replace the stream with a longer one. Sign-in, settings, app config and
 * a finished sync lead to the same subscribing method, which reads its query from the state, so
 * new values must be emitted before it is called. Signing out or closing cancels the stream and
 * empties the state.
 */
#include "features/contacts/contacts_search_cubit.h"

#include "database/repositories/contacts_repository.h"
#include "features/contacts/contacts_cubit.h"
#include "features/startup/app_config_cubit.h"
#include "foundation/log/app_log.h"

#include <utility>

namespace orvo {

namespace {

QString flagText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString orderText(ContactsNameOrder order) {
    return order == ContactsNameOrder::lastNameFirstName
               ? QStringLiteral("ContactsNameOrder.lastNameFirstName")
               : QStringLiteral("ContactsNameOrder.firstNameLastName");
}

// Takes the current values of both cubits, so the first query already has the user's sort order
// without waiting for a change event. While no config is loaded, on-call groups count as disabled.
ContactsSearchState creationState(const AppConfigCubit& appConfig, const Cubit<UserSettingsBean>& settings) {
    ContactsSearchState state;
    const std::optional<AppConfigEntity>& config = appConfig.state().appConfig;
    state.isOnCallEnabled = config && config->onCallGroups;
    state.contactsSortOrder = settings.state().contactsSortOrder;
    state.contactsDisplayOrder = settings.state().contactsDisplayOrder;
    return state;
}

const DebounceKey& searchKey() {
    static const DebounceKey key = DebounceKey::named("ContactsSearchCubit.search");
    return key;
}

// Kept apart from the search key, so paging and searching are debounced separately.
const DebounceKey& pageKey() {
    static const DebounceKey key = DebounceKey::named("ContactsSearchCubit.page");
    return key;
}

} // namespace

ContactsSearchCubit::ContactsSearchCubit(AppConfigCubit& appConfig, ContactsCubit& contacts,
                                         Cubit<UserSettingsBean>& settings)
    : SensitiveCubit<ContactsSearchState>(creationState(appConfig, settings))
    , AppConfigCubitMixin(static_cast<StateHolderBase&>(*this))
    , UserSettingsCubitMixin(static_cast<StateHolderBase&>(*this)) {
    m_syncProgress = contacts.syncProgressStream().listen([this](const ContactsSyncProgress& progress) {
        // Reloads only when a query is live and has left the initial status. The page count is
        // passed on unchanged, so a list scrolled down to its third page keeps its length.
        if (m_views.isActive() && progress.complete && state().status != StateStatus::initial) {
            AppLog::info(QStringLiteral("Sync contacts done, reload contacts."));
            subscribeToPage(state().pagesLoaded);
        }
    });
    subscribeAppConfig(appConfig);
    subscribeUserSettings(settings);
}

ContactsSearchCubit::~ContactsSearchCubit() = default;

void ContactsSearchCubit::search(ContactsSearchFilter filter, bool hideMessagingContacts,
                                 bool hideNonOrvoContacts, bool onlyStarred, QString searchTerm,
                                 bool initialSearch) {
    // Shows the loading state at once instead of after the debounce delay. Later searches leave
    // the status alone until the debounced call runs.
    if (initialSearch) {
        ContactsSearchState next = state();
        next.status = StateStatus::request;
        next.isDataRequested = true;
        emit(std::move(next));
    }
    // The arguments are captured by value because the call runs after this method has returned.
    debounce(
        searchKey(),
        [this, type = contactTypeOf(filter), searchTerm = std::move(searchTerm), onlyStarred,
         hideNonOrvoContacts, hideMessagingContacts] {
            searchContacts(type, searchTerm, onlyStarred, hideNonOrvoContacts, hideMessagingContacts);
        },
        kDebounce);
}

void ContactsSearchCubit::searchContacts(std::optional<OrvoContactType> type, QString searchTerm,
                                         bool onlyStarred, bool hideNonOrvoContacts,
                                         bool hideMessagingContacts) {
    // The text itself may be a patient's or colleague's name: only its length is logged.
    AppLog::info(QStringLiteral("Search contactViewType: ") +
                 (type ? toName(*type) : QStringLiteral("null")) + QStringLiteral("; searchTerm length: ") +
                 QString::number(searchTerm.size()) + QStringLiteral("; onlyStarred: ") +
                 flagText(onlyStarred) + QStringLiteral("; hideNonOrvoContacts: ") +
                 flagText(hideNonOrvoContacts));
    ContactsSearchState next = state();
    next.contactViewType = type;
    next.searchTerm = std::move(searchTerm);
    next.onlyStarred = onlyStarred;
    next.hideNonOrvoContacts = hideNonOrvoContacts;
    next.hideMessagingContacts = hideMessagingContacts;
    // Stays 0 if no user is known yet: subscribeToPage then parks page 1 in m_pageWithoutUser, and
    // resubscribe finds nothing to repeat. The old contacts remain in the state until new rows
    // arrive.
    next.pagesLoaded = 0;
    next.isDataRequested = true;
    emit(std::move(next));
    subscribeToPage(1);
}

// Runs one query for all rows from the first up to the end of the given page, rather than
// appending a page. The stream therefore keeps the whole loaded range up to date, and each
// delivery replaces the full contact list.
void ContactsSearchCubit::subscribeToPage(int page) {
    AppLog::info(QStringLiteral("Subscribe to next contacts page ") + QString::number(page));
    cancelSubscription();
    const ContactsSearchState& current = state();
    if (!current.userOrvoId) {
        // The sign-in is a replayed event a turn later; a search that ran first runs again then.
        AppLog::warn(QStringLiteral("Subscribe is not possible since userOrvoId is not set"));
        m_pageWithoutUser = page;
        return;
    }
    m_pageWithoutUser.reset();
    ContactsRepository::ContactsViewQuery query;
    query.userOrvoId = *current.userOrvoId;
    query.contactTypes = current.queriedTypes();
    query.hideMessagingContacts = current.hideMessagingContacts;
    query.hideNonOrvoContacts = current.hideNonOrvoContacts;
    // Page 3 asks for three times kPageSize rows, counted from the start.
    query.limit = page * ContactsSearchState::kPageSize;
    query.starredOnly = current.onlyStarred;
    query.search = current.searchTerm;
    query.nameOrder = current.contactsSortOrder;
    // Marks this stream's deliveries. If m_query was 4, the cancelling above made it 5 and this
    // stream gets 6; the next cancelling makes it 7, and a late delivery carrying 6 is dropped.
    const std::uint64_t serial = ++m_query;
    m_views = ContactsRepository::streamContactsViews(query).listen(
        [this, serial](const std::vector<ContactView>& rows) {
            if (serial != m_query) {
                return;
            }
            ContactsSearchState next = state();
            next.contacts = rows;
            next.isDataRequested = false;
            next.status = StateStatus::success;
            emit(std::move(next));
        });
    // Copied only after listening began, so rows delivered during that call are not overwritten by
    // an older state.
    ContactsSearchState next = state();
    next.pagesLoaded = page;
    emit(std::move(next));
}

void ContactsSearchCubit::cancelSubscription() {
    if (m_views.isActive()) {
        AppLog::info(QStringLiteral("Cancel all contacts view subscription"));
    }
    m_views.cancel();
    // Raised even without an active stream, so a delivery still under way fails the serial check.
    ++m_query;
}

void ContactsSearchCubit::loadNextPage() {
    const ContactsSearchState& current = state();
    // Fewer rows than the loaded pages can hold means the end is reached. When the total is an
    // exact multiple, such as two full pages, a third query runs, returns the same rows, and the
    // next call stops here.
    if (static_cast<int>(current.contacts.size()) < current.pagesLoaded * ContactsSearchState::kPageSize) {
        return;
    }
    ContactsSearchState next = current;
    next.isDataRequested = true;
    emit(std::move(next));
    // Fixed before the delay. Repeated calls while scrolling compute the same number, since
    // pagesLoaded moves only once the subscription starts, so no page is skipped.
    const int page = state().pagesLoaded + 1;
    debounce(
        pageKey(), [this, page] { subscribeToPage(page); }, kDebounce);
}

// Shares the key of loadNextPage, so a reset takes the place of a page load still waiting.
void ContactsSearchCubit::resetLoadedPages() {
    ContactsSearchState next = state();
    next.isDataRequested = true;
    emit(std::move(next));
    debounce(
        pageKey(), [this] { subscribeToPage(1); }, kDebounce);
}

void ContactsSearchCubit::onSignIn(const AuthorizationSignInEvent& event) {
    ContactsSearchState next = state();
    next.userOrvoId = event.orvoId;
    emit(std::move(next));
    // Taking the parked page out while reading it makes a search that came before the sign-in run
    // once, not again at a later sign-in. The user id is already in the state, where
    // subscribeToPage looks for it.
    if (const std::optional<int> page = std::exchange(m_pageWithoutUser, std::nullopt)) {
        subscribeToPage(*page);
    }
}

void ContactsSearchCubit::onError(std::exception_ptr error, const QString& stackTrace) {
    AppLog::error(QStringLiteral("SearchContactsCubit error."), error, stackTrace);
    SensitiveCubit<ContactsSearchState>::onError(error, stackTrace);
}

void ContactsSearchCubit::onSignOut() {
    dispose();
}

void ContactsSearchCubit::dispose() {
    // Comes first so that no late rows refill the state emptied below. With the stream inactive,
    // the sync listener also ignores progress until a new query runs.
    cancelSubscription();
    m_pageWithoutUser.reset();
    AppLog::info(QStringLiteral("Clear state"));
    ContactsSearchState emptied = state();
    emptied.contacts.clear();
    emit(std::move(emptied));
    emit(initialState());
}

void ContactsSearchCubit::onAppConfigChanged(const AppConfigEntity& config) {
    // Other config changes do not concern this query, so an equal flag avoids a needless reload.
    if (config.onCallGroups == state().isOnCallEnabled) {
        return;
    }
    AppLog::info(QStringLiteral("App config updated isOnCallEnabled: ") + flagText(state().isOnCallEnabled) +
                 QStringLiteral(" -> ") + flagText(config.onCallGroups));
    ContactsSearchState next = state();
    next.isOnCallEnabled = config.onCallGroups;
    emit(std::move(next));
    resubscribe();
}

void ContactsSearchCubit::onUserSettingsChanged(const UserSettingsBean& settings) {
    AppLog::info(QStringLiteral("User settings changed: userSettings.contactsSortOrder: ") +
                 orderText(settings.contactsSortOrder) +
                 QStringLiteral("; userSettings.contactsDisplayOrder: ") +
                 orderText(settings.contactsDisplayOrder));
    ContactsSearchState next = state();
    next.contactsSortOrder = settings.contactsSortOrder;
    next.contactsDisplayOrder = settings.contactsDisplayOrder;
    emit(std::move(next));
    // Runs for each settings event, with no comparison to the old values. Only the sort order
    // enters the query; the display order just travels in the state.
    resubscribe();
}

void ContactsSearchCubit::resubscribe() {
    // Before the first search there is no page to run again.
    if (state().pagesLoaded > 0) {
        // Asks for as many pages as before, so the list does not shrink back to its first page.
        subscribeToPage(state().pagesLoaded);
    }
}

UnscopedTask<> ContactsSearchCubit::close() {
    // Must precede the closing of the base class, because it still emits states.
    dispose();
    m_syncProgress.cancel();
    co_await SensitiveCubit<ContactsSearchState>::close();
}

} // namespace orvo
