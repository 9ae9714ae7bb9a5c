#pragma once

#include "domain/contacts/contacts_sync_progress.h"
#include "domain/values/state_status.h"

#include <cstdint>
#include <optional>

namespace orvo {

// The contacts directory holder's state: how far the full sync is and whose
// directory it is. The lists themselves are live queries of their own.
struct ContactsState {
    StateStatus status = StateStatus::initial;
    ContactsSyncProgress syncProgress;
    std::optional<std::int64_t> userOrvoId;
    // Every progress event is a new state, even one that repeats the last: the
    // toolbar and the search lists react to each event, not to changed values.
    std::uint64_t progressEvent = 0;

    bool operator==(const ContactsState&) const = default;

    bool isSyncing() const { return !syncProgress.complete; }

    ContactsState copyWith(StateStatus nextStatus,
                           std::optional<ContactsSyncProgress> progress = std::nullopt,
                           std::optional<std::optional<std::int64_t>> orvoId = std::nullopt) const {
        ContactsState next = *this;
        next.status = nextStatus;
        if (progress) {
            next.syncProgress = *progress;
            ++next.progressEvent;
        }
        if (orvoId) {
            next.userOrvoId = *orvoId;
        }
        return next;
    }
};

} // namespace orvo
