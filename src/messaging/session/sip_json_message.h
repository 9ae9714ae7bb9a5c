#pragma once

#include "database/entities/contact_key_pair_entity.h"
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

    // With a key pair: encrypted for its public key and marked with its hash.
    // Throws StateError without an installed CryptoUtil, CryptoError for an
    // unreadable or missing public key.
    SipOutgoingMessage toSipMessage(const std::optional<ContactKeyPairEntity>& keyPair) const;
};

} // namespace orvo
