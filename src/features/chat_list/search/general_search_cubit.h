#pragma once

#include "features/chat_list/search/general_search_state.h"
#include "foundation/async/subscription.h"
#include "foundation/async/task.h"
#include "foundation/auth/sensitive_cubit.h"
#include "foundation/debounce/debounce_cubit_mixin.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvo {

// The searches of one search screen over the local user database: message texts,
// subjects, conversation participants and contact names, globally, for one contact or
// within one conversation. Each screen owns its own instance.
//
// Every request is numbered; only the newest run may subscribe to the hits' views or
// emit, so the hits of an overtaken term never reach the screen. Terms and hit texts
// are never logged. Interface thread only.
class GeneralSearchCubit : public SensitiveCubit<GeneralSearchState>, public DebounceCubitMixin {
public:
    GeneralSearchCubit();
    ~GeneralSearchCubit() override;
    GeneralSearchCubit(const GeneralSearchCubit&) = delete;
    GeneralSearchCubit& operator=(const GeneralSearchCubit&) = delete;

    void updateSearchSettings(bool contacts, bool conversationContacts, bool messages, bool subjects,
                              std::optional<bool> searchAmongConversationParticipants = std::nullopt);
    // The term as the screen trimmed it; the run trims it once more.
    void searchAll(std::int64_t orvoId, QString search, bool archivedConversationsSearch = false);
    void searchAllForOrvoId(QString search, std::optional<std::vector<std::int64_t>> members,
                            std::int64_t orvoId);
    void searchAllByConversation(QString search, QString convUuid,
                                 std::optional<std::vector<std::int64_t>> members);
    void setExpandedSection(std::optional<SearchSection> section);
    void clearState(bool emitClearState = true);

    UnscopedTask<> close() override;

    // Number of runs started (after their debounce); tests count them.
    int runsStarted() const { return m_runsStarted; }
    // Awaited by every run right after its message query: a test holds a run there.
    std::function<Task<>()> afterMessagesHookForTesting;

protected:
    void onSignOut() override;

private:
    struct Run {
        int number;
        QString term;
    };
    Run startRequest(const QString& term);
    bool isNewest(const Run& run) const { return run.number == m_runNumber && !isClosed(); }
    bool isCurrent(const Run& run) const { return state().search == run.term; }
    Task<> holdAfterMessages();

    Task<> runSearchAll(Run run, std::int64_t orvoId, bool archived);
    Task<> runSearchForOrvoId(Run run, std::int64_t orvoId, std::optional<std::vector<std::int64_t>> members);
    Task<> runSearchByConversation(Run run, QString convUuid,
                                   std::optional<std::vector<std::int64_t>> members);
    void subscribeToConversationViews(const QStringList& uuids);

    int m_runNumber = 0;
    int m_runsStarted = 0;
    Subscription m_views;
};

} // namespace orvo
