#pragma once

#include "foundation/async/task.h"

#include <QByteArray>
#include <QString>

namespace orvo {

// Sees the raw traffic of a SIP connection. The client waits for `onDataSent`
// before it writes the text to the socket.
class SipInterceptor {
public:
    virtual ~SipInterceptor() = default;
    virtual Task<> onDataSent(QString text) = 0;
    virtual Task<> onDataReceived(QByteArray bytes) = 0;
    virtual Task<> onEvent(QString text) = 0;
};

} // namespace orvo
