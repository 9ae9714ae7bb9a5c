/*
 * Searches the agents and bots of a chat widget page by page and publishes the list as state.
 * search restarts a timer whose timeout runs runSearch; that raises the generation, resets the
 * pagination and loads the first page through paginatedUsersLoad, which loadMore uses for later
 * pages. When a reply or an error arrives, the generation taken before the wait is compared with
 * the current one, so an outdated answer changes nothing.
 */
#include "features/ombrix/room/agents_search_cubit.h"

#include "features/ombrix/virtual_conversations_state.h"
#include "foundation/async/detached.h"
#include "foundation/log/app_log.h"
#include "vcclient/virtual_conversations_api.h"

namespace orvo {

bool AgentsSearchState::operator==(const AgentsSearchState& other) const {
    return sameRecords(searchResult, other.searchResult) && search == other.search &&
           status == other.status && enableBots == other.enableBots && enableAgents == other.enableAgents &&
           pagination == other.pagination;
}

AgentsSearchCubit::AgentsSearchCubit(OmbrixAuthCubit& auth, quint32 chatWidgetId)
    : Cubit<AgentsSearchState>(AgentsSearchState{})
    , m_client(auth.agentChats())
    , m_chatWidgetId(chatWidgetId) {
    m_debounce.setSingleShot(true);
    m_debounce.setInterval(kDebounceMs);
    QObject::connect(&m_debounce, &QTimer::timeout, [this] {
        runDetached(runSearch(m_pendingText), QStringLiteral("Error during ombrix chat users search."));
    });
}

AgentsSearchCubit::~AgentsSearchCubit() = default;

void AgentsSearchCubit::search(const QString& text) {
    m_pendingText = text;
    // Starting a running timer begins its interval again, so typing three letters within 250 ms
    // leads to one search.
    m_debounce.start();
}

Task<> AgentsSearchCubit::runSearch(QString text) {
    const int generation = ++m_generation;
    AgentsSearchState requesting = state();
    requesting.status = StateStatus::request;
    requesting.search = text;
    requesting.pagination = Pagination{};
    emit(requesting);
    try {
        co_await paginatedUsersLoad(true);
        if (isClosed() || generation != m_generation) {
            co_return;
        }
        AgentsSearchState done = state();
        done.status = StateStatus::success;
        emit(done);
    } catch (const std::exception& error) {
        if (isClosed() || generation != m_generation) {
            co_return;
        }
        AgentsSearchState failed = state();
        failed.status = StateStatus::failure;
        emit(failed);
        AppLog::warn(QStringLiteral("Error during ombrix chat users search."), error);
    }
}

Task<> AgentsSearchCubit::paginatedUsersLoad(bool freshLoad) {
    const Pagination current = state().pagination;
    // Returns without emitting when the last page is loaded, for example page 3 of 3, or when a
    // page is already on its way.
    if (current.page >= current.maxPages || current.isLoadingMore) {
        co_return;
    }
    const Pagination next = current.next();
    const int generation = m_generation;
    AgentsSearchState loading = state();
    loading.pagination = next;
    emit(loading);
    auto reply = co_await m_client.virtualConversationsApi().getChatUsersList(
        m_chatWidgetId, state().enableAgents, state().enableBots, state().search, quint32(next.page));
    if (isClosed() || generation != m_generation) {
        co_return;
    }
    AgentsSearchState loaded = state();
    // The old records stay in the state until the first page has arrived, and are replaced then in
    // one step.
    if (freshLoad) {
        loaded.searchResult.clear();
    }
    loaded.searchResult.insert(loaded.searchResult.end(), reply.data().begin(), reply.data().end());
    loaded.pagination =
        next.copyWith(false, false, int(reply.meta().total_count()), int(reply.meta().total_pages()));
    emit(loaded);
}

Task<> AgentsSearchCubit::loadMore() {
    // Kept from before paginatedUsersLoad emits the next page's pagination. Restoring it after an
    // error lets a later call ask for the same page again.
    const AgentsSearchState kept = state();
    const int generation = m_generation;
    try {
        co_await paginatedUsersLoad(false);
    } catch (const std::exception& error) {
        if (!isClosed() && generation == m_generation) {
            emit(kept);
            AppLog::warn(QStringLiteral("Error during ombrix chat users search."), error);
        }
    }
}

void AgentsSearchCubit::changeBotsSwitcher(bool value) {
    AgentsSearchState next = state();
    next.enableBots = value;
    // Switching off the last active kind switches the other one on, so a search does not run with
    // both off.
    if (!value && !next.enableAgents) {
        next.enableAgents = true;
    }
    emit(next);
    search(state().search);
}

void AgentsSearchCubit::changeAgentsSwitcher(bool value) {
    AgentsSearchState next = state();
    next.enableAgents = value;
    if (!value && !next.enableBots) {
        next.enableBots = true;
    }
    emit(next);
    search(state().search);
}

} // namespace orvo
