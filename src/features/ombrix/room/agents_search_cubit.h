#pragma once

#include "domain/values/pagination.h"
#include "domain/values/state_status.h"
#include "features/ombrix/ombrix_auth_cubit.h"
#include "foundation/async/task.h"
#include "foundation/state/cubit.h"
#include "vcclient/proto/apps/vc.pb.h"

#include <QTimer>

#include <memory>
#include <vector>

namespace orvo {

using VcChatUser = ::orvo_protobuf::apps::vc::ChatUser;

struct AgentsSearchState {
    std::vector<VcChatUser> searchResult;
    QString search;
    StateStatus status = StateStatus::initial;
    bool enableBots = true;
    bool enableAgents = true;
    Pagination pagination;

    bool operator==(const AgentsSearchState& other) const;
};

// The assignee picker's search: agents and bots of the room's chat widget by name, paged.
// At least one of the two kinds is always on.
class AgentsSearchCubit : public Cubit<AgentsSearchState> {
public:
    static constexpr int kDebounceMs = 250;

    // Throws from `agentChats` without a signed-in client.
    AgentsSearchCubit(OmbrixAuthCubit& auth, quint32 chatWidgetId);
    ~AgentsSearchCubit() override;

    // Debounced: only the text present 250 ms after the last call is searched.
    void search(const QString& text = QString());
    Task<> loadMore();
    void changeBotsSwitcher(bool value);
    void changeAgentsSwitcher(bool value);

private:
    Task<> runSearch(QString text);
    Task<> paginatedUsersLoad(bool freshLoad);

    vc::AgentChats& m_client;
    quint32 m_chatWidgetId;
    QTimer m_debounce;
    QString m_pendingText;
    // Bumped by each search: a reply for an earlier one is dropped, so the list always
    // answers the text now searched.
    int m_generation = 0;
};

} // namespace orvo
