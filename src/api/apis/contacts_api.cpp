/*
 * Sends the contacts directory's requests through the shared Networking client and turns the
 * replies into checked records. The toMap builders shape the request bodies and the fromMap
 * readers validate the replies; most calls hand such a reader straight to the client.
 * fetchContacts differs: it composes its own request for raw bytes, parses them on a worker and
 * puts error bodies back into readable form itself. dataList is the common gate for replies whose
 * "data" is a list. Nothing is kept between calls, so each one looks up the networking instance
 * again.
 */
#include "api/apis/contacts_api.h"

#include "api/networking/networking.h"
#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"
#include "foundation/utils/run_on_worker.h"

#include <algorithm>

namespace orvo {
namespace {

// Wraps each id in an object of its own: {7, 9} becomes [{"orvo_id":7},{"orvo_id":9}], the form
// the multiparty bodies use. Starting from Json::array() makes an empty vector come out as [] and
// not as null.
Json idList(const std::vector<qint64>& ids) {
    Json list = Json::array();
    for (const qint64 id : ids) {
        list.push_back(Json{{"orvo_id", id}});
    }
    return list;
}

// Bare numbers, as the group membership body takes them: {7, 9} becomes [7,9]. The two list
// helpers are not interchangeable.
Json plainIdList(const std::vector<qint64>& ids) {
    Json list = Json::array();
    for (const qint64 id : ids) {
        list.push_back(id);
    }
    return list;
}

// As the HTTP client decides it for a JSON reply: a non-empty body of a JSON media type.
bool hasJsonBody(const HttpResponse& response, const QByteArray& body) {
    // Parameters are cut off and the case is folded, so "Application/JSON; charset=utf-8" compares
    // as "application/json". A missing header leaves an empty text, which matches none of the
    // types below.
    const QString mediaType = response.headers.value(QStringLiteral("Content-Type"))
                                  .value_or(QString())
                                  .section(QLatin1Char(';'), 0, 0)
                                  .trimmed()
                                  .toLower();
    // The "+json" ending admits structured types such as "application/problem+json".
    return !body.isEmpty() &&
           (mediaType == QLatin1String("application/json") || mediaType == QLatin1String("text/json") ||
            mediaType.endsWith(QLatin1String("+json")));
}

// The view only borrows the bytes: the array must outlive it and stay unchanged while it is in
// use.
std::string_view asView(const QByteArray& bytes) {
    return std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// Looks under "attributes" when that is an object, otherwise in the group itself. A missing or
// non-text name gives an empty string, so such a group sorts first instead of throwing inside the
// comparison.
std::string groupName(const Json& group) {
    const Json& a =
        group.contains("attributes") && group["attributes"].is_object() ? group["attributes"] : group;
    const auto name = a.find("name");
    return name != a.end() && name->is_string() ? name->get<std::string>() : std::string();
}

} // namespace

// Keeps the reply's order and throws at the first element that fails the check, so a caller gets
// the whole list or none of it.
QList<Json> ContactsAPI::dataList(const Json& reply, const char* what) {
    QList<Json> items;
    for (const Json& item : json::requireArray(reply, "data")) {
        items.append(json::requireObjectValue(item, what));
    }
    return items;
}

// Sorts in place. The sort is stable, so groups with equal names, nameless ones included, keep the
// order the server sent them in.
void ContactsAPI::sortByName(QList<Json>& groups) {
    // std::string compares bytes; UTF-8 keeps the order of character codes.
    std::stable_sort(groups.begin(), groups.end(),
                     [](const Json& a, const Json& b) { return groupName(a) < groupName(b); });
}

ContactsPaginationResponse ContactsPaginationResponse::fromMap(const Json& map) {
    ContactsPaginationResponse response;
    const qint64 total = json::requireInt(map, "total_pages");
    // Read only for its check: a reply without an integer "page" is refused, but the number itself
    // is not kept.
    json::requireInt(map, "page");
    // Clamped while still 64 bits wide, so the cast to int cannot change the value: -3 becomes 0
    // and 5,000,000 becomes 1,000,000.
    response.totalPages = static_cast<int>(std::clamp<qint64>(total, 0, 1'000'000));
    for (const Json& item : ContactsAPI::dataList(map, "contact")) {
        // Service accounts are not contacts; a reply without the flag counts as one.
        const std::optional<bool> service = json::optionalBool(json::resource(item), "service");
        // An empty optional does not equal false, so this holds only when the flag is present and
        // false. Writing !service would test for presence instead.
        if (service == false) {
            response.individuals.append(item);
        }
    }
    return response;
}

// The "type" text picks the branch, and contactType tells the caller which optional parts to
// expect; the parts that do not belong to that kind stay empty.
GetEntityInfoResponse GetEntityInfoResponse::fromMap(const Json& map) {
    const Json& data = json::requireObject(map, "data");
    const QString type = json::requireString(data, "type");
    const Json& attributes = json::requireObject(data, "attributes");
    GetEntityInfoResponse response;
    if (type == QLatin1String("multiparty")) {
        // The ids read here are thrown away. The loop runs so that a bad participant throws now,
        // and later readers of messagingGroup can rely on each participant having an integer id.
        for (const Json& participant : json::requireArray(attributes, "participants")) {
            json::requireInt(json::requireObjectValue(participant, "participant"), "orvo_id");
        }
        response.orvoId = json::requireInt(attributes, "orvo_id");
        response.contactType = OrvoContactType::messagingGroup;
        response.messagingGroup = attributes;
        response.keyPair = attributes;
    } else if (type == QLatin1String("group_contact_extended")) {
        // On-call and organisation groups share one wire type and are told apart by this flag;
        // without it the group counts as an organisation group. An on-call group keeps just its id
        // and key pair.
        if (json::optionalBool(attributes, "oncall_group").value_or(false)) {
            response.orvoId = json::requireInt(attributes, "orvo_id");
            response.contactType = OrvoContactType::onCallGroup;
        } else {
            response.orvoId = json::requireInt(attributes, "orvo_id");
            response.contactType = OrvoContactType::organizationGroup;
            response.organizationGroup = data;
        }
        response.keyPair = attributes;
    } else if (type == QLatin1String("contact")) {
        response.orvoId = json::requireInt(attributes, "orvo_id");
        response.contactType = OrvoContactType::user;
        // A contact leaves keyPair empty, while the three group kinds fill it from their
        // attributes.
        response.individual = attributes;
    } else {
        throw ArgumentError(QStringLiteral("Unsupported contact entity type: \"%1\"").arg(type));
    }
    return response;
}

Json CreateMultipartyRequest::toMap() const {
    Json map{{"password", password.toStdString()}, {"participants", idList(participants)}};
    // An unset name is left out of the body altogether, not sent as null.
    if (name) {
        map["name"] = name->toStdString();
    }
    return map;
}

CreateMultipartyResponse CreateMultipartyResponse::fromMap(const Json& map) {
    const Json& a = json::requireObject(json::requireObject(map, "data"), "attributes");
    // The values follow the field order of the struct. Several neighbours are all QString, so two
    // swapped keys would still compile. A braced list is evaluated left to right, so the first
    // missing key in this order is the one reported.
    return CreateMultipartyResponse{json::requireString(a, "name"), json::requireInt(a, "orvo_id"),
                                    json::requireString(a, "xhash"), json::requireString(a, "pubkey"),
                                    json::requireString(a, "privkey")};
}

Json ModifyMultipartyRequest::toMap() const {
    // Both lists are sent even when one has nothing to change; that side is then [].
    return Json{{"multiparty_orvo_id", multipartyOrvoId},
                {"data",
                 {{"participants_to_add", idList(participantsToAdd)},
                  {"participants_to_remove", idList(participantsToRemove)}}}};
}

QString ContactsAPI::contactsPagePath(int page, qint64 orvoId, std::optional<int> totalPages) {
    // Page 3 for id 42 with 7 known pages gives
    // "/profile/paginated_contacts?orvo_id=42&page=3&per_page=2000&total_pages=7".
    QString path = QStringLiteral("/profile/paginated_contacts?orvo_id=%1&page=%2&per_page=%3")
                       .arg(orvoId)
                       .arg(page)
                       .arg(kPerPage);
    if (totalPages) {
        path += QStringLiteral("&total_pages=%1").arg(*totalPages);
    }
    return path;
}

Task<ContactsPaginationResponse> ContactsAPI::fetchContacts(int page, qint64 orvoId,
                                                            std::optional<int> totalPages) {
    // A page of 2,000 individuals is about a megabyte of JSON: it arrives as bytes and is
    // parsed and read on a worker, so the interface thread never holds it up.
    const auto networking = Networking::requireInstance();
    RequestOptions request =
        networking->client().compose(QStringLiteral("GET"), contactsPagePath(page, orvoId, totalPages));
    request.responseType = ResponseType::bytes;
    HttpResponse response;
    try {
        response = co_await networking->client().fetch(request);
    } catch (const HttpError& error) {
        // An error reply carries its body as JSON or text, as every other call's does.
        if (error.kind() != HttpErrorKind::badResponse || !error.response() ||
            !std::holds_alternative<QByteArray>(error.response()->data)) {
            throw;
        }
        HttpResponse readable = *error.response();
        // Copied out before the next line assigns to the variant, which destroys the byte array it
        // holds.
        const QByteArray bytes = std::get<QByteArray>(readable.data);
        // Text is the fallback. JSON replaces it only when the media type says so and the parse
        // succeeds, so a broken JSON error body still reaches the caller as text.
        readable.data = QString::fromUtf8(bytes);
        if (hasJsonBody(readable, bytes)) {
            if (Json body = json::parseOrDiscarded(asView(bytes)); !body.is_discarded()) {
                readable.data = std::move(body);
            }
        }
        throw HttpError::badResponse(std::move(readable));
    }
    // A reply that holds something other than bytes counts as an empty body and ends in the "not a
    // JSON object" error below.
    const QByteArray body = std::holds_alternative<QByteArray>(response.data)
                                ? std::get<QByteArray>(response.data)
                                : QByteArray();
    // Carries the outcome back from the worker, which has neither the request nor the response
    // that the errors below are built with. An empty page with validJson still true means the body
    // was not JSON by its media type, or was JSON but not an object.
    struct Parsed {
        std::optional<ContactsPaginationResponse> page;
        bool validJson = true;
    };
    const bool json = hasJsonBody(response, body);
    // The closure holds its own QByteArray, which shares the data instead of copying it, so the
    // view parsed inside stays valid however long the worker takes.
    Parsed parsed = co_await detail::runOnWorker([body, json]() {
        Parsed result;
        if (!json) {
            return result;
        }
        const Json reply = json::parseOrDiscarded(asView(body));
        result.validJson = !reply.is_discarded();
        if (reply.is_object()) {
            result.page = ContactsPaginationResponse::fromMap(reply);
        }
        return result;
    });
    // Tested before the page: a failed parse leaves the page empty too and would otherwise be
    // reported as "not a JSON object".
    if (!parsed.validJson) {
        const QString message = QStringLiteral("The reply body is not valid JSON");
        throw HttpError(request, HttpErrorKind::other, message, message);
    }
    if (!parsed.page) {
        const QString message = QStringLiteral("The reply is not a JSON object");
        throw HttpError(request, HttpErrorKind::other, message, message, std::move(response));
    }
    co_return std::move(*parsed.page);
}

Task<GetEntityInfoResponse> ContactsAPI::getEntityInfo(qint64 orvoId, std::optional<QDateTime> lastUpdatedAt,
                                                       std::optional<ContactLoadReason> reason) {
    const auto networking = Networking::requireInstance();
    Networking::Query query;
    if (reason) {
        query.append({QStringLiteral("reason"), toWire(*reason)});
    }
    if (lastUpdatedAt) {
        // Milliseconds since the epoch do not depend on the time zone, so a local and a UTC
        // QDateTime for the same instant send the same number.
        query.append(
            {QStringLiteral("last_updated_epoch_msec"), QString::number(lastUpdatedAt->toMSecsSinceEpoch())});
    }
    co_return co_await networking->get<GetEntityInfoResponse>(
        QStringLiteral("/contacts/get_entity_info/%1").arg(orvoId), &GetEntityInfoResponse::fromMap,
        std::move(query));
}

// Members stay in the server's order, unlike the roles and groups below, which are sorted by name.
Task<QList<Json>> ContactsAPI::getMembers(qint64 groupOrvoId) {
    const auto networking = Networking::requireInstance();
    co_return co_await networking->get<QList<Json>>(
        QStringLiteral("/contacts/group_members/%1").arg(groupOrvoId),
        [](const Json& reply) { return dataList(reply, "member"); });
}

Task<QList<Json>> ContactsAPI::getContactsRoles() {
    const auto networking = Networking::requireInstance();
    co_return co_await networking->get<QList<Json>>(QStringLiteral("/profile/roles"), [](const Json& reply) {
        QList<Json> roles = dataList(reply, "role");
        sortByName(roles);
        return roles;
    });
}

Task<QList<Json>> ContactsAPI::getOrganizationGroups() {
    const auto networking = Networking::requireInstance();
    co_return co_await networking->get<QList<Json>>(QStringLiteral("/profile/groups"), [](const Json& reply) {
        QList<Json> groups = dataList(reply, "group");
        sortByName(groups);
        return groups;
    });
}

// The request is taken by value so that it lives in the coroutine frame; a reference could dangle
// once the call suspends.
Task<CreateMultipartyResponse> ContactsAPI::createMultiparty(CreateMultipartyRequest request) {
    const auto networking = Networking::requireInstance();
    co_return co_await networking->post<CreateMultipartyResponse>(
        QStringLiteral("/contacts/create_multiparty"), &CreateMultipartyResponse::fromMap, request.toMap());
}

Task<QString> ContactsAPI::modifyMultiparty(ModifyMultipartyRequest request) {
    const auto networking = Networking::requireInstance();
    // The reply may arrive as text, JSON or bytes, and all three are returned as text. JSON is
    // written out again from the parsed value, so its spacing can differ from what the server
    // sent.
    const ResponseData reply = co_await networking->putRaw(QStringLiteral("/multiparties"), request.toMap());
    if (const QString* text = std::get_if<QString>(&reply)) {
        co_return *text;
    }
    if (const Json* body = std::get_if<Json>(&reply)) {
        co_return json::dump(*body);
    }
    co_return QString::fromUtf8(std::get<QByteArray>(reply));
}

// The reply is ignored: returning without an exception is the only sign of success.
Task<> ContactsAPI::deleteMessagingGroup(qint64 groupOrvoId) {
    const auto networking = Networking::requireInstance();
    co_await networking->deleteRaw(QStringLiteral("/multiparties/%1").arg(groupOrvoId));
}

Task<> ContactsAPI::deleteContact(qint64 contactOrvoId) {
    const auto networking = Networking::requireInstance();
    // The id goes in the request body here, not in the path as in deleteMessagingGroup.
    co_await networking->deleteRaw(QStringLiteral("/contacts"),
                                   Json{{"contact_orvo_id", std::to_string(contactOrvoId)}});
}

Task<bool> ContactsAPI::updateMembership(std::vector<qint64> toJoin, std::vector<qint64> toLeave) {
    try {
        // Looked up inside the try, so a missing client also ends as a logged error and false.
        const auto networking = Networking::requireInstance();
        const ResponseData reply =
            co_await networking->putRaw(QStringLiteral("/group_memberships"),
                                        Json{{"data",
                                              {{"groups_orvo_ids_to_join", plainIdList(toJoin)},
                                               {"groups_orvo_ids_to_leave", plainIdList(toLeave)}}}});
        // A reply held as JSON or bytes gives a null pointer here and so counts as a failure.
        const QString* text = std::get_if<QString>(&reply);
        co_return text && text->isEmpty();
    } catch (...) {
        AppLog::error(QStringLiteral("updateMembership error."), std::current_exception());
    }
    co_return false;
}

} // namespace orvo
