/*
 * Turns a search term into a live list of on-call groups: search() delays, runSearch() swaps the
 * subscription, and each result from the store becomes a new state.
 */
#include "features/contacts/on_calls_search_cubit.h"

#include "database/repositories/contacts_repository.h"
#include "foundation/log/app_log.h"

namespace orvo {

OnCallsSearchCubit::OnCallsSearchCubit()
    : Cubit<OncallsSearchState>(OncallsSearchState{}) {}

OnCallsSearchCubit::~OnCallsSearchCubit() = default;

void OnCallsSearchCubit::search(QString searchTerm) {
    debounce(
        DebounceKey::of(&OnCallsSearchCubit::search), [this, searchTerm] { runSearch(searchTerm); },
        std::chrono::milliseconds(300));
}

void OnCallsSearchCubit::runSearch(const QString& searchTerm) {
    // Keeps the previous groups while the new query runs, so the list does not go blank between
    // searches.
    emit(OncallsSearchState{StateStatus::request, state().onCallGroups});
    // Cancelled before the new query starts, so late results of the old term cannot overwrite
    // newer ones.
    m_groups.cancel();
    m_groups = ContactsRepository::streamSearchOnCallGroups(searchTerm)
                   .listen([this](const std::vector<OnCallGroupEntity>& groups) {
                       emit(OncallsSearchState{StateStatus::success, groups});
                   });
}

void OnCallsSearchCubit::onError(std::exception_ptr error, const QString& stackTrace) {
    AppLog::error(QStringLiteral("OncallsSearchCubit error."), error, stackTrace);
    Cubit<OncallsSearchState>::onError(error, stackTrace);
}

UnscopedTask<> OnCallsSearchCubit::close() {
    AppLog::info(QStringLiteral("Cleanup the state"));
    m_groups.cancel();
    // Clears the groups before the base class closes the cubit.
    emit(OncallsSearchState{state().status, {}});
    co_await Cubit<OncallsSearchState>::close();
}

} // namespace orvo
