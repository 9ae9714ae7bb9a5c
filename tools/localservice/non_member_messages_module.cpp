/*
 * Checks a message request and answers it with a fixed success reply; nothing is sent or stored
 * here, and a call with another method or path is passed on with nullopt.
 */
#include "non_member_messages_module.h"

namespace orvo::localservice {

std::optional<RestReply> NonMemberMessagesModule::handle(const RestCall& call) {
    if (call.method != QLatin1String("POST") ||
        call.path != QLatin1String("/send_message_to_non_orvo_user")) {
        return std::nullopt;
    }
    const Json& body = call.body;
    if (!body.is_object() || !isStringField(body, "body")) {
        return errorReply(422, QStringLiteral("A message needs a body"));
    }
    const auto given = [&](const char* key) {
        return body.contains(key) && body[key].is_string() && !body[key].get<std::string>().empty();
    };
    const auto absent = [&](const char* key) { return !body.contains(key) || body[key].is_null(); };
    // An empty string is neither given nor absent: {"email": "", "mobile": "+1"} fails both tests
    // and gets the 422.
    const bool byEmail = given("email") && absent("mobile");
    const bool byText = given("mobile") && absent("email");
    if (!byEmail && !byText) {
        return errorReply(422, QStringLiteral("Exactly one of email and mobile is needed"));
    }
    return RestReply{200, Json{{"message", "Message sent"}}};
}

} // namespace orvo::localservice
