#pragma once

#include "messaging/sip/sip_interceptor.h"

namespace orvo {

// Hands a SIP client's raw traffic to SipLog. Each call completes once the
// entry is written.
class SipLoggingInterceptor : public SipInterceptor {
public:
    QCoro::Task<> onDataSent(QString text) override;
    QCoro::Task<> onDataReceived(QByteArray bytes) override;
    QCoro::Task<> onEvent(QString text) override;
};

} // namespace orvo
