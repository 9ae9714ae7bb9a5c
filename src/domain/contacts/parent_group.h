#pragma once

#include "domain/json/json.h"

#include <QString>

#include <optional>

namespace orvo {

// The parent of an organization group. Map and stored JSON keys "orvo_id",
// "acronym" (written only when present), "name".
struct ParentGroup {
    qint64 orvoId = 0;
    std::optional<QString> acronym;
    QString name;

    bool operator==(const ParentGroup&) const = default;

    // A null map gives no record; "orvo_id" may be an integer or its text.
    static std::optional<ParentGroup> fromMap(const Json& map);
    Json toMap() const;
    static std::optional<ParentGroup> fromJson(const QString& text);
    QString toJson() const;
};

} // namespace orvo
