/*
 * Carries the REST calls of messaging: each coroutine takes the process-wide client, sends a body
 * built here or by a toMap, and either hands the client a fromMap as reader or returns the reply's
 * data as it is. The readers are strict about required keys and throw instead of returning a
 * half-filled result. The two catch-up feeds work alike: a marker goes in, and a page comes back
 * with a new marker and its raw items. The stateless helpers at the top serve these readers.
 */
#include "api/apis/messages_api.h"

#include "api/networking/networking.h"

#include <QUrl>

namespace orvo {
namespace {

// Sent as "per_page" by both catch-up calls, so a change here alters the two feeds together.
constexpr int kCatchUpPageSize = 200;

// Copies the list under `key` in order. An element that isn't an object throws, so a caller gets
// the full list or none of it; `key` is passed along with each element as well.
QList<Json> objectList(const Json& map, std::string_view key) {
    QList<Json> items;
    for (const Json& item : json::requireArray(map, key)) {
        items.append(json::requireObjectValue(item, key));
    }
    return items;
}

// A key that may be absent must otherwise hold the given kind.
void checkOptional(const Json& map, const char* key, bool (Json::*is)() const noexcept, const char* kind) {
    // The contains test must come first, because at() throws on a missing key. An explicit null
    // passes like an absent key, but {"call_id": 5} checked with is_string throws "expected a
    // string".
    if (map.contains(key) && !map.at(key).is_null() && !(map.at(key).*is)()) {
        throw JsonReadError(QString::fromLatin1(key),
                            QStringLiteral("expected ") + QString::fromLatin1(kind));
    }
}

} // namespace

// Only "multi_device" may be missing; the other four keys are required, so an incomplete address
// never reaches the caller.
GetSipInfoResponse GetSipInfoResponse::fromMap(const Json& map) {
    GetSipInfoResponse info;
    info.ipv4 = json::requireString(map, "ipv4");
    info.multiDevice = json::optionalBool(map, "multi_device").value_or(false);
    info.port = json::requireInt(map, "port");
    info.transport = json::requireString(map, "transport");
    info.url = json::requireString(map, "url");
    return info;
}

Json GetSipInfoResponse::toMap() const {
    Json map = Json::object();
    map["ipv4"] = json::str(ipv4);
    map["multi_device"] = multiDevice;
    map["port"] = port;
    map["transport"] = json::str(transport);
    map["url"] = json::str(url);
    return map;
}

QString GetSipInfoResponse::toJson() const {
    return json::dump(toMap());
}

GetSecureMessagesResponse GetSecureMessagesResponse::fromMap(const Json& map) {
    GetSecureMessagesResponse page;
    page.lastCatchupMsgMarker = json::requireInt(map, "last_catchup_msg_marker");
    // The page size is checked but not kept: a reply without "per_page" fails even though nothing
    // here uses the number.
    json::requireInt(map, "per_page");
    // An absent "total" reads as 0, so 0 doesn't prove that the page is empty.
    page.total = json::optionalInt(map, "total").value_or(0);
    page.secureMessages = objectList(map, "secure_messages");
    return page;
}

GetSecureMessageStatusesResponse GetSecureMessageStatusesResponse::fromMap(const Json& map) {
    GetSecureMessageStatusesResponse page;
    page.lastCatchupStatusMarker = json::requireInt(map, "last_catchup_status_marker");
    // Checked only, as in the message page.
    json::requireInt(map, "per_page");
    page.total = json::optionalInt(map, "total").value_or(0);
    page.msgStatuses = objectList(map, "msg_statuses");
    return page;
}

ConversationStatusesResponse ConversationStatusesResponse::fromMap(const Json& map) {
    ConversationStatusesResponse response;
    // objectList checks the whole list before the first element is converted. The loop keeps the
    // returned temporary list alive until it ends, so `item` stays valid.
    for (const Json& item : objectList(map, "data")) {
        response.data.append(ConversationStatusesUpdate::fromMap(item));
    }
    return response;
}

Json MessageToNonOrvoUserRequest::toMap() const {
    Json map = Json::object();
    map["first_name"] = json::str(firstName);
    map["middle_name"] = json::str(middleName);
    map["last_name"] = json::str(lastName);
    map["body"] = json::str(body);
    map["subject"] = json::str(subject);
    map["version"] = json::str(version);
    map["call_id"] = json::str(callId);
    map["conversation_uuid"] = json::str(conversationUuid);
    map["email"] = json::str(email);
    map["mobile"] = json::str(mobile);
    // Both branches are Json, so an attachment goes in as the value it holds and an unset one as
    // null.
    map["attachment"] = attachment ? *attachment : Json(nullptr);
    return map;
}

MessageToNonOrvoUserResponse MessageToNonOrvoUserResponse::fromMap(const Json& map) {
    // Absent and null keys pass, so even an empty object is accepted; only a value of the wrong
    // type fails the call.
    for (const char* key : {"call_id", "conversation_uuid", "message_url", "sip_uri", "receiver_public_key",
                            "connection_state"}) {
        checkOptional(map, key, &Json::is_string, "a string");
    }
    // is_number_integer looks at how the number is stored: 7 passes, while 7.0 is a floating-point
    // value and throws.
    checkOptional(map, "receiver_orvo_id", &Json::is_number_integer, "an integer");
    return {};
}

Json AddQuickMessageRequest::toMap() const {
    return Json{{"message", json::str(message)}, {"category", json::str(category)}};
}

AddQuickMessageResponse AddQuickMessageResponse::fromMap(const Json& map) {
    // The fields sit two levels down, as in {"data": {"attributes": {"id": 7, ...}}}. Both levels
    // and all four fields are required.
    const Json& attributes = json::requireObject(json::requireObject(map, "data"), "attributes");
    AddQuickMessageResponse response;
    response.uuid = json::requireString(attributes, "uuid");
    response.message = json::requireString(attributes, "message");
    response.category = json::requireString(attributes, "category");
    response.id = json::requireInt(attributes, "id");
    return response;
}

Task<GetSipInfoResponse> MessagesAPI::getSipInfo() {
    const auto networking = Networking::requireInstance();
    co_return co_await networking->get<GetSipInfoResponse>(QStringLiteral("/sip_credentials"),
                                                           &GetSipInfoResponse::fromMap);
}

Task<GetSecureMessagesResponse> MessagesAPI::getSecureMessages(CancelToken cancelToken, qint64 marker) {
    const auto networking = Networking::requireInstance();
    Json body{{"per_page", kCatchUpPageSize}};
    // A marker of 0 or below sends just {"per_page": 200}; a marker of 5 adds
    // "catchup_msg_marker": 5.
    if (marker > 0) {
        body["catchup_msg_marker"] = marker;
    }
    // Body and token are moved because the coroutine has no further use for them.
    co_return co_await networking->post<GetSecureMessagesResponse>(QStringLiteral("/reverse_secure_messages"),
                                                                   &GetSecureMessagesResponse::fromMap,
                                                                   std::move(body), std::move(cancelToken));
}

Task<GetSecureMessageStatusesResponse> MessagesAPI::getSecureMessageStatuses(CancelToken cancelToken,
                                                                             qint64 marker) {
    const auto networking = Networking::requireInstance();
    Json body{{"per_page", kCatchUpPageSize}};
    // Same rule as for messages, but under the key "catchup_status_marker"; the markers of the two
    // feeds travel under separate keys.
    if (marker > 0) {
        body["catchup_status_marker"] = marker;
    }
    co_return co_await networking->post<GetSecureMessageStatusesResponse>(
        QStringLiteral("/reverse_secure_message_statuses"), &GetSecureMessageStatusesResponse::fromMap,
        std::move(body), std::move(cancelToken));
}

Task<ConversationStatusesResponse> MessagesAPI::getConversationsStatuses() {
    const auto networking = Networking::requireInstance();
    co_return co_await networking->get<ConversationStatusesResponse>(QStringLiteral("/conversations"),
                                                                     &ConversationStatusesResponse::fromMap);
}

Task<ResponseData> MessagesAPI::updateConversationStatuses(ConversationStatusesUpdate update) {
    const auto networking = Networking::requireInstance();
    // The reply's data goes back without a reader, so its shape is not checked here.
    co_return co_await networking->putRaw(QStringLiteral("/conversations"), update.toMap());
}

Task<> MessagesAPI::deleteConversation(QString uuid) {
    const auto networking = Networking::requireInstance();
    // The uuid travels in the body, not in the path, so it needs no percent-encoding, unlike the
    // one in deleteQuickMessage.
    co_await networking->deleteRaw(QStringLiteral("/conversations"), Json{{"uuid", json::str(uuid)}});
}

Task<ResponseData> MessagesAPI::markAllRead(QDateTime readTimeMarker) {
    const auto networking = Networking::requireInstance();
    // The count runs from 1970 in UTC, so the same instant gives the same number in any time zone;
    // one second past the epoch is 1000.
    co_return co_await networking->putRaw(QStringLiteral("/messages/mark_all_read"),
                                          Json{{"read_time_marker", readTimeMarker.toMSecsSinceEpoch()}});
}

Task<AddQuickMessageResponse> MessagesAPI::addQuickMessage(AddQuickMessageRequest request) {
    const auto networking = Networking::requireInstance();
    co_return co_await networking->post<AddQuickMessageResponse>(
        QStringLiteral("/quick_messages/"), &AddQuickMessageResponse::fromMap, request.toMap());
}

Task<ResponseData> MessagesAPI::deleteQuickMessage(QString uuid) {
    const auto networking = Networking::requireInstance();
    // One path segment whatever the text holds ("/", "?" or "#" cannot reach another route).
    const QString segment = QString::fromLatin1(QUrl::toPercentEncoding(uuid));
    // A text such as "a/b?c" is appended as "a%2Fb%3Fc". The Latin-1 conversion above loses
    // nothing, because percent-encoded output is plain ASCII.
    const HttpResponse response =
        co_await networking->deleteRaw(QStringLiteral("/quick_messages/") + segment);
    co_return response.data;
}

Task<MessageToNonOrvoUserResponse>
MessagesAPI::sendMessageToNonOrvoUser(MessageToNonOrvoUserRequest request) {
    const auto networking = Networking::requireInstance();
    // The result carries no data; finishing without an exception is the only sign of success.
    co_return co_await networking->post<MessageToNonOrvoUserResponse>(
        QStringLiteral("/send_message_to_non_orvo_user"), &MessageToNonOrvoUserResponse::fromMap,
        request.toMap());
}

Task<QList<Json>> MessagesAPI::getQuickMessages() {
    const auto networking = Networking::requireInstance();
    // The reader returns the items untouched, so unlike addQuickMessage nothing here checks their
    // "attributes".
    co_return co_await networking->getList<QList<Json>>(QStringLiteral("/quick_messages/"),
                                                        [](const QList<Json>& items) { return items; });
}

} // namespace orvo
