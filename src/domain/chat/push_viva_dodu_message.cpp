/*
 * Reads a pushed message from a JSON map and writes it back as one. Texts are lenient and fall
 * back to empty, while the header map and the arrival time are required, so reading stops with an
 * exception if either is unusable.
 */
#include "domain/chat/push_viva_dodu_message.h"

namespace orvo {
namespace {

QString textOrEmpty(const Json& map, std::string_view key) {
    return json::optionalString(map, key).value_or(QString());
}

} // namespace

PushVivaDoduMessage PushVivaDoduMessage::fromMap(const Json& map) {
    PushVivaDoduMessage push;
    push.message = textOrEmpty(map, "message");
    push.xHash = textOrEmpty(map, "xHash");
    push.callId = textOrEmpty(map, "callId");
    push.pushId = textOrEmpty(map, "pushId");
    push.fromUser = textOrEmpty(map, "fromUser");
    push.toUser = textOrEmpty(map, "toUser");
    const Json& headers = json::requireObject(map, "xHeaders");
    for (auto it = headers.begin(); it != headers.end(); ++it) {
        // String headers are taken directly because dump would wrap them in quotes. Other values
        // keep their JSON text, so the number 5 becomes "5" and toMap later writes it as a string.
        push.xHeaders.insert(QString::fromStdString(it.key()),
                             it->is_string() ? QString::fromStdString(it->get<std::string>())
                                             : QString::fromStdString(it->dump()));
    }
    push.deviceReceivedAt = QDateTime::fromMSecsSinceEpoch(json::requireInt(map, "deviceReceivedAt"));
    return push;
}

Json PushVivaDoduMessage::toMap() const {
    Json map = Json::object();
    map["message"] = json::str(message);
    map["xHash"] = json::str(xHash);
    map["callId"] = json::str(callId);
    map["pushId"] = json::str(pushId);
    map["fromUser"] = json::str(fromUser);
    map["toUser"] = json::str(toUser);
    Json headers = Json::object();
    for (auto it = xHeaders.cbegin(); it != xHeaders.cend(); ++it) {
        headers[it.key().toStdString()] = json::str(it.value());
    }
    map["xHeaders"] = headers;
    return map;
}

} // namespace orvo
