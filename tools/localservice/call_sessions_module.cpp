/*
 * Answers call history and click-to-call requests from values that tests have set, and passes on
 * everything else. The control calls store a history per user and one forced click-to-call answer
 * shared by all users; handle reads both. An empty optional means that this module has no answer,
 * so the request is left to others.
 */
#include "call_sessions_module.h"

namespace orvo::localservice {

namespace {

const QString kPrefix = QStringLiteral("/rtc_session/");

} // namespace

// Only what the tests set answers here: a seeded call history and a forced click-to-call
// reply. Everything else of /rtc_session/ is the room relay's (RtcModule).
std::optional<RestReply> CallSessionsModule::handle(const RestCall& call) {
    if (!call.path.startsWith(kPrefix) || !call.orvoId) {
        return std::nullopt;
    }
    // What follows the prefix is the action, so "/rtc_session/index" gives "index".
    const QString action = call.path.mid(kPrefix.size());
    if (action == QLatin1String("index") && call.method == QLatin1String("GET")) {
        const auto found = m_history.find(*call.orvoId);
        if (found == m_history.end()) {
            return std::nullopt;
        }
        const Json data = found->second;
        // The whole history is always one page, whatever page was asked for: three calls give
        // per_page 3 and total_pages 1.
        return RestReply(200, Json{{"data", data},
                                   {"page", 1},
                                   {"per_page", static_cast<int>(data.size())},
                                   {"total_pages", 1}});
    }
    // Status 200 stands for "nothing forced", so a forced body cannot be served together with 200.
    if (action == QLatin1String("click_to_call") && call.method == QLatin1String("POST") &&
        m_clickStatus != 200) {
        // The fields are checked even when an answer is forced, so a malformed request gets 422
        // and not the forced status.
        if (!isStringField(call.body, "callee") || !isStringField(call.body, "caller") ||
            textField(call.body, "callee").isEmpty() || textField(call.body, "caller").isEmpty()) {
            return errorReply(422, QStringLiteral("callee and caller are required"));
        }
        // A null body becomes a reply without any body, not one with the text "null".
        return RestReply(m_clickStatus, m_clickBody.is_null() ? std::optional<Json>() : m_clickBody);
    }
    return std::nullopt;
}

std::optional<RestReply> CallSessionsModule::control(const QString& method, const QString& path,
                                                     const QByteArray& body) {
    if (method != QLatin1String("POST") || !path.startsWith(QLatin1String("/__test/calls/"))) {
        return std::nullopt;
    }
    const Json parsed = Json::parse(body.toStdString(), nullptr, false);
    if (!parsed.is_object()) {
        return errorReply(400, QStringLiteral("a JSON object is required"));
    }
    if (path == QLatin1String("/__test/calls/seed")) {
        if (!parsed.contains("user") || !parsed["user"].is_number_integer() || !parsed.contains("data") ||
            !parsed["data"].is_array()) {
            return errorReply(400, QStringLiteral("user and data are required"));
        }
        m_history[parsed["user"].get<qint64>()] = parsed["data"];
        return RestReply(200, Json::object());
    }
    if (path == QLatin1String("/__test/calls/click_to_call")) {
        if (!parsed.contains("status") || !parsed["status"].is_number_integer()) {
            return errorReply(400, QStringLiteral("status is required"));
        }
        m_clickStatus = parsed["status"].get<int>();
        // A call without a body clears the one set earlier, so it cannot turn up with the new
        // status.
        m_clickBody = parsed.contains("body") ? parsed["body"] : Json();
        return RestReply(200, Json::object());
    }
    return std::nullopt;
}

} // namespace orvo::localservice
