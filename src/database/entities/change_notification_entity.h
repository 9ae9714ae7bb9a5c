#pragma once

#include "database/sqlite/sql_value.h"
#include "domain/json/json.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace orvo {

// One queued server change notification (a row of `change_notifications`). Rows
// with the same orvo id, subject and uniqueness id replace each other; a null
// orvo id never matches another row.
struct ChangeNotificationEntity {
    std::optional<std::int64_t> id;
    QString callId;
    QString uniquenessId;
    QString subject;
    std::optional<std::int64_t> orvoId;
    Json data = Json::object();
    bool hasPayload = false;
    bool preferentialProcessing = false;

    bool operator==(const ChangeNotificationEntity&) const = default;

    ChangeNotificationEntity copyWith(std::optional<std::int64_t> newId) const;

    // Throws SqlRowReadError on a wrong column and JsonReadError when `data` is not
    // the JSON text of an object.
    static ChangeNotificationEntity fromDbMap(const SqlRow& row);
    ColumnValues toDbMap() const;
};

} // namespace orvo
