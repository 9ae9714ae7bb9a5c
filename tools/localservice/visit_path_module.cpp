/*
 * Answers the visit endpoints from memory: requests are checked strictly, recorded, and answered
 * from what the test controls seeded. handle routes POSTs to three endpoints and yields nullopt
 * for the rest, which keeps "not served here" apart from an error reply. control reads the records
 * back, clears them, or sets the state text and the per-user schedules that the endpoints answer
 * with. Completing a visit also edits the seeded schedules, so a later listing shows it.
 */
#include "visit_path_module.h"

#include <set>

namespace orvo::localservice {
namespace {

// Applies to the events and the completions separately, so each list can reach this size.
constexpr std::size_t kKeptEntries = 10000;

// The flags travel as the words "on" and "off"; a JSON true or false is refused.
bool isOnOff(const Json& value) {
    return value.is_string() && (value == "on" || value == "off");
}

// A sample the client may send: the keys it knows, each of its type; absent keys allowed.
bool isSample(const Json& sample) {
    static const std::set<std::string> events{"clock-in", "clock-out",   "start-visit", "end-visit",
                                              "periodic", "distress-on", "distress-off"};
    if (!sample.is_object()) {
        return false;
    }
    // One bad value refuses the sample. An empty object has nothing to refuse and passes.
    for (const auto& [key, value] : sample.items()) {
        if (key == "timestamp") {
            // Integers only: 1700000000 passes, while 1700000000.5 or the same digits as text do
            // not.
            if (!value.is_number_integer()) {
                return false;
            }
        } else if (key == "event") {
            // The type test comes first because get<std::string>() throws on a value that is not
            // text.
            if (!value.is_string() || !events.count(value.get<std::string>())) {
                return false;
            }
        } else if (key == "distressed" || key == "gps") {
            if (!isOnOff(value)) {
                return false;
            }
        } else if (key == "user_state" || key == "visit_type" || key == "local_time") {
            if (!value.is_string()) {
                return false;
            }
        } else if (key == "geoloc") {
            // The contains tests must precede the lookups, since a const Json may not be indexed
            // by a missing key. The size test then refuses extras: {"lat": 1, "long": 2, "alt": 3}
            // fails.
            if (!value.is_object() || !value.contains("lat") || !value.contains("long") ||
                !value["lat"].is_number() || !value["long"].is_number() || value.size() != 2) {
                return false;
            }
        } else {
            // A key not named above fails the sample and with it the whole request, so a new
            // client field has to be added here first.
            return false;
        }
    }
    return true;
}

// The key itself is required: an explicit null passes, a body that leaves the key out does not.
bool isTextOrNull(const Json& body, const char* key) {
    return body.contains(key) && (body[key].is_string() || body[key].is_null());
}

// Appends the entry and, once over the limit, drops the oldest one. Adding one entry at a time is
// what keeps a single erase enough.
void keep(std::vector<Json>& list, Json entry) {
    list.push_back(std::move(entry));
    if (list.size() > kKeptEntries) {
        list.erase(list.begin());
    }
}

} // namespace

std::optional<RestReply> VisitPathModule::handle(const RestCall& call) {
    if (call.method != QLatin1String("POST")) {
        return std::nullopt;
    }
    if (call.path == QLatin1String("/update_tracker")) {
        return updateTracker(call);
    }
    if (call.path == QLatin1String("/complete_visit")) {
        return completeVisit(call);
    }
    if (call.path == QLatin1String("/get_visit_schedules")) {
        if (!call.orvoId) {
            return errorReply(401, QStringLiteral("Unauthorized"));
        }
        const auto seeded = m_schedules.find(*call.orvoId);
        if (seeded != m_schedules.end() && seeded->second.is_null()) {
            return RestReply(200, Json::object()); // seeded as null: an answer without a list
        }
        // A user who was never seeded still gets "data", as an empty list; only a null seed leaves
        // the key out.
        return RestReply(200, Json{{"data", seeded == m_schedules.end() ? Json::array() : seeded->second}});
    }
    return std::nullopt;
}

std::optional<RestReply> VisitPathModule::updateTracker(const RestCall& call) {
    if (!call.orvoId) {
        return errorReply(401, QStringLiteral("Unauthorized"));
    }
    const Json& body = call.body;
    if (!body.is_object() || !body.contains("track_stream") || !body["track_stream"].is_array()) {
        return errorReply(422, QStringLiteral("track_stream must be a list"));
    }
    // All samples are checked before the first is kept, so a request whose third sample is bad
    // leaves no trace of the first two.
    for (const Json& sample : body["track_stream"]) {
        if (!isSample(sample)) {
            return errorReply(422, QStringLiteral("Invalid track_stream sample"));
        }
    }
    for (const Json& sample : body["track_stream"]) {
        keep(m_events, Json{{"orvo_id", *call.orvoId}, {"sample", sample}});
    }
    // The answer does not follow the samples: a "clock-out" event leaves it unchanged, and only
    // the control sets it.
    return RestReply(200, Json{{"new_state", m_newState}});
}

std::optional<RestReply> VisitPathModule::completeVisit(const RestCall& call) {
    if (!call.orvoId) {
        return errorReply(401, QStringLiteral("Unauthorized"));
    }
    static const std::set<std::string> relationships{"family_member",      "legal_guardian", "self",
                                                     "representative",     "blind",          "impaired",
                                                     "other_relationship", "unable_to_sign"};
    const Json& body = call.body;
    // The order matters: each test relies on the ones before it, from the body being an object to
    // a key being present and of the right type.
    const bool valid =
        body.is_object() && body.contains("id") && body["id"].is_number_integer() &&
        body.contains("signed_at") && body["signed_at"].is_number_integer() &&
        body.contains("signed_location") && body["signed_location"].is_object() &&
        body.contains("signatory_relationship_to_service_recipient") &&
        body["signatory_relationship_to_service_recipient"].is_string() &&
        relationships.count(body["signatory_relationship_to_service_recipient"].get<std::string>()) &&
        isTextOrNull(body, "signatory_signature") && isTextOrNull(body, "care_giver_signature");
    if (!valid) {
        return errorReply(422, QStringLiteral("Invalid visit completion"));
    }
    // Recorded whether or not a seeded schedule has this id.
    keep(m_completions, Json{{"orvo_id", *call.orvoId}, {"body", body}});
    // The completed schedule reads as completed from now on, only in this user's own list.
    const auto seeded = m_schedules.find(*call.orvoId);
    // A null seed or no seed has no list to mark, and the completion still succeeds.
    if (seeded != m_schedules.end() && seeded->second.is_array()) {
        // The loop runs on after a match, so duplicates of one id are all marked; entries that are
        // not objects or lack an id are passed over.
        for (Json& schedule : seeded->second) {
            if (schedule.is_object() && schedule.contains("id") && schedule["id"] == body["id"]) {
                schedule["completed"] = true;
            }
        }
    }
    return RestReply(200, Json::object());
}

std::optional<RestReply> VisitPathModule::control(const QString& method, const QString& path,
                                                  const QByteArray& body) {
    if (path == QLatin1String("/__test/visit_path/events") && method == QLatin1String("GET")) {
        return RestReply(200, Json{{"events", m_events}});
    }
    if (path == QLatin1String("/__test/visit_path/completions") && method == QLatin1String("GET")) {
        return RestReply(200, Json{{"completions", m_completions}});
    }
    if (path != QLatin1String("/__test/visit_path")) {
        return std::nullopt;
    }
    // Only the two record lists are emptied; the configured state and the seeded schedules stay in
    // force.
    if (method == QLatin1String("DELETE")) {
        m_events.clear();
        m_completions.clear();
        return RestReply(200, Json::object());
    }
    if (method != QLatin1String("POST")) {
        return errorReply(405, QStringLiteral("Method not allowed"));
    }
    // With exceptions off, malformed text parses to a discarded value, which is no object and so
    // ends in the 400 below.
    const Json settings = Json::parse(body.constBegin(), body.constEnd(), nullptr, false);
    // Everything is checked before anything is applied. An "orvo_id" alone is accepted and changes
    // nothing.
    const bool valid = settings.is_object() &&
                       (!settings.contains("new_state") || settings["new_state"].is_string()) &&
                       (!settings.contains("schedules") ||
                        ((settings["schedules"].is_array() || settings["schedules"].is_null()) &&
                         settings.contains("orvo_id") && settings["orvo_id"].is_number_integer()));
    if (!valid) {
        return errorReply(
            400, QStringLiteral(
                     "Expected {\"new_state\": text, \"orvo_id\": number, \"schedules\": list or null}"));
    }
    if (settings.contains("new_state")) {
        m_newState = settings["new_state"].get<std::string>();
    }
    if (settings.contains("schedules")) {
        // Replaces the user's whole list, including any "completed" marks set since; a null is
        // stored as such and selects the answer without a list.
        m_schedules[settings["orvo_id"].get<qint64>()] = settings["schedules"];
    }
    return RestReply(200, Json::object());
}

} // namespace orvo::localservice
