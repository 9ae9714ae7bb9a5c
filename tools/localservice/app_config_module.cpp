/*
 * Lets a test decide, user by user, what the app configuration endpoint answers. The control call
 * fills or clears a map keyed by user id, and the open endpoint looks the id from the request body
 * up in it. Whatever finds no entry is passed on as an empty optional.
 */
#include "app_config_module.h"

namespace orvo::localservice {

std::optional<RestReply> AppConfigModule::handle(const RestCall& call) {
    (void)call; // the endpoint is an open one
    return std::nullopt;
}

std::optional<RestReply> AppConfigModule::handleOpen(const RestCall& call) {
    // The body must be known to be an object before its key is read. A request that does not fit
    // is passed on, not refused.
    if (call.method != QLatin1String("POST") || call.path != QLatin1String("/ami_orvo_user") ||
        !call.body.is_object() || !call.body.contains("orvo_id") ||
        !call.body["orvo_id"].is_number_integer()) {
        return std::nullopt;
    }
    const auto answer = m_answers.find(call.body["orvo_id"].get<qint64>());
    if (answer == m_answers.end()) {
        return std::nullopt;
    }
    return RestReply(200, answer->second);
}

std::optional<RestReply> AppConfigModule::control(const QString& method, const QString& path,
                                                  const QByteArray& body) {
    if (path != QLatin1String("/__test/app_config")) {
        return std::nullopt;
    }
    if (method != QLatin1String("POST")) {
        return errorReply(405, QStringLiteral("Method not allowed"));
    }
    // With exceptions turned off, broken JSON gives a discarded value, which is not an object and
    // so ends in the 400 below.
    const Json settings = Json::parse(body.constBegin(), body.constEnd(), nullptr, false);
    if (!settings.is_object() || !settings.contains("orvo_id") || !settings["orvo_id"].is_number_integer() ||
        !settings.contains("config") || !(settings["config"].is_object() || settings["config"].is_null())) {
        return errorReply(400, QStringLiteral("Expected {\"orvo_id\": number, \"config\": object or null}"));
    }
    const qint64 orvoId = settings["orvo_id"].get<qint64>();
    if (settings["config"].is_null()) {
        m_answers.erase(orvoId);
    } else {
        m_answers[orvoId] = settings["config"];
    }
    return RestReply(200, Json::object());
}

} // namespace orvo::localservice
