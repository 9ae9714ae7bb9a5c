/*
 * Converts the call-escalation settings between JSON and the struct. Reading unwraps the input
 * through json::resource first, while toMap writes the four keys at the top level without an
 * envelope. The text forms add only parsing and dumping around fromMap and toMap.
 */
#include "domain/settings/escalated_call_notify.h"

namespace orvo {

EscalatedCallNotify EscalatedCallNotify::fromMap(const Json& map) {
    const Json& m = json::resource(map);
    EscalatedCallNotify e;
    e.escalationNumber = json::requireString(m, "escalation_number");
    e.escalateWeekends = json::requireBool(m, "escalate_weekends");
    e.escalateWeeknights = json::requireBool(m, "escalate_weeknights");
    e.escalateWeekdays = json::requireBool(m, "escalate_weekdays");
    return e;
}

Json EscalatedCallNotify::toMap() const {
    Json m = Json::object();
    m["escalation_number"] = json::str(escalationNumber);
    m["escalate_weekends"] = escalateWeekends;
    m["escalate_weeknights"] = escalateWeeknights;
    m["escalate_weekdays"] = escalateWeekdays;
    return m;
}

std::optional<EscalatedCallNotify> EscalatedCallNotify::fromJson(const std::optional<QString>& text) {
    if (!text) {
        return std::nullopt;
    }
    // The parsed JSON lives until this statement ends, long enough for fromMap, which copies the
    // fields into its own record.
    return fromMap(json::parse(*text));
}

QString EscalatedCallNotify::toJson() const {
    return json::dump(toMap());
}

} // namespace orvo
