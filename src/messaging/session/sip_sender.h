#pragma once

#include "domain/contacts/base_orvo_contact.h"
#include "messaging/sip/sip_headers.h"

#include <QString>

#include <optional>

namespace orvo {

// The server's own identity in the From of what it sends itself.
inline constexpr const char* kServerSenderId = "notifier";

// Who sent a received packet, decided the same way live, in bulk deliveries and in
// catch-up. A redirected packet (X-redirect) names its original sender in X-sender;
// the server's identity is never taken from X-sender, since a peer writes its own
// headers but not its From.
struct SipSender {
    QString id;
    bool isServer = false;

    bool operator==(const SipSender&) const = default;
};

SipSender sipSenderOf(const QString& fromOrvoId, const SipHeaders& headers);

// Whether the sender the decision above gave is the server.
bool isServerSender(const std::optional<BaseOrvoContact>& sender);

// The contact standing for the server as a sender.
BaseOrvoContact serverSenderContact();

} // namespace orvo
