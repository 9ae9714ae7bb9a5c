#pragma once

#include "messaging/sip/sip_enums.h"

#include <QString>

namespace orvo {

// The messaging server's SIP endpoint, as the REST API's SIP settings give it.
struct SipServer {
    QString host;
    int port = 0;
    SipTransport transport = SipTransport::tcp;

    bool operator==(const SipServer&) const = default;
};

// The signed-in user's SIP identity. `password` is the account password: it
// feeds the digest only and is never logged, so this record has no text form.
struct SipProfile {
    qint64 userId = 0;
    QString password;
    QString xHash;      // the user's public key hash
    QString instanceId; // the device identifier (a UUID text)
    QString xDevkey;    // the device token key

    bool operator==(const SipProfile&) const = default;
};

} // namespace orvo
