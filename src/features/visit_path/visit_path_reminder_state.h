#pragma once

#include "domain/json/json.h"
#include "domain/values/optional.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace orvo {

// The clock-out reminder: set at `timestamp` (seconds since the epoch) for `duration`
// minutes, or due at `snoozeTimestamp` once snoozed.
struct VisitPathReminderState {
    std::int64_t timestamp = 0;
    std::int64_t duration = 0;
    bool isActive = false;
    std::optional<std::int64_t> snoozeTimestamp;

    bool operator==(const VisitPathReminderState&) const = default;

    VisitPathReminderState
    copyWith(std::optional<std::int64_t> newTimestamp = std::nullopt,
             std::optional<std::int64_t> newDuration = std::nullopt,
             std::optional<bool> newIsActive = std::nullopt,
             std::optional<Optional<std::int64_t>> newSnoozeTimestamp = std::nullopt) const {
        return VisitPathReminderState{newTimestamp.value_or(timestamp), newDuration.value_or(duration),
                                      newIsActive.value_or(isActive),
                                      Optional<std::int64_t>::apply(newSnoozeTimestamp, snoozeTimestamp)};
    }

    // {"timestamp", "duration", "isActive", "snoozeTimestamp"}; the snooze time null when absent.
    Json toJson() const;
    QString toJsonText() const;
    // Requires the four keys with their types (integer, integer, boolean, integer or
    // null); throws JsonReadError otherwise.
    static VisitPathReminderState fromJsonText(const QString& text);
};

} // namespace orvo
