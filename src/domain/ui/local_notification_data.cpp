/*
 * Converts a local notification between JSON and its struct and makes altered copies. Reading
 * requires the title and leaves the other absent fields unset; writing puts an unset field out as
 * null, so the map has the same keys whatever is filled in.
 */
#include "domain/ui/local_notification_data.h"

namespace orvo {
namespace {

// The test is on presence, not on the number: 0 stays 0 and only an unset value becomes null.
Json optionalNumber(const std::optional<qint64>& value) {
    return value ? Json(*value) : Json(nullptr);
}

} // namespace

LocalNotificationData LocalNotificationData::fromMap(const Json& map) {
    LocalNotificationData data;
    data.taskId = json::optionalInt(map, "taskId");
    data.duration = json::optionalInt(map, "duration");
    data.title = json::requireString(map, "title");
    data.body = json::optionalString(map, "body");
    data.sound = json::optionalString(map, "sound");
    data.soundVolume = json::optionalDouble(map, "soundVolume");
    data.threadId = json::optionalString(map, "threadId");
    data.payload = json::optionalString(map, "payload");
    return data;
}

Json LocalNotificationData::toMap() const {
    Json m = Json::object();
    m["taskId"] = optionalNumber(taskId);
    m["duration"] = optionalNumber(duration);
    m["title"] = json::str(title);
    m["body"] = json::str(body);
    m["sound"] = json::str(sound);
    m["soundVolume"] = soundVolume ? Json(*soundVolume) : Json(nullptr);
    m["threadId"] = json::str(threadId);
    m["payload"] = json::str(payload);
    return m;
}

LocalNotificationData LocalNotificationData::copyWith(std::optional<qint64> newTaskId,
                                                      std::optional<QString> newPayload,
                                                      std::optional<QString> newSound) const {
    LocalNotificationData copy = *this;
    // An argument left out keeps the field, so this method cannot clear one: nullopt for the
    // payload leaves the old payload in place.
    if (newTaskId) {
        copy.taskId = newTaskId;
    }
    if (newPayload) {
        copy.payload = std::move(newPayload);
    }
    if (newSound) {
        copy.sound = std::move(newSound);
    }
    return copy;
}

} // namespace orvo
