/*
 * Holds one immutable-style snapshot of the distress state, replaced through copyWith and compared
 * field by field.
 */
#pragma once

#include "domain/values/state_status.h"

#include <optional>

namespace orvo {

// Distress mode and the last position reported to the visit path.
struct VisitSOSState {
    StateStatus status = StateStatus::initial;
    bool distress = false;
    // Zero is also a real coordinate, so it does not show by itself whether a position was
    // reported.
    double latitude = 0.0;
    double longitude = 0.0;

    bool operator==(const VisitSOSState&) const = default;

    // An omitted argument keeps the current value: passing only newDistress as true leaves the
    // status and both coordinates as they were.
    VisitSOSState copyWith(std::optional<StateStatus> newStatus = std::nullopt,
                           std::optional<bool> newDistress = std::nullopt,
                           std::optional<double> newLatitude = std::nullopt,
                           std::optional<double> newLongitude = std::nullopt) const {
        return VisitSOSState{newStatus.value_or(status), newDistress.value_or(distress),
                             newLatitude.value_or(latitude), newLongitude.value_or(longitude)};
    }
};

} // namespace orvo
