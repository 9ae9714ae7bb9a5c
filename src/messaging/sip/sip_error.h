#pragma once

#include "messaging/sip/sip_packet.h"

#include <QString>

#include <exception>
#include <optional>

namespace orvo {

enum class SipErrorType {
    auth,
    cannotConnect,
    other,
};

QString toName(SipErrorType type);

// A failure the client reports through its onError callback (authentication).
struct SipError {
    SipErrorType type = SipErrorType::other;
    std::optional<QString> reason;
    std::optional<SipPacket> request;
    std::optional<SipPacket> response;
    std::exception_ptr cause;
    QString stackTrace;

    // The cause's text, or empty without a cause.
    QString message() const;
    // "SipError [<type>]\nReason - <reason>\nMessage: <message>" (and the stack).
    QString toString() const;
};

} // namespace orvo
