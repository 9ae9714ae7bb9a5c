#pragma once

#include "database/sqlite/sql_value.h"
#include "domain/json/json.h"
#include "domain/media/call_member.h"
#include "domain/media/call_status.h"
#include "domain/media/call_type.h"

#include <QString>

#include <optional>
#include <vector>

namespace orvo {

// One call of the user's call history (a row of `calls`, keyed by the API's id).
struct CallEntity {
    QString id;
    std::optional<QString> type;
    std::optional<CallType> callType;
    std::optional<QString> reason;
    std::optional<QString> failedReason;
    std::optional<QString> initiatedAt;
    std::optional<QString> terminatedAt;
    std::optional<QString> sessionId;
    CallStatus status = CallStatus::incoming;
    std::vector<CallMember> participants;

    bool operator==(const CallEntity&) const = default;

    bool isVideoCall() const { return callType == CallType::video; }
    CallEntity copyWith(CallStatus newStatus) const;
    QString toString() const;

    // One object of the calls list: "id" text, the rest from "attributes". Throws
    // JsonReadError or ArgumentError on an unknown call type or status.
    static CallEntity fromApiMap(const Json& map);
    static CallEntity fromDbMap(const SqlRow& row);
    ColumnValues toDbMap() const;
};

} // namespace orvo
