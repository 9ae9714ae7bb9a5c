/*
 * Holds one snapshot of clock-ins and visits as a plain value. A change goes through copyWith,
 * which builds a new snapshot from the old one and the given fields and leaves the old one
 * untouched.
 */
#pragma once

#include "database/entities/visit_path_entities.h"
#include "domain/values/optional.h"
#include "domain/values/state_status.h"

#include <QDateTime>

#include <optional>
#include <vector>

namespace orvo {

// Clock-ins and visits of the signed-in user as the visit-path screens show them.
struct VisitPathState {
    StateStatus status = StateStatus::initial;
    std::vector<ClockInEntity> history; // the closed clock-ins
    std::optional<ClockInEntity> clockIn;
    std::optional<VisitEntity> visiting;
    std::vector<VisitEntity> visitLogs;
    // When a background location update last caused a tracker event.
    std::optional<QDateTime> lastGeoUpdateTime;

    bool operator==(const VisitPathState&) const = default;

    // The status has no default, so each copy must state it. The single values are wrapped twice
    // to tell "leave as it is" (outer optional absent) from "set to nothing" (an empty Optional
    // given).
    VisitPathState copyWith(StateStatus newStatus,
                            std::optional<std::vector<ClockInEntity>> newHistory = std::nullopt,
                            std::optional<Optional<ClockInEntity>> newClockIn = std::nullopt,
                            std::optional<Optional<VisitEntity>> newVisiting = std::nullopt,
                            std::optional<std::vector<VisitEntity>> newVisitLogs = std::nullopt,
                            std::optional<Optional<QDateTime>> newLastGeoUpdateTime = std::nullopt) const {
        VisitPathState next;
        next.status = newStatus;
        // An empty list still counts as given: passing one clears the history, while nullopt keeps
        // it.
        next.history = newHistory ? std::move(*newHistory) : history;
        next.clockIn = Optional<ClockInEntity>::apply(newClockIn, clockIn);
        next.visiting = Optional<VisitEntity>::apply(newVisiting, visiting);
        next.visitLogs = newVisitLogs ? std::move(*newVisitLogs) : visitLogs;
        next.lastGeoUpdateTime = Optional<QDateTime>::apply(newLastGeoUpdateTime, lastGeoUpdateTime);
        return next;
    }
};

} // namespace orvo
