/*
 * Gives the lower-case name of a SIP request kind; a value outside the enumerators leaves the
 * switch and gives a null QString.
 */
#include "database/converters/sip_method.h"

namespace orvo {

QString toName(SipMethod method) {
    switch (method) {
    case SipMethod::register_:
        return QStringLiteral("register");
    case SipMethod::message:
        return QStringLiteral("message");
    case SipMethod::notify:
        return QStringLiteral("notify");
    case SipMethod::logout:
        return QStringLiteral("logout");
    }
    return {};
}

} // namespace orvo
