/*
 * Turns a clock-out reminder into JSON text and back. The reader accepts what the writer produces:
 * all four keys are present, and a reminder that was not snoozed carries an explicit null instead
 * of leaving the key out.
 */
#include "features/visit_path/visit_path_reminder_state.h"

namespace orvo {

Json VisitPathReminderState::toJson() const {
    Json map = Json::object();
    map["timestamp"] = timestamp;
    map["duration"] = duration;
    map["isActive"] = isActive;
    map["snoozeTimestamp"] = snoozeTimestamp ? Json(*snoozeTimestamp) : Json(nullptr);
    return map;
}

QString VisitPathReminderState::toJsonText() const {
    return json::dump(toJson());
}

VisitPathReminderState VisitPathReminderState::fromJsonText(const QString& text) {
    const Json map = json::parse(text);
    json::requireObjectValue(map, "visitPathReminder");
    // Tested apart from the read below, so that a missing key is an error while a null one passes.
    if (!map.contains("snoozeTimestamp")) {
        throw JsonReadError(QStringLiteral("snoozeTimestamp"), QStringLiteral("is missing"));
    }
    VisitPathReminderState state;
    state.timestamp = json::requireInt(map, "timestamp");
    state.duration = json::requireInt(map, "duration");
    state.isActive = json::requireBool(map, "isActive");
    state.snoozeTimestamp = json::optionalInt(map, "snoozeTimestamp");
    return state;
}

} // namespace orvo
