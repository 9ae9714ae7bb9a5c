#pragma once

#include "database/entities/invitation_entity.h"
#include "domain/contacts/change_invitation_action.h"
#include "foundation/async/task.h"
#include "foundation/auth/sensitive_cubit.h"
#include "foundation/debounce/debounce_cubit_mixin.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace orvo {

class ChangeNotificationListener;
class CNEventInvitationRequest;
class CNEventInvitationResponse;

// The signed-in user's invitations, newest first after a load, and their pending counts.
struct InvitationsState {
    std::vector<InvitationEntity> invitations;

    bool operator==(const InvitationsState&) const = default;

    int pendingSentAmount() const { return countPending(true); }
    int pendingReceivedAmount() const { return countPending(false); }
    int pendingTotalAmount() const { return pendingSentAmount() + pendingReceivedAmount(); }

private:
    int countPending(bool sent) const {
        int count = 0;
        for (const InvitationEntity& invitation : invitations) {
            count +=
                invitation.status == InvitationStatus::pending && invitation.invitation_sent == sent ? 1 : 0;
        }
        return count;
    }
};

// Keeps the invitations the user sent and received: loads them (the stored copy when
// offline), keeps the stored copy in step, sends new ones and acts on them, and applies
// the server's invitation notifications at once. Application-wide; back to empty on
// sign-out. Interface thread only.
class InvitationsCubit : public SensitiveCubit<InvitationsState>, public DebounceCubitMixin {
public:
    static constexpr std::chrono::milliseconds kReloadDelay{1000};

    InvitationsCubit();
    ~InvitationsCubit() override;

    Task<> load();
    // Failures reach the caller; a success reloads the list a second later.
    Task<> sendInvitation(QString email, QString firstName, QString lastName, QString message,
                          QString mobile);
    Task<> acceptInvitation(InvitationEntity invitation);
    Task<> declineInvitation(InvitationEntity invitation);
    Task<> cancelInvitation(InvitationEntity invitation);
    Task<> remindInvitation(InvitationEntity invitation);

    UnscopedTask<> close() override;

protected:
    void onSignIn(const AuthorizationSignInEvent& event) override;
    void onInvitationRequest(const CNEventInvitationRequest& event);
    void onInvitationResponse(const CNEventInvitationResponse& event);

private:
    Task<> act(InvitationEntity invitation, ChangeInvitationAction action);
    void scheduleReload();
    // Numbers the loads: only the newest one's answer is shown.
    std::uint64_t m_loads = 0;
    // The entry with the token, or -1.
    int indexOfToken(const std::optional<QString>& token) const;
    // Follows the change notifications from the construction to the close.
    std::unique_ptr<ChangeNotificationListener> m_changeNotifications;
};

} // namespace orvo
