#pragma once

#include "messaging/sip/sip_headers.h"

#include <QString>

#include <optional>

namespace orvo {

// One prepared MESSAGE request for one recipient.
struct SipOutgoingMessage {
    QString callId;
    QString to;                           // the recipient id
    std::optional<QString> encryptedBody; // base64 lines of the RSA ciphertext of the envelope
    std::optional<QString> plainBody;     // the envelope text
    std::optional<QString> xHash;         // the recipient key's hash
    SipHeaders headers;
    int attempt = 0;

    bool operator==(const SipOutgoingMessage&) const = default;

    bool isEncrypted() const { return xHash && !xHash->isEmpty(); }
    SipOutgoingMessage copyWith(std::optional<int> attempt = std::nullopt,
                                std::optional<SipHeaders> headers = std::nullopt) const {
        SipOutgoingMessage copy = *this;
        if (attempt) {
            copy.attempt = *attempt;
        }
        if (headers) {
            copy.headers = std::move(*headers);
        }
        return copy;
    }
};

} // namespace orvo
