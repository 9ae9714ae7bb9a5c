#pragma once

#include "database/sqlite/sql_value.h"
#include "domain/json/json.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace orvo {

// A saved message text (a row of `quick_messages`, keyed by uuid).
struct QuickMessageEntity {
    std::int64_t id = 0;
    QString uuid;
    QString message;
    std::optional<QString> category;

    // One item of the server's list: its "attributes" hold uuid, message, category
    // and id. Throws JsonReadError on a missing or wrong-typed key.
    static QuickMessageEntity fromApiMap(const Json& item);
    static QuickMessageEntity fromDbMap(const SqlRow& row);
    ColumnValues toDbMap() const;
};

} // namespace orvo
