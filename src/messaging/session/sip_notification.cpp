/*
 * Maps each notification kind to text that matches its enumerator's spelling; the mapping goes by
 * name, not by index.
 */
#include "messaging/session/sip_notification.h"

namespace orvo {

QString toName(SipNotificationType type) {
    switch (type) {
    case SipNotificationType::registrationInfo:
        return QStringLiteral("registrationInfo");
    case SipNotificationType::unknown:
        return QStringLiteral("unknown");
    case SipNotificationType::messageStatus:
        return QStringLiteral("messageStatus");
    case SipNotificationType::recipientStatus:
        return QStringLiteral("recipientStatus");
    case SipNotificationType::opened:
        return QStringLiteral("opened");
    case SipNotificationType::acked:
        return QStringLiteral("acked");
    case SipNotificationType::recalled:
        return QStringLiteral("recalled");
    case SipNotificationType::deleted:
        return QStringLiteral("deleted");
    }
    // A value outside the enumerators gives the same text as the real unknown kind, so the text
    // alone cannot tell the two apart.
    return QStringLiteral("unknown");
}

} // namespace orvo
