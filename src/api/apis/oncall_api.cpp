/*
 * Talks to the on-call endpoints and turns their replies into JSON maps or an
 * OnCallUpdatesResponse. Each call takes the shared client, awaits one request and checks the
 * shape of the reply. The checks differ in strictness: the group list falls back to empty, while a
 * single group or an update reply of the wrong shape throws. Known groups go out through
 * OnCallUpdate::toMap, and the answer comes back through OnCallUpdatesResponse::fromMap.
 */
#include "api/apis/oncall_api.h"

#include "api/apis/contacts_api.h"
#include "api/networking/networking.h"

namespace orvo {

Json OnCallUpdate::toMap() const {
    return Json{{"orvo_id", orvoId}, {"last_updated_epoch", lastUpdatedEpoch}};
}

QString OnCallUpdate::toJson() const {
    return json::dump(toMap());
}

OnCallUpdatesResponse OnCallUpdatesResponse::fromMap(const Json& map) {
    OnCallUpdatesResponse response;
    for (const Json& item : json::requireArray(map, "updates")) {
        response.updates.append(json::requireObjectValue(item, "on-call group"));
    }
    for (const Json& id : json::requireArray(map, "unknown")) {
        // A number written as 3.0 is held as a float and refused here, so the conversion below
        // never rounds.
        if (!id.is_number_integer()) {
            throw JsonReadError(QStringLiteral("unknown"),
                                QStringLiteral("holds %1, not an integer").arg(json::kindOf(id)));
        }
        response.unknown.push_back(id.get<qint64>());
    }
    return response;
}

Task<QList<Json>> OnCallAPI::getGroups() {
    const auto networking = Networking::requireInstance();
    const ResponseData reply = co_await networking->getRaw(QStringLiteral("/oncall/groups"));
    // Null when the reply holds text or bytes instead of parsed JSON; neither branch below then
    // runs and the list stays empty.
    const Json* body = std::get_if<Json>(&reply);
    QList<Json> groups;
    if (body && body->is_object() && body->contains("data")) {
        groups = ContactsAPI::dataList(*body, "on-call group");
    } else if (body && body->is_array()) {
        // Wraps the bare list so that both shapes go through the same dataList reading.
        groups = ContactsAPI::dataList(Json{{"data", *body}}, "on-call group");
    }
    ContactsAPI::sortByName(groups);
    co_return groups;
}

Task<Json> OnCallAPI::getOnCallGroup(qint64 orvoId) {
    const auto networking = Networking::requireInstance();
    co_return co_await networking->get<Json>(
        QStringLiteral("/oncall/group/%1?&last_updated_epoch=0").arg(orvoId),
        [](const Json& reply) { return json::requireObject(reply, "data"); });
}

Task<OnCallUpdatesResponse> OnCallAPI::getOnCallUpdates(std::vector<OnCallUpdate> known) {
    const auto networking = Networking::requireInstance();
    Json list = Json::array();
    for (const OnCallUpdate& update : known) {
        list.push_back(update.toMap());
    }
    const ResponseData reply = co_await networking->postRaw(QStringLiteral("/oncall/updates"),
                                                            Json{{"known_oncall_groups", std::move(list)}});
    // An empty body arrives as text, not JSON, so this is tested before the map check, which would
    // throw on it.
    if (const QString* text = std::get_if<QString>(&reply)) {
        if (text->isEmpty()) {
            co_return OnCallUpdatesResponse{};
        }
        throw JsonReadError(QStringLiteral("updates"), QStringLiteral("the reply is text, not a map"));
    }
    const Json* body = std::get_if<Json>(&reply);
    if (!body || !body->is_object()) {
        throw JsonReadError(QStringLiteral("updates"), QStringLiteral("the reply is not a map"));
    }
    co_return OnCallUpdatesResponse::fromMap(*body);
}

} // namespace orvo
