#pragma once

#include "domain/contacts/base_orvo_contact.h"
#include "domain/json/json.h"
#include "messaging/session/sip_outgoing_message.h"
#include "messaging/sip/sip_headers.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace orvo {

// The JSON envelope of a MESSAGE body, {"Message":{"Type","Command","Subject","Data"}},
// with the Call-ID, the parties and the SIP headers to send or as received.
struct SipJsonMessage {
    QString callId;
    std::optional<QDateTime> receivedAt;
    std::optional<BaseOrvoContact> sender;
    BaseOrvoContact recipient;
    QString type;
    QString command;
    QString subject;
    Json data;
    // Received messages: the decoded body, or the packet's JSON text (a JSON
    // string) when processing failed. A secret: never logged.
    Json payload;
    SipHeaders headers;

    bool operator==(const SipJsonMessage&) const = default;

    SipJsonMessage copyWith(std::optional<SipHeaders> headers = std::nullopt,
                            std::optional<BaseOrvoContact> recipient = std::nullopt) const;

    // The envelope object and its text, keys in the order Type, Command, Subject, Data.
    Json toContent() const;
    QString toContentString() const;
    bool isChatMessage() const;

    // The plain outgoing form; the session encrypts it for the recipient's key on its
    // worker pool and marks it with the key's hash.
    SipOutgoingMessage toSipMessage() const;
};

} // namespace orvo
