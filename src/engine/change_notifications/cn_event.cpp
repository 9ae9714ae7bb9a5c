/*
 * Turns change-notification types into text. toName() gives the bare enumerator name and
 * toString() puts the enum's name in front, the form the listener logs for a type it has no case
 * for.
 */
#include "engine/change_notifications/cn_event.h"

namespace orvo {

QString toName(ChangeNotificationType type) {
    // There is no default label, so a compiler with switch warnings enabled can point out an
    // enumerator added without a name here.
    switch (type) {
    case ChangeNotificationType::user:
        return QStringLiteral("user");
    case ChangeNotificationType::group:
        return QStringLiteral("group");
    case ChangeNotificationType::presence:
        return QStringLiteral("presence");
    case ChangeNotificationType::deviceStatus:
        return QStringLiteral("deviceStatus");
    case ChangeNotificationType::logout:
        return QStringLiteral("logout");
    case ChangeNotificationType::syncContacts:
        return QStringLiteral("syncContacts");
    case ChangeNotificationType::syncConversations:
        return QStringLiteral("syncConversations");
    case ChangeNotificationType::multiparty:
        return QStringLiteral("multiparty");
    case ChangeNotificationType::loginCredentials:
        return QStringLiteral("loginCredentials");
    case ChangeNotificationType::securitySettings:
        return QStringLiteral("securitySettings");
    case ChangeNotificationType::quickMessages:
        return QStringLiteral("quickMessages");
    case ChangeNotificationType::invitationRequest:
        return QStringLiteral("invitationRequest");
    case ChangeNotificationType::invitationResponse:
        return QStringLiteral("invitationResponse");
    case ChangeNotificationType::syncOnCallGroups:
        return QStringLiteral("syncOnCallGroups");
    case ChangeNotificationType::pellaryUploadStatus:
        return QStringLiteral("pellaryUploadStatus");
    case ChangeNotificationType::joinCall:
        return QStringLiteral("joinCall");
    case ChangeNotificationType::leaveCall:
        return QStringLiteral("leaveCall");
    case ChangeNotificationType::declinedCall:
        return QStringLiteral("declinedCall");
    case ChangeNotificationType::joinedCallAnotherDevice:
        // Follows the enumerator, which has no "On", unlike the event class
        // CNEventJoinedCallOnAnotherDevice.
        return QStringLiteral("joinedCallAnotherDevice");
    }
    // Reached only by a value without a case, such as an integer cast to the enum. toString() then
    // returns just "ChangeNotificationType.".
    return QString();
}

// For example, `logout` becomes "ChangeNotificationType.logout".
QString toString(ChangeNotificationType type) {
    return QStringLiteral("ChangeNotificationType.") + toName(type);
}

} // namespace orvo
