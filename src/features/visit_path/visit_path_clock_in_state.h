#pragma once

#include "domain/values/optional.h"

#include <QDateTime>

#include <chrono>
#include <optional>

namespace orvo {

// What the timer displays show while clocked in.
struct VisitPathClockInState {
    using Duration = std::chrono::milliseconds;

    bool clockedIn = false;
    Duration clockInDuration{0};
    std::optional<QDateTime> clockInAt;
    bool visitingActive = false;
    Duration visitingDuration{0};
    std::optional<QDateTime> visitingStartedAt;

    bool operator==(const VisitPathClockInState&) const = default;

    // The flags and the clock-in time change only through the holder's timer calls; a
    // cleared duration is zero.
    VisitPathClockInState
    copyWith(std::optional<Optional<Duration>> newClockInDuration = std::nullopt,
             std::optional<Optional<Duration>> newVisitingDuration = std::nullopt,
             std::optional<Optional<QDateTime>> newVisitingStartedAt = std::nullopt) const {
        VisitPathClockInState next = *this;
        next.clockInDuration =
            Optional<Duration>::apply(newClockInDuration, clockInDuration).value_or(Duration{0});
        next.visitingDuration =
            Optional<Duration>::apply(newVisitingDuration, visitingDuration).value_or(Duration{0});
        next.visitingStartedAt = Optional<QDateTime>::apply(newVisitingStartedAt, visitingStartedAt);
        return next;
    }
};

} // namespace orvo
