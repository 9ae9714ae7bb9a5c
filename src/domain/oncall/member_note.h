#pragma once

#include "domain/json/json.h"

#include <QString>

namespace orvo {

// A note that an on-call group attaches to one member.
struct MemberNote {
    qint64 memberId = 0;
    QString note;

    bool operator==(const MemberNote&) const = default;

    // Flat "orvo_id", or "member_orvo_id" under "attributes"; "note".
    static MemberNote fromMap(const Json& map);
    // {"orvo_id", "note"}
    Json toMap() const;
    QString toJson() const;
};

} // namespace orvo
