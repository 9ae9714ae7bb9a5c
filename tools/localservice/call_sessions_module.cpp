#include "call_sessions_module.h"

namespace orvo::localservice {

namespace {

const QString kPrefix = QStringLiteral("/rtc_session/");

} // namespace

std::optional<RestReply> CallSessionsModule::handle(const RestCall& call) {
    if (!call.path.startsWith(kPrefix) || !call.orvoId) {
        return std::nullopt;
    }
    const QString action = call.path.mid(kPrefix.size());
    if (action == QLatin1String("index") && call.method == QLatin1String("GET")) {
        const auto found = m_history.find(*call.orvoId);
        const Json data = found == m_history.end() ? Json::array() : found->second;
        return RestReply(200, Json{{"data", data},
                                   {"page", 1},
                                   {"per_page", static_cast<int>(data.size())},
                                   {"total_pages", 1}});
    }
    if (call.method != QLatin1String("POST")) {
        return std::nullopt;
    }
    if (action == QLatin1String("initiate")) {
        if (!call.body.is_object() || !call.body.contains("callees") || !call.body["callees"].is_array() ||
            call.body["callees"].empty()) {
            return errorReply(422, QStringLiteral("callees are required"));
        }
        const QString id = QStringLiteral("session-%1").arg(m_next++);
        m_sessions[id] = *call.orvoId;
        return RestReply(200, Json{{"session_id", toStd(id)},
                                   {"token_id", toStd(QStringLiteral("token-") + id)},
                                   {"room_name", toStd(QStringLiteral("room-") + id)}});
    }
    if (action == QLatin1String("leave") || action == QLatin1String("decline")) {
        if (!isStringField(call.body, "session_id")) {
            return errorReply(422, QStringLiteral("session_id is required"));
        }
        // Invitations come from the change-notification control, so any session is known.
        return RestReply(200, Json::object());
    }
    if (action == QLatin1String("click_to_call")) {
        if (!isStringField(call.body, "callee") || !isStringField(call.body, "caller") ||
            textField(call.body, "callee").isEmpty() || textField(call.body, "caller").isEmpty()) {
            return errorReply(422, QStringLiteral("callee and caller are required"));
        }
        if (m_clickStatus != 200) {
            return RestReply(m_clickStatus, m_clickBody.is_null() ? std::optional<Json>() : m_clickBody);
        }
        return RestReply(200, Json::object());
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
        m_clickBody = parsed.contains("body") ? parsed["body"] : Json();
        return RestReply(200, Json::object());
    }
    return std::nullopt;
}

} // namespace orvo::localservice
