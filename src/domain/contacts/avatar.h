#pragma once

#include "domain/json/json.h"

#include <QString>

#include <optional>

namespace orvo {

// A picture reference. Map and stored JSON form: {"url", "thumbnail_url"}.
struct Avatar {
    QString url;
    std::optional<QString> thumbnailUrl;

    bool operator==(const Avatar&) const = default;

    // A null map gives no record. "thumbnail_url" is read, else "thumb_url".
    static std::optional<Avatar> fromMap(const Json& map);
    Json toMap() const;
    static std::optional<Avatar> fromJson(const QString& text);
    QString toJson() const;
};

} // namespace orvo
