/*
 * Renders a SIP error as text for people and logs, taking the message from the exception that
 * caused it.
 */
#include "messaging/sip/sip_error.h"

#include "domain/values/enum_names.h"
#include "foundation/errors/error_text.h"

namespace orvo {
namespace {

constexpr enum_names::Table<3> kSipErrorNames{"auth", "cannotConnect", "other"};

} // namespace

QString toName(SipErrorType type) {
    return enum_names::name(kSipErrorNames, type);
}

// Without a cause the message is empty, and toString then ends its "Message: " line with nothing
// after it.
QString SipError::message() const {
    return cause ? errorText(cause) : QString();
}

QString SipError::toString() const {
    QString out = QStringLiteral("SipError [") + enum_names::qualified("SipErrorType", kSipErrorNames, type) +
                  QStringLiteral("]\n");
    if (reason) {
        out += QStringLiteral("Reason - ") + *reason + QLatin1Char('\n');
    }
    out += QStringLiteral("Message: ") + message();
    if (!stackTrace.isEmpty()) {
        out += QLatin1Char('\n') + stackTrace;
    }
    return out;
}

} // namespace orvo
