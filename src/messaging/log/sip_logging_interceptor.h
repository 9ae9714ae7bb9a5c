#pragma once

#include "messaging/sip/sip_interceptor.h"

#include <QByteArray>

namespace orvo {

// Hands a SIP client's raw traffic to SipLog. Each call completes once the
// entry is written. Received bytes are logged packet by packet: a plain body
// (anything but an encrypted "application/octet-stream" one) carries the
// server's notifications with names, addresses and invitation tokens, so it is
// logged as its subject and size only.
class SipLoggingInterceptor : public SipInterceptor {
public:
    // A packet over the client's own limits cannot be framed: from then until the
    // next socket event, received bytes are logged by their count only.
    static constexpr qsizetype kMaxHeaderBlock = 64 * 1024;
    static constexpr qsizetype kMaxBody = 1024 * 1024;

    Task<> onDataSent(QString text) override;
    Task<> onDataReceived(QByteArray bytes) override;
    Task<> onEvent(QString text) override;

    // A whole received packet as the log shows it.
    static QByteArray describePlainBody(const QByteArray& packet);

private:
    QByteArray m_pending;
    bool m_unframed = false;
};

} // namespace orvo
