/*
 * Searches one chat widget's patients page by page and publishes the list, the cursor and the
 * status as states. Both search() and loadMore() go through paginatedPatientsLoad(), which moves
 * the cursor before it asks the server and merges the reply after it. Only search() raises the
 * generation, so a reply or failure that belongs to an earlier one changes nothing.
 */
#include "features/ombrix/patients/patients_search_cubit.h"

#include "foundation/async/detached.h"
#include "foundation/log/app_log.h"
#include "vcclient/virtual_conversations_api.h"

namespace orvo {
namespace {

PatientsSearchState initialState(quint32 chatWidgetId) {
    PatientsSearchState state;
    state.chatWidgetId = chatWidgetId;
    return state;
}

} // namespace

PatientsSearchCubit::PatientsSearchCubit(OmbrixAuthCubit& auth, quint32 chatWidgetId)
    : Cubit<PatientsSearchState>(initialState(chatWidgetId))
    , m_auth(auth) {}

PatientsSearchCubit::~PatientsSearchCubit() = default;

UnscopedTask<> PatientsSearchCubit::close() {
    co_await Cubit<PatientsSearchState>::close();
}

Task<> PatientsSearchCubit::search(QString text) {
    const int generation = ++m_generation;
    PatientsSearchState next = state();
    next.status = StateStatus::request;
    next.search = text;
    // A fresh cursor lets the new search start again even if the last one had reached its final
    // page.
    next.pagination = Pagination{};
    emit(std::move(next));
    try {
        const bool applied = co_await paginatedPatientsLoad(true);
        if (applied && !isClosed() && current(generation)) {
            emit(state().withStatus(StateStatus::success));
        }
    } catch (const std::exception& error) {
        if (!isClosed() && current(generation)) {
            emit(state().withStatus(StateStatus::failure));
            AppLog::warn(kSearchError, error);
        }
    }
}

void PatientsSearchCubit::debounceSearch(const QString& text) {
    debounce(DebounceKey::of(&PatientsSearchCubit::search),
             [this, text] { runDetached(search(text), kSearchError); });
}

Task<> PatientsSearchCubit::loadMore() {
    // The whole state from before the page is kept, so a failed request can put the cursor back
    // and the same page can be asked for again. The generation is read, not raised: a search
    // started meanwhile makes this page outdated.
    const PatientsSearchState kept = state();
    const int generation = m_generation;
    try {
        co_await paginatedPatientsLoad(false);
    } catch (const std::exception& error) {
        if (!isClosed() && current(generation)) {
            emit(kept);
            AppLog::warn(kSearchError, error);
        }
    }
}

Task<bool> PatientsSearchCubit::paginatedPatientsLoad(bool freshLoad) {
    const Pagination& cursor = state().pagination;
    // Nothing is requested past the last page or while a page is loading. That counts as applied,
    // hence true.
    if (cursor.page >= cursor.maxPages || cursor.isLoadingMore) {
        co_return true;
    }
    const int generation = m_generation;
    // Computed before the emit, since cursor refers into the state which that emit replaces.
    const Pagination advanced = cursor.next();
    PatientsSearchState moved = state();
    moved.pagination = advanced;
    emit(std::move(moved));
    auto request = vc::VirtualConversationsApi::patientsRequest(state().chatWidgetId, state().onlyMyPatients,
                                                                quint32(advanced.page), state().search);
    auto& api = m_auth.agentChats().virtualConversationsApi();
    const auto reply = co_await api.getPatientsList(std::move(request));
    if (isClosed() || !current(generation)) {
        co_return false;
    }
    PatientsSearchState next = state();
    // The old list is cleared only once the reply is here, so it stays on show while a new search
    // runs.
    if (freshLoad) {
        next.searchResult.clear();
    }
    next.searchResult.insert(next.searchResult.end(), reply.data().begin(), reply.data().end());
    next.pagination =
        advanced.copyWith(false, false, int(reply.meta().total_count()), int(reply.meta().total_pages()));
    emit(std::move(next));
    co_return true;
}

void PatientsSearchCubit::switchOnlyMyPatients(bool searchAgain) {
    PatientsSearchState next = state();
    next.onlyMyPatients = !next.onlyMyPatients;
    emit(std::move(next));
    if (searchAgain) {
        runDetached(search(state().search), kSearchError);
    }
}

// Only records the name; no search is started.
void PatientsSearchCubit::selectDatabase(const QString& name) {
    PatientsSearchState next = state();
    next.selectedEmrDatabase = name;
    emit(std::move(next));
}

} // namespace orvo
