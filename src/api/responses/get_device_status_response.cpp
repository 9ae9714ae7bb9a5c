/*
 * Reads the device status attributes into a record and renders that record as text. A required
 * attribute that is missing or of the wrong type ends the read with an exception, so the caller
 * gets no half-filled status. An unknown lock state is the exception to this strictness: it is
 * logged and left absent, and the other fields are still read.
 */
#include "api/responses/get_device_status_response.h"

#include "foundation/log/app_log.h"

namespace orvo {

GetDeviceStatusResponse GetDeviceStatusResponse::fromMap(const Json& attributes) {
    GetDeviceStatusResponse status;
    json::requireString(attributes, "device_uuid");
    status.lockStateText = json::requireString(attributes, "lock_state");
    const DeviceLockState lockState = deviceLockStateFromWire(status.lockStateText);
    // Converting back to the wire text shows whether the state was recognised: for an unknown text
    // such as "frozen" the enum value yields a different text, so lockState stays empty instead of
    // taking the converted value.
    if (toWire(lockState) == status.lockStateText) {
        status.lockState = lockState;
    } else {
        AppLog::warn(QStringLiteral("Unknown device lock state \"") + status.lockStateText +
                     QStringLiteral("\"; keeping the device's lock state"));
    }
    status.wipeState = deviceWipeStateFromWire(json::requireString(attributes, "wipe_state"));
    status.batterySave = json::requireBool(attributes, "battery_save");
    status.logLevel = json::requireInt(attributes, "log_level");
    status.logDatabaseEnabled = json::requireBool(attributes, "logdb_enabled");
    status.installerUrl = json::optionalString(attributes, "installer_url");
    return status;
}

QString GetDeviceStatusResponse::toString() const {
    // An absent state is printed with the server's own text, for example "unknown (frozen)".
    const QString lock =
        lockState ? toName(*lockState) : QStringLiteral("unknown (") + lockStateText + QLatin1Char(')');
    return QStringLiteral("DeviceStatus { lockState: ") + lock + QStringLiteral("; wipeState: ") +
           toName(wipeState) + QStringLiteral("; batterySave: ") +
           (batterySave ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral("; logLevel: ") +
           QString::number(logLevel) + QStringLiteral("; logDatabaseEnabled: ") +
           (logDatabaseEnabled ? QStringLiteral("true") : QStringLiteral("false")) +
           QStringLiteral("; installerUrl: ") + installerUrl.value_or(QStringLiteral("null")) +
           QStringLiteral("; }");
}

} // namespace orvo
