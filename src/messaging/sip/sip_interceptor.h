#pragma once

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

namespace orvo {

// Sees the raw traffic of a SIP connection. The client waits for `onDataSent`
// before it writes the text to the socket.
class SipInterceptor {
public:
    virtual ~SipInterceptor() = default;
    virtual QCoro::Task<> onDataSent(QString text) = 0;
    virtual QCoro::Task<> onDataReceived(QByteArray bytes) = 0;
    virtual QCoro::Task<> onEvent(QString text) = 0;
};

} // namespace orvo
