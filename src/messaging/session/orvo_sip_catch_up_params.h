#pragma once

#include <optional>

namespace orvo {

// What the next catch-up does: load everything again (X-empty-db) and/or sync
// the conversation statuses.
struct OrvoSipCatchUpParams {
    bool freshDataLoad = false;
    bool syncConversationStatuses = false;

    bool operator==(const OrvoSipCatchUpParams&) const = default;

    OrvoSipCatchUpParams copyWith(std::optional<bool> fresh = std::nullopt,
                                  std::optional<bool> sync = std::nullopt) const {
        return {fresh.value_or(freshDataLoad), sync.value_or(syncConversationStatuses)};
    }
};

} // namespace orvo
