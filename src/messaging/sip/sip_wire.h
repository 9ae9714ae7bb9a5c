#pragma once

#include "messaging/sip/sip_packet.h"
#include "messaging/sip/sip_server.h"

#include <QString>

#include <optional>

namespace orvo {

// What the wire text of a packet takes from its connection.
struct SipWireContext {
    SipServer server;
    QString localAddress; // already mapped by SipUtil::localAddressText
    quint16 localPort = 0;
    QString userAgent;
    // The Authorization value for this packet's method while a challenge is held.
    std::optional<QString> authorization;
};

struct SipWireText {
    QString text;       // the whole packet, lines ending in CR LF
    SipHeaders headers; // the header map as written: the caller's headers, then the transport's
};

// Serialises a packet: start line, the Via lines of a response, the header map
// completed in place with the transport's headers, an empty line and the body.
// Throws ArgumentError for a packet with a body but no content type.
SipWireText toWireText(const SipPacket& packet, const SipWireContext& context);

} // namespace orvo
