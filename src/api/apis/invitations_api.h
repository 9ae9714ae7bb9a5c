#pragma once

#include "domain/contacts/change_invitation_action.h"
#include "domain/json/json.h"
#include "foundation/async/task.h"

#include <QList>
#include <QString>

#include <optional>

namespace orvo {

enum class InvitationType { individual, member, non_member };
QString toWire(InvitationType type);
QString toString(InvitationType type); // "InvitationType.individual"

enum class InvitationReason { reasonNew, message };
QString toWire(InvitationReason reason); // "new", "message"
QString toString(InvitationReason reason);

struct InvitationRequest {
    InvitationType invitationType = InvitationType::individual;
    InvitationReason invitationReason = InvitationReason::reasonNew;
    std::optional<QString> firstName;
    std::optional<QString> middleName;
    std::optional<QString> lastName;
    std::optional<QString> message;
    std::optional<QString> email;
    std::optional<QString> mobile;
    std::optional<bool> notifyRecipient;

    // Every key, null when not set, in the wire order.
    Json toMap() const;
};

// Holds nothing; reading checks the reply's keys.
struct InvitationResponse {
    static InvitationResponse fromMap(const Json& map);
};

QString toName(ChangeInvitationAction action);
QString toString(ChangeInvitationAction action); // "ChangeInvitationAction.accept"

struct ChangeInvitationRequest {
    qint64 orvoId = 0;
    QString confirmationToken; // masked in the request log
    ChangeInvitationAction action = ChangeInvitationAction::accept;

    Json toMap() const;
};

// Invitations, through the process-wide client (NetworkingException without it).
class InvitationsAPI {
public:
    // POST "/invitations".
    static Task<InvitationResponse> createInvitation(InvitationRequest request);
    // GET "/invitations": the invitation maps of "data" (the stores read them).
    static Task<QList<Json>> getInvitations();
    // POST "/invitations/actions".
    static Task<> changeInvitation(ChangeInvitationRequest request);
};

} // namespace orvo
