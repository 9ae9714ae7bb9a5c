/*
 * Builds the signed-in user's profile from the API's map and writes it back as a map or JSON text.
 * Reading goes field by field: a missing required value throws and no user is returned, while
 * optional values stay unset. Ids pass through two helpers that accept numbers or text.
 */
#include "domain/contacts/orvo_user.h"

#include "domain/contacts/id_text.h"

namespace orvo {
namespace {

// The server sends some ids as numbers and some as their text.
qint64 requireIdOfAnyForm(const Json& map, std::string_view key) {
    // The value is turned into text first, so 12 and "12" take the same path and both give 12.
    // 12.5 or true becomes a text that is not an integer and throws.
    const Json& value = json::require(map, key);
    if (const auto id = id_text::parse(id_text::textOf(value))) {
        return *id;
    }
    throw JsonReadError(
        QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())),
        QStringLiteral("expected an id number or its text, found %1").arg(json::kindOf(value)));
}

// Unlike the required form, this never rejects a present value for its content: "abc" or a JSON
// null, whose text is "null", simply gives nullopt.
std::optional<qint64> optionalIdOfAnyForm(const Json& map, std::string_view key) {
    if (!json::has(map, key)) {
        return std::nullopt;
    }
    return id_text::parse(id_text::textOf(map.at(key)));
}

} // namespace

OrvoUser OrvoUser::fromMap(const Json& map) {
    json::requireObjectValue(map, "user");
    OrvoUser user;
    user.orvoId = requireIdOfAnyForm(map, "orvo_id");
    user.chatUserId = optionalIdOfAnyForm(map, "chat_user_id");
    user.email = json::requireString(map, "email");
    user.firstName = json::requireString(map, "first_name");
    user.middleName = json::optionalString(map, "middle_name");
    user.lastName = json::requireString(map, "last_name");
    user.displayName = json::optionalString(map, "display_name");
    user.title = json::requireString(map, "title");
    user.mobileNumber = json::optionalString(map, "mobile_number");
    user.status = json::optionalString(map, "status");
    user.organization = json::optionalString(map, "organization_name");
    user.isSetupCompleted = json::optionalBool(map, "is_setup_completed");
    if (const Json* avatar = json::optionalObject(map, "avatar")) {
        // A present avatar must itself be valid: one without "url" throws, and the whole user
        // fails to read.
        user.avatar = Avatar::fromMap(*avatar);
    }
    user.password = json::optionalString(map, "password");
    // An absent or unknown presence doesn't fail the read; both give offline.
    user.presenceStatus = presenceStatusFrom(json::optionalString(map, "presence_status"));
    user.presenceMessage = json::optionalString(map, "presence_message");
    // The server sends the forwarding id as text; this record's own map writes it as a
    // number, which must read back too.
    if (json::has(map, "forwarding_orvo_id") && map.at("forwarding_orvo_id").is_number_integer()) {
        user.forwardingOrvoId = json::requireInt(map, "forwarding_orvo_id");
    } else if (const auto forwarding = json::optionalString(map, "forwarding_orvo_id")) {
        // A text that is not a number leaves the forwarding id unset instead of throwing.
        user.forwardingOrvoId = id_text::parse(*forwarding);
    }
    user.xhash = json::optionalString(map, "xhash");
    return user;
}

Json OrvoUser::toMap() const {
    Json map = Json::object();
    map["orvo_id"] = orvoId;
    // An unset number, flag or avatar is written as an explicit null, so its key is still in the
    // map. Both branches are wrapped in Json to give the conditional one type.
    map["chat_user_id"] = chatUserId ? Json(*chatUserId) : Json(nullptr);
    map["email"] = json::str(email);
    map["first_name"] = json::str(firstName);
    map["middle_name"] = json::str(middleName);
    map["last_name"] = json::str(lastName);
    map["display_name"] = json::str(displayName);
    map["title"] = json::str(title);
    map["mobile_number"] = json::str(mobileNumber);
    map["status"] = json::str(status);
    // fromMap reads "organization_name", not this key, so the organization doesn't survive a trip
    // through this map.
    map["organization"] = json::str(organization);
    map["is_setup_completed"] = isSetupCompleted ? Json(*isSetupCompleted) : Json(nullptr);
    map["avatar"] = avatar ? avatar->toMap() : Json(nullptr);
    map["password"] = json::str(password);
    map["presence_status"] = json::str(toName(presenceStatus));
    map["presence_message"] = json::str(presenceMessage);
    // Written as an integer, which is why fromMap checks for an integer before it asks for a
    // string.
    map["forwarding_orvo_id"] = forwardingOrvoId ? Json(*forwardingOrvoId) : Json(nullptr);
    map["xhash"] = json::str(xhash);
    return map;
}

QString OrvoUser::toJson() const {
    return json::dump(toMap());
}

} // namespace orvo
