#pragma once

#include "domain/json/json.h"

#include <QString>

#include <optional>

namespace orvo {

// The last text copied inside the application, kept in the local
// preferences as JSON text.
struct AppClipboardData {
    QString text;
    bool isSharable = true;

    bool operator==(const AppClipboardData&) const = default;

    // Both keys are required.
    static AppClipboardData fromMap(const Json& map);
    // {"text", "isSharable"}
    Json toMap() const;
    // An absent text gives no record; a text that is not such a map fails.
    static std::optional<AppClipboardData> fromJson(const std::optional<QString>& stored);
    QString toJson() const;
};

} // namespace orvo
