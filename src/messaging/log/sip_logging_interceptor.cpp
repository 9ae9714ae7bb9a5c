#include "messaging/log/sip_logging_interceptor.h"

#include "messaging/log/sip_log.h"

namespace orvo {

QCoro::Task<> SipLoggingInterceptor::onDataSent(QString text) {
    SipLog::logRequest(text);
    co_return;
}

QCoro::Task<> SipLoggingInterceptor::onDataReceived(QByteArray bytes) {
    SipLog::logResponse(bytes);
    co_return;
}

QCoro::Task<> SipLoggingInterceptor::onEvent(QString text) {
    SipLog::logEvent(text);
    co_return;
}

} // namespace orvo
