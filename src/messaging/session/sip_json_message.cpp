/*
 * Builds a message's JSON envelope and wraps its text in the plain outgoing request. The text is
 * built anew on each call, so later changes to the fields show up in the next one.
 */
#include "messaging/session/sip_json_message.h"

namespace orvo {

SipJsonMessage SipJsonMessage::copyWith(std::optional<SipHeaders> newHeaders,
                                        std::optional<BaseOrvoContact> newRecipient) const {
    SipJsonMessage copy = *this;
    // An absent argument keeps the current headers, while a present but empty set clears them.
    if (newHeaders) {
        copy.headers = std::move(*newHeaders);
    }
    if (newRecipient) {
        copy.recipient = std::move(*newRecipient);
    }
    return copy;
}

Json SipJsonMessage::toContent() const {
    Json message = Json::object();
    message["Type"] = type.toStdString();
    message["Command"] = command.toStdString();
    message["Subject"] = subject.toStdString();
    message["Data"] = data;
    Json content = Json::object();
    content["Message"] = std::move(message);
    return content;
}

QString SipJsonMessage::toContentString() const {
    return json::dump(toContent());
}

// All three fields must match exactly, case included.
bool SipJsonMessage::isChatMessage() const {
    return type == QLatin1String("u2u") && command == QLatin1String("extended-im") &&
           subject == QLatin1String("text");
}

// Encrypted body and key hash stay unset, so isEncrypted() is false on the result and attempt
// starts at 0.
SipOutgoingMessage SipJsonMessage::toSipMessage() const {
    SipOutgoingMessage out;
    out.callId = callId;
    out.to = recipient.id;
    out.plainBody = toContentString();
    out.headers = headers;
    return out;
}

} // namespace orvo
