#pragma once

namespace orvo {

// What a user does with an invitation; the wire names are the API's (toName in
// api/apis/invitations_api.h).
enum class ChangeInvitationAction { accept, cancel, deny, remind };

} // namespace orvo
