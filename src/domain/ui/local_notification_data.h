#pragma once

#include "domain/json/json.h"

#include <QString>

#include <optional>

namespace orvo {

// The data of a desktop or scheduled local notification.
struct LocalNotificationData {
    std::optional<qint64> taskId;
    std::optional<qint64> duration; // a repeating reminder's interval in seconds
    QString title;
    std::optional<QString> body;
    std::optional<QString> sound;      // sound asset name
    std::optional<double> soundVolume; // 0 to 1
    std::optional<QString> threadId;   // grouping id
    std::optional<QString> payload;    // JSON text handed back on a click

    bool operator==(const LocalNotificationData&) const = default;

    // "title" is required.
    static LocalNotificationData fromMap(const Json& map);
    // All keys in order; absent values are null.
    Json toMap() const;
    // Replaces the notification id, payload and sound when given.
    LocalNotificationData copyWith(std::optional<qint64> taskId = std::nullopt,
                                   std::optional<QString> payload = std::nullopt,
                                   std::optional<QString> sound = std::nullopt) const;
};

} // namespace orvo
