#pragma once

#include "domain/settings/escalated_call_notify.h"
#include "domain/values/state_status.h"
#include "foundation/async/task.h"
#include "foundation/state/cubit.h"

#include <functional>

namespace orvo {

struct EscalatedCallNotifyState {
    StateStatus status = StateStatus::initial;
    EscalatedCallNotify escalatedCallNotify;
    bool operator==(const EscalatedCallNotifyState&) const = default;
};

// The user's escalated-call notification settings as the server holds them, with the
// last loaded or saved copy kept in the secure store for when there is no connection.
class EscalatedCallNotifyCubit : public Cubit<EscalatedCallNotifyState> {
public:
    struct Api {
        std::function<Task<EscalatedCallNotify>()> get;
        std::function<Task<>(EscalatedCallNotify)> put;
        static Api server();
    };
    explicit EscalatedCallNotifyCubit(Api api = Api::server());

    Task<> load();
    // Sends the record, then keeps its copy; errors reach the caller.
    Task<> update(bool weekdays, bool weekends, bool weeknights, QString number);

private:
    Api m_api;
};

} // namespace orvo
