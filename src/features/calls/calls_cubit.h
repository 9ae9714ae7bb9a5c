#pragma once

#include "database/entities/individual_entity.h"
#include "features/calls/calls_state.h"
#include "foundation/async/task.h"
#include "foundation/auth/sensitive_cubit.h"

#include <memory>
#include <optional>
#include <vector>

namespace orvo {

// The calls of the history as `userId` sees them: an incoming call by the user's own
// answer, an outgoing one by the callee's; calls still running or that never rang on
// the other side are left out, and so is a call without both parties.
std::vector<CallEntity> callsSeenBy(const std::vector<CallEntity>& calls, qint64 userId);

// The window's call history: loads on sign-in (the server's list when online, the
// stored one offline), back to empty on sign-out. Interface thread only.
class CallsCubit : public SensitiveCubit<CallsState> {
public:
    CallsCubit();
    ~CallsCubit() override;

    Task<> load();
    // The calls with `contactId` among their participants, loading first when empty.
    Task<std::vector<CallEntity>> getRecentCalls(qint64 contactId);
    // The first participant who is not the signed-in user (a default member when none).
    CallMember getCallMember(const CallEntity& call) const;
    // The stored contact of the other participant: by id, else by phone number.
    Task<std::optional<IndividualEntity>> fetchCallContact(CallEntity call);

    void onError(std::exception_ptr error, const QString& stackTrace = {}) override;

protected:
    void onSignIn(const AuthorizationSignInEvent& event) override;
    void onSignOut() override;

private:
    std::optional<qint64> m_userId;
};

} // namespace orvo
