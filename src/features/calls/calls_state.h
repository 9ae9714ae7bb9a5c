#pragma once

#include "database/entities/call_entity.h"
#include "domain/values/state_status.h"

#include <optional>
#include <vector>

namespace orvo {

// The signed-in user's call history, each call carrying the status seen from that user.
struct CallsState {
    StateStatus status = StateStatus::initial;
    std::vector<CallEntity> calls;
    std::vector<CallEntity> missedCalls;

    bool operator==(const CallsState&) const = default;

    // An absent list keeps the current one.
    CallsState copyWith(StateStatus newStatus, std::optional<std::vector<CallEntity>> newCalls = std::nullopt,
                        std::optional<std::vector<CallEntity>> newMissed = std::nullopt) const {
        CallsState next = *this;
        next.status = newStatus;
        if (newCalls) {
            next.calls = std::move(*newCalls);
        }
        if (newMissed) {
            next.missedCalls = std::move(*newMissed);
        }
        return next;
    }
};

} // namespace orvo
