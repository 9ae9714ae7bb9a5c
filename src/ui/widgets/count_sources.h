#pragma once

#include "foundation/async/broadcast.h"

namespace orvo {

// The counts the kit's popups and count builders show, as streams the
// application feeds from the state holders of later layers (the kit cannot see
// them). Each is a replaying broadcast: a view shows the latest value at once.

// Pending received and pending sent invitations (the invitations holder's state).
struct InvitationCounts {
    int pendingReceivedAmount = 0;
    int pendingSentAmount = 0;
    int total() const { return pendingReceivedAmount + pendingSentAmount; }
    bool operator==(const InvitationCounts&) const = default;
};
using InvitationsCountSource = ReplayBroadcast<InvitationCounts>;

// The urgent messages not yet acknowledged (the size of the urgent list).
using UrgentMessagesCountSource = ReplayBroadcast<int>;

// Files being uploaded to the cloud store and files waiting for upload.
struct CloudUploadCounts {
    int uploading = 0;
    int waiting = 0;
    bool operator==(const CloudUploadCounts&) const = default;
};
using CloudUploadsSource = ReplayBroadcast<CloudUploadCounts>;

} // namespace orvo
